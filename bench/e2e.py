#!/usr/bin/env python3
"""End-to-end comparisons of velor with tmux and lrzsz on this machine.

Every comparison runs both sides in the same run on the same input and
prints markdown (and GOAL| lines that bench/run gathers). Everything a
measurement starts, it stops, also when it fails.

  bench/e2e.py BUILD_DIR [--reps N] [--mb N] [--idle-seconds S]
               [--rows N] [--cols N] [--line-rows N] [--line-cols N]
               [--line-reps N] [--xfer-mb N] [--samples N] [--only NAME,...]
"""
import argparse
import ctypes
import ctypes.util
import fcntl
import os
import pty
import select
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

MARKER = b"END-OF-STREAM"
ARGS = None
BUILD = None


def bin_path(name, build=None):
    return os.path.join(build or BUILD, "bin", name)


def spread(values, fmt="%.1f"):
    v = sorted(values)
    return "%s / %s / %s" % (fmt % v[0], fmt % statistics.median(v), fmt % v[-1])


def pct(values, p):
    v = sorted(values)
    return v[min(len(v) - 1, int(p / 100.0 * (len(v) - 1) + 0.5))]


def goal(name, met, text):
    print("GOAL|%s|%s|%s" % (name, "met" if met else "NOT met", text))
    sys.stdout.flush()


# --- processes on pseudo-terminals -----------------------------------------

class PtyProc:
    """A program on a pseudo-terminal of its own; the master is read and the
    bytes thrown away (or kept for a screen check)."""

    def __init__(self, argv, env, rows=25, cols=80, cwd=None):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
                if cwd:
                    os.chdir(cwd)
                os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        self.total = 0
        self.tail = b""
        self.screen = None

    def read_for(self, seconds, until=None):
        """Reads for up to `seconds`; True as soon as `until` has been seen."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return False
            r, _, _ = select.select([self.fd], [], [], left)
            if not r:
                return False
            try:
                data = os.read(self.fd, 1 << 16)
            except OSError:
                return False
            if not data:
                return False
            self.total += len(data)
            if self.screen:
                self.screen.feed(data)
            if until is not None:
                look = self.tail + data
                if until in look:
                    self.tail = b""
                    return True
                self.tail = look[-len(until):]

    def settle(self, quiet=0.3, limit=10.0):
        """Reads until the output has been quiet for `quiet` seconds."""
        end = time.monotonic() + limit
        while time.monotonic() < end:
            before = self.total
            self.read_for(quiet)
            if self.total == before:
                return

    def write(self, data):
        os.write(self.fd, data)

    def stop(self):
        if self.pid <= 0:
            return
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.kill(self.pid, sig)
            except ProcessLookupError:
                break
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                try:
                    self.read_for(0.05)
                    if os.waitpid(self.pid, os.WNOHANG)[0]:
                        self.pid = -1
                        break
                except ChildProcessError:
                    self.pid = -1
                    break
            if self.pid < 0:
                break
        try:
            os.close(self.fd)
        except OSError:
            pass
        self.pid = -1


class Screen:
    """What a terminal shows after the bytes fed to it: libvterm's screen."""

    class Rect(ctypes.Structure):
        _fields_ = [("start_row", ctypes.c_int), ("end_row", ctypes.c_int),
                    ("start_col", ctypes.c_int), ("end_col", ctypes.c_int)]

    def __init__(self, rows=25, cols=80):
        name = ctypes.util.find_library("vterm") or "libvterm.so.0"
        self.lib = ctypes.CDLL(name)
        self.lib.vterm_new.restype = ctypes.c_void_p
        self.lib.vterm_obtain_screen.restype = ctypes.c_void_p
        self.lib.vterm_obtain_screen.argtypes = [ctypes.c_void_p]
        self.lib.vterm_screen_reset.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.vterm_set_utf8.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.lib.vterm_input_write.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
        self.lib.vterm_screen_get_text.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t, Screen.Rect]
        self.lib.vterm_free.argtypes = [ctypes.c_void_p]
        self.vt = self.lib.vterm_new(rows, cols)
        self.lib.vterm_set_utf8(self.vt, 1)
        self.scr = self.lib.vterm_obtain_screen(self.vt)
        self.lib.vterm_screen_reset(self.scr, 1)
        self.cols = cols

    def feed(self, data):
        self.lib.vterm_input_write(self.vt, data, len(data))

    def row(self, r):
        buf = ctypes.create_string_buffer(self.cols * 4 + 8)
        n = self.lib.vterm_screen_get_text(self.scr, buf, len(buf), Screen.Rect(r, r + 1, 0, self.cols))
        return buf.raw[:n].decode("utf-8", "replace").rstrip()

    def close(self):
        self.lib.vterm_free(self.vt)


def marker_shown(screen):
    """The marker screen: only END-OF-STREAM at row 12, column 30 of the
    host's 24 rows."""
    for r in range(24):
        want = " " * 29 + MARKER.decode() if r == 11 else ""
        if screen.row(r) != want:
            return False
    return True


