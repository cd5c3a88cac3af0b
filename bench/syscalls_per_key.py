#!/usr/bin/env python3
"""System calls per key: velterm and veldrv (or tmux's server and client)
under `strace -c -f` while keys are typed one at a time, 10 ms apart, into
`cat` in raw mode on a pty line, each echo awaited.

  bench/syscalls_per_key.py BUILD_DIR [KEYS]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402

ECHO = "stty raw -echo; exec cat"


def count(procs, term, keys):
    """Calls per key of each named process while `keys` keys go through `term`."""
    work = tempfile.mkdtemp(prefix="velor-sc-")
    try:
        outs, tracers = {}, []
        for name, pid in procs:
            out = os.path.join(work, "%d.strace" % pid)
            tracers.append(subprocess.Popen(["strace", "-c", "-f", "-o", out, "-p", str(pid)],
                                            stderr=subprocess.DEVNULL))
            outs[name] = out
        time.sleep(1.0)
        for i in range(keys):
            k = b"xyz"[i % 3:i % 3 + 1]
            term.write(k)
            term.read_for(5, k)
            term.read_for(0.01)
        time.sleep(0.2)
        for t in tracers:
            t.terminate()
            t.wait()
        for name, out in outs.items():
            calls = {}
            for line in open(out):
                f = line.split()
                if len(f) >= 5 and f[0][0].isdigit() and f[-1] != "total":
                    calls[f[-1]] = (int(f[3]), int(f[4]) if len(f) == 6 else 0)
            total = sum(c for c, _ in calls.values())
            detail = ", ".join("%s %.2f%s" % (k, c / keys, " (%.2f failed)" % (e / keys) if e else "")
                               for k, (c, e) in sorted(calls.items(), key=lambda x: -x[1][0]))
            print("| %s | %.2f | %s |" % (name, total / keys, detail))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    class Args:
        rows, cols = 25, 80
    e2e.ARGS = Args
    e2e.BUILD = os.path.abspath(sys.argv[1])
    keys = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    print("| process | calls per key | of which |\n|---|---|---|")
    work = tempfile.mkdtemp(prefix="velor-sc-")
    v = e2e.Velor(work, [("echo", e2e.host_command(ECHO))])
    try:
        term = v.start_velterm("echo")
        term.settle(0.5)
        term.write(b"x")  # the first key of a line may set up its path
        term.read_for(5, b"x")
        term.settle(0.1)
        count([("veldrv", v.proc.pid), ("velterm", term.pid)], term, keys)
    finally:
        v.stop()
        shutil.rmtree(work, ignore_errors=True)
    work = tempfile.mkdtemp(prefix="velor-sc-")
    m = e2e.Tmux(work, "sh -c '%s'" % ECHO)
    try:
        term = m.attach()
        term.settle(0.5)
        count([("tmux server", m.server_pid()), ("tmux client", term.pid)], term, keys)
    finally:
        m.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
