#!/usr/bin/env python3
"""Writes RESULTS.md from the raw outputs of bench/run: a summary of the
goals, the tables of each comparison, the other benchmarks, the notes."""
import datetime
import os
import platform
import sys

raw, others, notes, out = sys.argv[1:5]
goals, body = [], []
for line in open(raw, encoding="utf-8", errors="replace"):
    if line.startswith("GOAL|"):
        _, name, verdict, text = line.rstrip("\n").split("|", 3)
        goals.append((name, verdict, text))
    else:
        body.append(line)

cpu = ""
try:
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
except OSError:
    pass

with open(out, "w") as f:
    f.write("# Benchmark results\n\n")
    f.write("Written by `bench/run` on %s UTC; %s, %d CPUs, Linux %s. The machine is shared and noisy: "
            "compare the ratios (both sides of each comparison run in the same run, in turn), not the absolute "
            "figures.\n\n" % (datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M"), cpu or platform.machine(),
                              os.cpu_count() or 0, platform.release()))
    f.write("## Goals\n\n| goal | verdict | figure |\n|---|---|---|\n")
    for name, verdict, text in goals:
        f.write("| %s | %s | %s |\n" % (name, "**%s**" % verdict if verdict != "met" else verdict, text))
    f.write("\n")
    f.writelines(body)
    if os.path.exists(notes):
        f.write("\n")
        f.write(open(notes).read())
    f.write("\n## The other benchmarks (Google Benchmark, as they print)\n\n```\n")
    f.write(open(others, encoding="utf-8", errors="replace").read())
    f.write("```\n")