def cpu_ticks(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def rss_kb(pid, field="VmRSS"):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def child_pids(root):
    """Every descendant of root."""
    kids = {}
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open("/proc/%s/stat" % p) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                kids.setdefault(ppid, []).append(int(p))
            except OSError:
                pass
    out, todo = [], [root]
    while todo:
        for k in kids.get(todo.pop(), []):
            out.append(k)
            todo.append(k)
    return out


# --- the velor side ---------------------------------------------------------

class Velor:
    """A veldrv in the foreground in a private run directory, and the
    environment velterm and its tools need."""

    def __init__(self, work, lines, options="", build=None):
        self.work = work
        self.build = build
        self.run = os.path.join(work, "run")
        self.tmp = os.path.join(work, "tmp")
        os.makedirs(self.run, mode=0o700)
        os.makedirs(self.tmp, mode=0o700)
        conf = os.path.join(work, "lines.conf")
        with open(conf, "w") as f:
            f.write("name Bench lines\n")
            for name, command in lines:
                # The benchmark's own hosts start the transfer tools: nobody
                # is there to answer the box that "ask" would show.
                f.write("line %s commands=all %spty %s\n" % (name, options + " " if options else "", command))
        self.env = dict(os.environ)
        self.env.update({"VELOR_RUN": self.run, "TMP": self.tmp, "TERM": "xterm-256color",
                         "LANG": "C.UTF-8", "PATH": os.path.join(build or BUILD, "bin") + ":" + os.environ.get("PATH", "")})
        self.env.pop("LC_ALL", None)
        self.env.pop("TMUX", None)
        self.proc = subprocess.Popen([bin_path("veldrv", build), "start", "-f", "-c", conf, "-i", "0x60"],
                                     env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        # Ready once its socket takes a connection: the socket's file comes
        # before the driver listens and has laid out its records.
        import socket
        sock = os.path.join(self.run, "int60.sock")
        deadline = time.monotonic() + 10
        while True:
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("veldrv did not start: %s" % self.proc.stderr.read().decode())
            if os.path.exists(sock) and os.path.exists(os.path.join(self.run, "int60")):
                probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                try:
                    probe.connect(sock)
                    break
                except OSError:
                    pass
                finally:
                    probe.close()
            time.sleep(0.02)
        self.velterm = None

    def start_velterm(self, line):
        self.velterm = PtyProc([bin_path("velterm", self.build), line], self.env, rows=ARGS.rows, cols=ARGS.cols)
        return self.velterm

    def connect(self, line_index):
        """DRV_CONNECT from a plain client of the driver's socket."""
        import socket
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(os.path.join(self.run, "int60.sock"))
        s.sendall(struct.pack("<HHHH", 1, line_index, 0, 0))
        while True:
            head = b""
            while len(head) < 8:
                head += s.recv(8 - len(head))
            typ, ax, bx, n = struct.unpack("<HhhH", head)
            while n:
                n -= len(s.recv(n))
            if typ == 1:
                break
        s.close()
        return ax == 0

    def stop(self):
        if self.velterm:
            self.velterm.stop()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# --- the tmux side ---------------------------------------------------------

class Tmux:
    """A private tmux server, one session of --cols x --rows - 1, a client
    attached on a pseudo-terminal of --cols x --rows (the pane and tmux's
    status line)."""

    def __init__(self, work, command):
        self.sock = os.path.join(work, "tmux.sock")
        self.env = dict(os.environ)
        self.env.update({"TERM": "xterm-256color", "LANG": "C.UTF-8"})
        self.env.pop("TMUX", None)
        self.tmux(["new-session", "-d", "-x", str(ARGS.cols), "-y", str(ARGS.rows - 1), command])
        self.client = None

    def tmux(self, args, capture=False):
        r = subprocess.run(["tmux", "-S", self.sock, "-f", "/dev/null"] + args, env=self.env,
                           stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=20)
        return r.stdout.decode() if capture else r.returncode

    def attach(self):
        self.client = PtyProc(["tmux", "-S", self.sock, "-f", "/dev/null", "attach"], self.env, rows=ARGS.rows,
                              cols=ARGS.cols)
        return self.client

    def server_pid(self):
        return int(self.tmux(["display-message", "-p", "#{pid}"], capture=True).strip())

    def stop(self):
        if self.client:
            self.client.stop()
        self.tmux(["kill-server"])


# --- the measurements -------------------------------------------------------

def host_command(script):
    return "/bin/sh -c %s" % shlex_quote(script)


def shlex_quote(s):
    return "'" + s.replace("'", "'\"'\"'") + "'"


def run_stream(term, check, who):
    """Starts the stream on a settled terminal and times it to the marker;
    also gives the bytes the terminal was sent meanwhile and, with check,
    whether the final screen shows the marker."""
    if check:
        term.screen = Screen(ARGS.rows, ARGS.cols)
    term.settle()
    before = term.total
    t0 = time.monotonic()
    term.write(b"\r")
    if not term.read_for(300, MARKER):
        raise RuntimeError("%s never showed the end of the stream" % who)
    elapsed = time.monotonic() - t0
    sent = term.total - before
    ok = None
    if check:
        term.settle(0.3)
        ok = marker_shown(term.screen)
        term.screen.close()
        term.screen = None
    return elapsed, sent, ok


def through_velterm(path, check):
    work = tempfile.mkdtemp(prefix="velor-e2e-")
    v = None
    try:
        v = Velor(work, [("bench", host_command("read x; cat %s; exec sleep 100000" % path))])
        return run_stream(v.start_velterm("bench"), check, "velterm")
    finally:
        if v:
            v.stop()
        shutil.rmtree(work, ignore_errors=True)


def through_velterm_profile(path, profile, rows, cols):
    """The stream through a pty line of the profile, velterm's terminal
    rows x cols; also the size the host program saw on its pty."""
    work = tempfile.mkdtemp(prefix="velor-e2e-")
    v = None
    try:
        size = os.path.join(work, "size")
        # The line's options go between its name and its kind.
        # The size is asked after the stream, out of the time measured: the
        # line has the terminal's size once velterm shows it.
        v = Velor(work, [("bench profile=" + profile,
                          host_command("read x; cat %s; stty size > %s.new; mv %s.new %s; exec sleep 100000"
                                       % (path, size, size, size)))])
        v.velterm = PtyProc([bin_path("velterm"), "bench"], v.env, rows=rows, cols=cols)
        took = run_stream(v.velterm, False, "velterm")[0]
        deadline = time.monotonic() + 10
        while not os.path.exists(size) and time.monotonic() < deadline:
            v.velterm.read_for(0.02)
        with open(size) as f:
            return took, f.read().split()
    finally:
        if v:
            v.stop()
        shutil.rmtree(work, ignore_errors=True)


def through_bare_pty(path, rows=None, cols=None):
    """The same host program on a pseudo-terminal of its own, drained as
    fast as it can be: what a line costs at the least."""
    p = PtyProc(["/bin/sh", "-c", "read x; cat %s; exec sleep 100000" % path], dict(os.environ, TERM="xterm"),
                rows=rows or ARGS.rows - 1, cols=cols or ARGS.cols)
    try:
        return run_stream(p, False, "bare pty")
    finally:
        p.stop()


def measure_line_vs_pty():
    """velterm's terminal --line-rows x --line-cols (200 x 60: the line's
    screen 59 x 200), each profile; the redraw stream of a 24 x 80 program
    and, on the xterm line, the same drawn for its whole screen. The bare pty is timed before
    and after each velterm run and the two averaged, so a load that comes
    and goes weighs on both sides alike."""
    rows, cols = ARGS.line_rows, ARGS.line_cols
    reps = ARGS.line_reps
    print("## 2b. The redraw stream through a line against a bare pseudo-terminal\n")
    print("The redraw stream (%d MB, then the marker screen) written by a host program: through a pty line "
          "shown by velterm in a terminal of %d x %d (each profile; the line's size is what `stty size` "
          "said in the line), and on a bare pseudo-terminal of %d x %d that is drained as fast as it can be. "
          "Time from the key that starts it to the marker, %d repetitions; the bare pty is timed before and "
          "after each velterm run (the mean of the two).\n" % (ARGS.mb, cols, rows, cols, rows - 1, reps))
    print("| profile | stream | line's size | velterm s | bare pty s | time ratio (min / median / max) | goal <= 1.1 |")
    print("|---|---|---|---|---|---|---|")
    work = tempfile.mkdtemp(prefix="velor-bare-")
    # The goal is on the redraw stream as the other sections have it (a
    # program of 24 x 80); the one drawn for the whole screen has its own.
    verdicts = {False: [True, 0.0], True: [True, 0.0]}
    try:
        streams = []
        for label, size in (("redraw (24 x 80)", []), ("redraw (%d x %d)" % (rows - 1, cols), [str(rows - 1), str(cols)])):
            path = os.path.join(work, "redraw%d" % len(streams))
            subprocess.run([bin_path("bench_vs_libvterm"), "--write-stream", "redraw", str(ARGS.mb * 1000000), path] + size,
                           check=True)
            streams.append((label, path))
        for profile in ("classic", "xterm"):
            # A classic line is 24 x 80 at any size of the terminal.
            for label, path in streams[:1] if profile == "classic" else streams:
                vs, bs, ratios, sizes = [], [], [], set()
                for _ in range(reps):
                    b0 = through_bare_pty(path, rows - 1, cols)[0]
                    a, seen = through_velterm_profile(path, profile, rows, cols)
                    b1 = through_bare_pty(path, rows - 1, cols)[0]
                    b = (b0 + b1) / 2
                    sizes.add(" x ".join(seen))
                    vs.append(a)
                    bs.append(b)
                    ratios.append(a / b)
                if profile == "xterm" and sizes != {"%d x %d" % (rows - 1, cols)}:
                    raise RuntimeError("the xterm line's screen was %s, not %d x %d" % (sizes, rows - 1, cols))
                med = statistics.median(ratios)
                met = med <= 1.1
                v = verdicts[path != streams[0][1]]
                v[0] = v[0] and met
                v[1] = max(v[1], med)
                print("| %s | %s | %s | %s | %s | %s | %s |" % (profile, label, ", ".join(sorted(sizes)), spread(vs, "%.2f"),
                                                            spread(bs, "%.2f"), spread(ratios, "%.2f"),
                                                            "met" if met else "NOT met"))
                sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    goal("2b. redraw through a line at %d x %d <= 1.1 x a bare pty" % (cols, rows), verdicts[False][0],
         "highest median time ratio %.2f" % verdicts[False][1])
    goal("2b. the same, the redraw drawn for the xterm line's whole screen (%d x %d)" % (rows - 1, cols),
         verdicts[True][0], "median time ratio %.2f" % verdicts[True][1])


def through_tmux(path, check):
    work = tempfile.mkdtemp(prefix="velor-e2e-")
    m = None
    try:
        m = Tmux(work, "sh -c 'read x; cat %s; exec sleep 100000'" % path)
        return run_stream(m.attach(), check, "tmux")
    finally:
        if m:
            m.stop()
        shutil.rmtree(work, ignore_errors=True)


def measure_throughput():
    print("## 2. A line end to end: velterm against tmux\n")
    print("A host program writes the stream (%d MB, then a marker screen) to a pty line; the terminal's own "
          "output goes to a pseudo-terminal that is read and thrown away. Time from the key that starts the "
          "host program to the marker on the terminal, %d repetitions, both sides in turn. The last run of "
          "each side feeds everything the terminal wrote into libvterm to check the final screen.\n"
          % (ARGS.mb, ARGS.reps))
    print("| stream | velterm s | tmux s | velterm MB/s | tmux MB/s | time ratio velterm/tmux (min / median / max) "
          "| KiB sent to the terminal velterm / tmux | final screen velterm / tmux | goal <= 0.5 |")
    print("|---|---|---|---|---|---|---|---|---|")
    all_met = True
    worst = 0
    work = tempfile.mkdtemp(prefix="velor-streams-")
    try:
        for name, label in (("plain", "text"), ("redraw", "redraw")):
            path = os.path.join(work, name)
            subprocess.run([bin_path("bench_vs_libvterm"), "--write-stream", name, str(ARGS.mb * 1000000), path],
                           check=True)
            size = os.path.getsize(path) / 1e6
            vs, ms, ratios, vbytes, mbytes = [], [], [], [], []
            vok = mok = None
            for i in range(ARGS.reps):
                last = i == ARGS.reps - 1
                a, va, ok1 = through_velterm(path, last)
                b, mb, ok2 = through_tmux(path, last)
                vs.append(a)
                ms.append(b)
                vbytes.append(va)
                mbytes.append(mb)
                ratios.append(a / b)
                if last:
                    vok, mok = ok1, ok2
            med = statistics.median(ratios)
            met = med <= 0.5 and vok
            all_met = all_met and met
            worst = max(worst, med)
            print("| %s | %s | %s | %.1f | %.1f | %s | %.0f / %.0f | %s / %s | %s |" % (
                label, spread(vs, "%.2f"), spread(ms, "%.2f"), size / statistics.median(vs),
                size / statistics.median(ms), spread(ratios, "%.2f"), statistics.median(vbytes) / 1024,
                statistics.median(mbytes) / 1024, "equal" if vok else "DIFFERENT",
                "equal" if mok else "DIFFERENT", "met" if met else "NOT met"))
            sys.stdout.flush()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print()
    goal("2. velterm <= 0.5 x tmux's time, final screen equal", all_met, "highest median time ratio %.2f" % worst)


def echo_sample(proc, i):
    """Latency of one key to its echo on the terminal, in microseconds: a
    letter no escape sequence carries, written once the last echo has
    arrived and the terminal has been quiet for 2 ms."""
    k = b"xyz"[i % 3:i % 3 + 1]
    t0 = time.perf_counter()
    proc.write(k)
    if not proc.read_for(5, k):
        raise RuntimeError("no echo")
    took = (time.perf_counter() - t0) * 1e6
    proc.read_for(0.002)
    return took


def measure_latency():
    """Rounds of velterm, tmux and the bare pty, all three running at once
    and taking the keys in turn (one key each, the order turned at every
    key), so a load that comes and goes weighs on every path alike; the
    ratios are taken per round."""
    rounds = max(1, ARGS.reps)
    n = max(50, ARGS.samples // rounds)
    echo = "stty raw -echo; exec cat"
    res = {"velterm": [], "tmux": [], "bare pty": []}
    if ARGS.before:
        # Another build's velterm and veldrv beside them (before a change).
        res["velterm (%s)" % ARGS.before] = []
    ratio_med, ratio_99 = [], []
    before_med, before_99 = [], []
    loads = [os.getloadavg()[0]]
    for _ in range(rounds):
        work = tempfile.mkdtemp(prefix="velor-lat-")
        got = {k: [] for k in res}
        v = m = bare = old = None
        try:
            if ARGS.before:
                os.makedirs(os.path.join(work, "before"))
                old = Velor(os.path.join(work, "before"), [("echo", host_command(echo))],
                            build=os.path.abspath(ARGS.before))
                procs_before = old.start_velterm("echo")
            v = Velor(work, [("echo", host_command(echo))])
            procs = {"velterm": v.start_velterm("echo")}
            if old:
                procs["velterm (%s)" % ARGS.before] = procs_before
            m = Tmux(work, "sh -c '%s'" % echo)
            procs["tmux"] = m.attach()
            bare = PtyProc(["/bin/sh", "-c", echo], dict(os.environ, TERM="xterm-256color"))
            procs["bare pty"] = bare
            for p in procs.values():
                p.settle(0.3)
            names = list(res)
            for i in range(n):
                for j in range(len(names)):
                    name = names[(i + j) % len(names)]
                    got[name].append(echo_sample(procs[name], i))
        finally:
            if bare:
                bare.stop()
            if m:
                m.stop()
            if v:
                v.stop()
            if old:
                old.stop()
            shutil.rmtree(work, ignore_errors=True)
        loads.append(os.getloadavg()[0])
        for k in res:
            res[k] += got[k]
        ratio_med.append(statistics.median(got["velterm"]) / statistics.median(got["tmux"]))
        ratio_99.append(pct(got["velterm"], 99) / pct(got["tmux"], 99))
        if ARGS.before:
            b = got["velterm (%s)" % ARGS.before]
            before_med.append(statistics.median(b) / statistics.median(got["tmux"]))
            before_99.append(pct(b, 99) / pct(got["tmux"], 99))
    print("## 3. Keystroke latency\n")
    print("A key written to the terminal's pseudo-terminal until its echo (by `cat` on the line, in raw mode) "
          "is in the terminal's output, one key at a time; %d rounds of %d samples per path, the three paths "
          "running at once and taking the keys in turn. Load average (1 min) during the run: %s. "
          "Microseconds over all samples:\n" % (rounds, n, spread(loads)))
    print("| path | min us | median us | p99 us | max us |")
    print("|---|---|---|---|---|")
    for k, v in res.items():
        print("| %s | %.0f | %.0f | %.0f | %.0f |" % (k, min(v), statistics.median(v), pct(v, 99), max(v)))
    rm, r99 = statistics.median(ratio_med), statistics.median(ratio_99)
    print("\nRatio velterm / tmux per round (min / median / max): median %s, p99 %s.\n"
          % (spread(ratio_med, "%.2f"), spread(ratio_99, "%.2f")))
    if ARGS.before:
        print("The other build's velterm / tmux: median %s, p99 %s.\n"
              % (spread(before_med, "%.2f"), spread(before_99, "%.2f")))
    goal("3. latency <= 1.0 x tmux (median and p99)", rm <= 1.0 and r99 <= 1.0, "median %.2f, p99 %.2f" % (rm, r99))
    goal("3. stretch: latency <= 0.8 x tmux (median and p99)", rm <= 0.8 and r99 <= 0.8,
         "median %.2f, p99 %.2f" % (rm, r99))
    return res


IDLE = "exec sleep 100000"


def velterm_on_idle_lines(work, n, prefix):
    """A driver with n idle connected lines, velterm showing the first."""
    v = Velor(work, [("%s%d" % (prefix, i), host_command(IDLE)) for i in range(n)])
    try:
        t = v.start_velterm("%s0" % prefix)
        t.settle(0.5)
        for i in range(1, n):
            v.connect(i)
        t.settle(0.5)
    except BaseException:
        v.stop()
        raise
    return v, t


def tmux_on_idle_windows(work, n):
    """A tmux server with n idle windows and a client attached."""
    m = Tmux(work, "sh -c '%s'" % IDLE)
    try:
        for i in range(n - 1):
            m.tmux(["new-window", "sh -c '%s'" % IDLE])
        c = m.attach()
        c.settle(0.5)
    except BaseException:
        m.stop()
        raise
    return m, c


def measure_idle():
    secs = ARGS.idle_seconds
    work = tempfile.mkdtemp(prefix="velor-idle-")
    try:
        v, t = velterm_on_idle_lines(work, 5, "idle")
        try:
            a0, d0 = cpu_ticks(t.pid), cpu_ticks(v.proc.pid)
            t.read_for(secs)
            a1, d1 = cpu_ticks(t.pid), cpu_ticks(v.proc.pid)
        finally:
            v.stop()
        m, c = tmux_on_idle_windows(work, 5)
        try:
            sp = m.server_pid()
            s0, c0 = cpu_ticks(sp), cpu_ticks(c.pid)
            c.read_for(secs)
            s1, c1 = cpu_ticks(sp), cpu_ticks(c.pid)
        finally:
            m.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    vel, tm = (a1 - a0) + (d1 - d0), (s1 - s0) + (c1 - c0)
    print("## 4. Idle\n")
    print("CPU time (utime + stime, clock ticks of %d per second) over %g s with five idle connected lines "
          "(velterm showing one), against a tmux server and client with five idle windows.\n"
          % (os.sysconf("SC_CLK_TCK"), secs))
    print("| side | ticks |\n|---|---|")
    print("| velterm | %d |\n| veldrv | %d |\n| tmux client | %d |\n| tmux server | %d |\n"
          % (a1 - a0, d1 - d0, c1 - c0, s1 - s0))
    goal("4. idle CPU of velterm + veldrv <= tmux", vel <= tm, "velor %d ticks, tmux %d ticks" % (vel, tm))


def measure_memory():
    work = tempfile.mkdtemp(prefix="velor-mem-")
    rows = []
    try:
        v, t = velterm_on_idle_lines(work, 10, "l")
        try:
            rows.append(("velterm (one line shown)", rss_kb(t.pid)))
            rows.append(("veldrv with ten connected lines", rss_kb(v.proc.pid)))
        finally:
            v.stop()
        m, c = tmux_on_idle_windows(work, 10)
        try:
            rows.append(("tmux client", rss_kb(c.pid)))
            rows.append(("tmux server with ten windows", rss_kb(m.server_pid())))
        finally:
            m.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return rows


# Rows of a wide screen's text, more than the history keeps.
FILL = ("seq 1 11000 | sed s/$/_the_quick_brown_fox_jumps_over_the_lazy_dog,_and_then_some_more_words_"
        "to_fill_a_row_of_a_wide_screen/; echo FILLED; exec sleep 100000")


def pss_kb(pid):
    return rss_kb_file(pid, "/proc/%d/smaps_rollup", "Pss")


def rss_kb_file(pid, path, field):
    try:
        with open(path % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def measure_memory_xterm():
    """Ten xterm lines of 200 x 60, each with 10,000 history rows, against
    tmux with ten such windows: proportional set size (PSS) in KiB."""
    work = tempfile.mkdtemp(prefix="velor-memx-")
    rows = []
    try:
        n = 10
        v = Velor(work, [("x%d" % i, host_command(FILL)) for i in range(n)], "profile=xterm history=10000")
        try:
            # Every line connected first: velterm takes each one's backlog
            # as it starts, the hidden ones too.
            for i in range(n):
                v.connect(i)
            time.sleep(1.0)
            t = PtyProc([bin_path("velterm"), "x0"], v.env, rows=61, cols=200)
            v.velterm = t
            t.settle(2.0, 60)
            time.sleep(3.0)
            rows.append(("velterm (ten xterm lines, 200 x 60)", pss_kb(t.pid)))
            rows.append(("veldrv with ten connected lines", pss_kb(v.proc.pid)))
        finally:
            v.stop()
        m = Tmux(work, "sh -c '%s'" % IDLE)
        try:
            m.tmux(["set", "-g", "history-limit", "10000"])
            m.tmux(["resize-window", "-x", "200", "-y", "60"])
            for i in range(n):
                m.tmux(["new-window", "sh -c %s" % shlex_quote(FILL)])
                m.tmux(["resize-window", "-x", "200", "-y", "60"])
            m.tmux(["kill-window", "-t", ":0"])
            c = PtyProc(["tmux", "-S", m.sock, "-f", "/dev/null", "attach"], m.env, rows=61, cols=200)
            m.client = c
            c.settle(2.0, 60)
            rows.append(("tmux client", pss_kb(c.pid)))
            rows.append(("tmux server with ten windows", pss_kb(m.server_pid())))
        finally:
            m.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return rows


def measure_memory_one():
    """One fresh xterm line, shown by velterm in a terminal of --cols x
    --rows, against a tmux server with one window running the same and a
    client of that size: proportional set size (PSS) in KiB, and the
    resident size beside it."""
    work = tempfile.mkdtemp(prefix="velor-mem1-")
    rows = []
    try:
        v = Velor(work, [("x0", host_command(IDLE))], "profile=xterm")
        try:
            t = v.start_velterm("x0")
            t.settle(1.0, 20)
            time.sleep(1.0)
            rows.append(("velterm (one fresh xterm line)", pss_kb(t.pid), rss_kb(t.pid)))
            rows.append(("veldrv with the line connected", pss_kb(v.proc.pid), rss_kb(v.proc.pid)))
        finally:
            v.stop()
        m = Tmux(work, "sh -c '%s'" % IDLE)
        try:
            c = m.attach()
            c.settle(1.0, 20)
            time.sleep(1.0)
            sp = m.server_pid()
            rows.append(("tmux client", pss_kb(c.pid), rss_kb(c.pid)))
            rows.append(("tmux server with one window", pss_kb(sp), rss_kb(sp)))
        finally:
            m.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return rows


def xfer_velor(direction, path, text, window=0):
    """velhost put (host to PC, velrecv) or get (PC to host, velsend) of
    `path` on a pty line shown by velterm. Returns seconds, whether the
    copy is equal, and the peak resident size of the PC's tool."""
    work = tempfile.mkdtemp(prefix="velor-xfer-")
    v = None
    try:
        host_dir = os.path.join(work, "host")
        pc_dir = os.path.join(work, "pc")
        os.makedirs(host_dir)
        os.makedirs(pc_dir)
        base = os.path.basename(path)
        t_opt = "-t " if text else ""
        if direction == "put":
            shutil.copy(path, os.path.join(host_dir, base))
            w_opt = "-W %d " % window if window else ""
            cmd = "velhost put %s%s-d %s %s" % (t_opt, w_opt, pc_dir, base)
            got = os.path.join(pc_dir, base)
        else:
            shutil.copy(path, os.path.join(pc_dir, base))
            cmd = "velhost get %s%s" % (t_opt, os.path.join(pc_dir, base))
            got = os.path.join(host_dir, base)
        v = Velor(work, [("xfer", host_command("cd %s; read x; %s; echo XFER-DONE-$?; exec sleep 100000"
                                               % (host_dir, cmd)))])
        t = v.start_velterm("xfer")
        t.settle()
        tool = "velrecv" if direction == "put" else "velsend"
        peak = 0
        t0 = time.monotonic()
        t.write(b"\r")
        done = False
        while not done:
            done = t.read_for(0.05, b"XFER-DONE-")
            for p in child_pids(t.pid):
                try:
                    with open("/proc/%d/comm" % p) as f:
                        if f.read().strip() == tool:
                            peak = max(peak, rss_kb(p))
                except OSError:
                    pass
            if time.monotonic() - t0 > 600:
                raise RuntimeError("transfer did not end")
        elapsed = time.monotonic() - t0
        t.read_for(0.3)
        equal = os.path.exists(got) and open(got, "rb").read() == open(path, "rb").read()
        return elapsed, equal, peak
    finally:
        if v:
            v.stop()
        shutil.rmtree(work, ignore_errors=True)


def xfer_lrzsz(path, text):
    """sz and rz each on a pseudo-terminal of its own, the two joined by
    socat, as the driver joins a pty line to the PC side (a relay written
    in Python would halve their speed). Timed until socat ends, which is
    soon after sz has ended."""
    work = tempfile.mkdtemp(prefix="velor-lrzsz-")
    try:
        recv = os.path.join(work, "recv")
        os.makedirs(recv)
        opt = "-a" if text else "-b"
        t0 = time.monotonic()
        p = subprocess.Popen(["socat", "-t", "0.1", "EXEC:rz -q %s,pty,raw,echo=0" % opt,
                              "EXEC:sz -q %s %s,pty,raw,echo=0" % (opt, path)],
                             cwd=recv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        try:
            p.wait(timeout=600)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise RuntimeError("lrzsz did not end")
        elapsed = time.monotonic() - t0
        got = os.path.join(recv, os.path.basename(path))
        equal = os.path.exists(got) and open(got, "rb").read() == open(path, "rb").read()
        return elapsed, equal
    finally:
        shutil.rmtree(work, ignore_errors=True)


def line_rtt():
    work = tempfile.mkdtemp(prefix="velor-rtt-")
    v = None
    try:
        v = Velor(work, [("echo", host_command("stty raw -echo; exec cat"))])
        r = subprocess.run([bin_path("bench_line_rtt"), "0x60", "0", "1000"], env=v.env,
                           stdout=subprocess.PIPE, timeout=120, check=True)
        f = r.stdout.decode().split()
        return float(f[1]), float(f[2])
    finally:
        if v:
            v.stop()
        shutil.rmtree(work, ignore_errors=True)


def measure_transfer():
    mb = ARGS.xfer_mb
    work = tempfile.mkdtemp(prefix="velor-files-")
    tool_rss = {}
    try:
        binary = os.path.join(work, "random.bin")
        with open(binary, "wb") as f:
            f.write(os.urandom(mb * 1000000))
        textf = os.path.join(work, "words.txt")
        subprocess.run([bin_path("bench_vs_libvterm"), "--write-stream", "plain", str(mb * 1000000), textf + ".raw"],
                       check=True)
        with open(textf + ".raw", "rb") as f:
            data = f.read().replace(b"\r\n", b"\n")
        data = data[:data.rfind(b"\n") + 1]
        with open(textf, "wb") as f:
            f.write(data)
        rtt_med, rtt_99 = line_rtt()
        rtt_seen = [rtt_med]
        print("## 5. Transfer\n")
        print("%d MB files over a local pty line shown by velterm (`velhost put` / `velhost get` at the host "
              "end), against `sz` / `rz` of lrzsz, each on a pseudo-terminal, the two joined by a relay as the driver joins a line. Seconds as min / median / max "
              "of %d runs. A packet round trip is the time per data packet of 8 KiB (the default packet "
              "size between velor's own programs). The bare round trip of the line (one byte out through the driver and its echo back, as "
              "the tools wait for it) was %.0f us median, %.0f us p99 at the start.\n" % (mb, ARGS.reps, rtt_med, rtt_99))
        print("| file | velhost put s | put MB/s | put us/packet | put -W 1 s | put -W 1 MB/s | velhost get s "
              "| get MB/s | get us/packet | lrzsz s | lrzsz MB/s | put/lrzsz time (min / median / max) "
              "| put -W 1/lrzsz | get/lrzsz | copies equal |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        get_ratio_worst = 0
        ratio_text = []
        lrzsz_worst = []  # (median ratio, what) of put and get of each file
        lrzsz_w1 = []
        for label, path, text in (("binary", binary, False), ("text", textf, True)):
            size = os.path.getsize(path)
            packets = (size + 8191) // 8192
            put, get, lz, eq, rput, rget = [], [], [], True, [], []
            putw, rputw = [], []
            rtt_ratio = []
            for _ in range(ARGS.reps):
                a, e1, p1 = xfer_velor("put", path, text)
                aw, e4, _ = xfer_velor("put", path, text, window=1)
                putw.append(aw)
                eq = eq and e4
                # The line's bare round trip just before each get: both move
                # with the machine's load.
                rtt_now = line_rtt()[0]
                rtt_seen.append(rtt_now)
                b, e2, p2 = xfer_velor("get", path, text)
                rtt_ratio.append(b / packets * 1e6 / rtt_now)
                c, e3 = xfer_lrzsz(path, text)
                put.append(a)
                get.append(b)
                lz.append(c)
                rput.append(a / c)
                rputw.append(aw / c)
                rget.append(b / c)
                eq = eq and e1 and e2 and e3
                tool_rss["velrecv"] = max(tool_rss.get("velrecv", 0), p1)
                tool_rss["velsend"] = max(tool_rss.get("velsend", 0), p2)
            mp, mg, ml = statistics.median(put), statistics.median(get), statistics.median(lz)
            get_us = mg / packets * 1e6
            get_ratio_worst = max(get_ratio_worst, statistics.median(rtt_ratio))
            ratio_text.append("%s %s" % (label, spread(rtt_ratio, "%.2f")))
            mw = statistics.median(putw)
            lrzsz_worst.append((statistics.median(rput), "put %s" % label))
            lrzsz_worst.append((statistics.median(rget), "get %s" % label))
            lrzsz_w1.append((statistics.median(rputw), "put -W 1 %s" % label))
            print("| %s | %s | %.2f | %.0f | %s | %.2f | %s | %.2f | %.0f | %s | %.2f | %s | %s | %s | %s |" % (
                label, spread(put, "%.2f"), size / mp / 1e6, mp / packets * 1e6, spread(putw, "%.2f"),
                size / mw / 1e6, spread(get, "%.2f"), size / mg / 1e6, get_us, spread(lz, "%.2f"), size / ml / 1e6,
                spread(rput, "%.1f"), spread(rputw, "%.1f"), spread(rget, "%.1f"), "yes" if eq else "NO"))
            sys.stdout.flush()
        print("\nget: packet round trip / the bare round trip measured just before it, per repetition "
              "(min / median / max): %s. Bare round trips seen: %s us.\n"
              % ("; ".join(ratio_text), ", ".join("%.0f" % r for r in rtt_seen)))
        worst = max(lrzsz_worst)
        worst_w1 = max(lrzsz_w1)
        goal("5. put and get <= 0.5 x lrzsz's time (median)", worst[0] <= 0.5,
             "highest median time ratio %.2f (%s)" % worst)
        goal("5. put -W 1 <= 2 x lrzsz's time (median)", worst_w1[0] <= 2.0,
             "highest median time ratio %.2f (%s)" % worst_w1)
        goal("5. get: packet round trip <= 1.5 x bare line round trip", get_ratio_worst <= 1.5,
             "%.2f x" % get_ratio_worst)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return tool_rss


def main():
    global ARGS, BUILD
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--mb", type=int, default=50)
    # The terminal's size (velterm's and tmux's client; the line's and the
    # bare pty's screen are one row less).
    ap.add_argument("--rows", type=int, default=25)
    ap.add_argument("--cols", type=int, default=80)
    # The line section's own size and repetitions: the goal is at 200 x 60,
    # and its ratio moves with the load more than the others.
    ap.add_argument("--line-rows", type=int, default=60)
    ap.add_argument("--line-cols", type=int, default=200)
    ap.add_argument("--line-reps", type=int, default=11)
    ap.add_argument("--xfer-mb", type=int, default=20)
    ap.add_argument("--idle-seconds", type=float, default=30)
    ap.add_argument("--samples", type=int, default=1000)
    ap.add_argument("--before", default="", help="latency: another build's velterm measured beside")
    ap.add_argument("--only", default="throughput,line,latency,idle,transfer,memory,memory_xterm,memory_one")
    ARGS = ap.parse_args()
    BUILD = os.path.abspath(ARGS.build)
    only = ARGS.only.split(",")
    tool_rss = {}
    if "throughput" in only:
        measure_throughput()
    if "line" in only:
        measure_line_vs_pty()
    if "latency" in only:
        measure_latency()
    if "idle" in only:
        measure_idle()
    if "transfer" in only:
        tool_rss = measure_transfer()
    if "memory" in only:
        rows = measure_memory()
        print("## 6. Memory\n")
        print("Resident size (VmRSS) in KiB.\n")
        print("| program | KiB |\n|---|---|")
        for name, kb in rows:
            print("| %s | %d |" % (name, kb))
        for name in ("velsend", "velrecv"):
            if name in tool_rss:
                print("| %s (peak seen during a transfer) | %d |" % (name, tool_rss[name]))
        d = dict(rows)
        vel = d.get("velterm (one line shown)", 0) + d.get("veldrv with ten connected lines", 0)
        tm = d.get("tmux client", 0) + d.get("tmux server with ten windows", 0)
        print()
        goal("6. memory: velterm + veldrv (ten lines) against tmux client + server (ten windows)", vel <= tm,
             "velor %d KiB, tmux %d KiB" % (vel, tm))
    if "memory_one" in only:
        rows = measure_memory_one()
        print("## 6c. Memory with one fresh xterm line (%d x %d)\n" % (ARGS.cols, ARGS.rows))
        print("Proportional set size (PSS) and resident size (RSS) in KiB.\n")
        print("| program | PSS KiB | RSS KiB |\n|---|---|---|")
        for name, pss, rss in rows:
            print("| %s | %d | %d |" % (name, pss, rss))
        vel = rows[0][1] + rows[1][1]
        tm = rows[2][1] + rows[3][1]
        print()
        goal("6c. memory, one fresh xterm line (%d x %d): velterm + veldrv <= tmux (PSS)" % (ARGS.cols, ARGS.rows),
             vel <= tm, "velor %d KiB, tmux %d KiB (%.2f x)" % (vel, tm, vel / tm if tm else 0))
    if "memory_xterm" in only:
        rows = measure_memory_xterm()
        print("## 6b. Memory with ten xterm lines of 200 x 60 and 10,000 history rows each\n")
        print("Proportional set size (PSS) in KiB.\n")
        print("| program | KiB |\n|---|---|")
        for name, kb in rows:
            print("| %s | %d |" % (name, kb))
        vel = rows[0][1] + rows[1][1]
        tm = rows[2][1] + rows[3][1]
        print()
        goal("6b. memory, ten xterm lines of 200 x 60 with 10,000 history rows: velterm + veldrv <= tmux (PSS)",
             vel <= tm, "velor %d KiB, tmux %d KiB" % (vel, tm))


if __name__ == "__main__":
    main()
