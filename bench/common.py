"""What the benchmarks share: ptys, programs started on them, what /proc says about a process,
the peers (picocom, tio, cat) started the same way as comlink's programs, the arguments every
script takes, the latency of one write, what arrived compared with what was sent, and the table
of figures against their targets.

Every program gets a console pty of its own as its controlling terminal and its line on another
pty (or on an end of the nullmodem cable), so no real serial port is ever opened.
"""

import argparse
import fcntl
import gc
import os
import platform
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
import tty

CLK_TCK = os.sysconf("SC_CLK_TCK")
launched = set()  # pids still to be reaped if the script is interrupted
PEER_PACKAGES = ("picocom", "tio")


# ---------------------------------------------------------------- ptys and children

class Pty:
    """A pty pair; the script keeps both ends open, so the child's closing never hangs it up."""

    def __init__(self, raw=False):
        self.master, self.slave = os.openpty()
        self.path = os.ttyname(self.slave)
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        if raw:
            tty.setraw(self.slave)
        os.set_blocking(self.master, False)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass

    def drain(self):
        got = bytearray()
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except (BlockingIOError, OSError):
                return bytes(got)
            if not chunk:
                return bytes(got)
            got += chunk


def launch(argv, console, stdin_path=None, stdout_path=None, env=None):
    """Starts argv in a new session with console as its controlling terminal."""
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            con = os.open(console.path, os.O_RDWR)  # a session leader's first tty becomes its own
            fcntl.ioctl(con, termios.TIOCSCTTY, 0)
            inp = os.open(stdin_path, os.O_RDWR | os.O_NOCTTY) if stdin_path else con
            out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC | os.O_NOCTTY, 0o644) \
                if stdout_path else con
            os.dup2(inp, 0)
            os.dup2(out, 1)
            os.dup2(con, 2)
            os.execve(argv[0], argv, env if env is not None else os.environ)
        finally:
            os._exit(127)
    launched.add(pid)
    return pid


def reap(pid, timeout=5.0):
    """Waits for pid -> (exit status or -signal, CPU seconds it used in all); kills it if it has not
    ended within timeout."""
    end = time.monotonic() + timeout
    while True:
        done, status, usage = os.wait4(pid, os.WNOHANG)
        if done:
            break
        if time.monotonic() > end:
            os.kill(pid, signal.SIGKILL)
            _, status, usage = os.wait4(pid, 0)
            break
        time.sleep(0.002)
    launched.discard(pid)
    return os.waitstatus_to_exitcode(status), usage.ru_utime + usage.ru_stime


def kill_all():
    for cable in list(Cable.still_open):
        cable.close()
    for pid in list(launched):
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except OSError:
            pass
        launched.discard(pid)


def cpu_seconds(pid):
    """CPU time used so far: the scheduler's ns count, or utime+stime in clock ticks."""
    try:
        with open(f"/proc/{pid}/schedstat") as f:
            ns = int(f.read().split()[0])
        if ns > 0:
            return ns / 1e9
    except (OSError, ValueError, IndexError):
        pass
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def bytes_read(pid):
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    raise RuntimeError("no rchar in /proc/<pid>/io")


def memory_kib(pid):
    """-> (peak RSS, Pss) in KiB: VmHWM from /proc/PID/status, Pss from smaps_rollup."""
    hwm = pss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                hwm = int(line.split()[1])
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                pss = int(line.split()[1])
    return hwm, pss


def libraries(pid):
    """The shared objects mapped into the process, by file name."""
    names = set()
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            path = line.split()[-1] if len(line.split()) >= 6 else ""
            if ".so" in path:
                names.add(os.path.basename(path))
    return sorted(names)


def proc_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def holds_open(pid, path):
    target = os.path.realpath(path)
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                    return True
            except OSError:
                pass
    except OSError:
        pass
    return False


def wait_ready(pid, console, line_path, timeout=5.0):
    """Until the child has the line open and sleeps (in its wait for a key or a byte)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        console.drain()
        if holds_open(pid, line_path) and proc_state(pid) == "S":
            time.sleep(0.05)
            if proc_state(pid) == "S":
                console.drain()
                return
        time.sleep(0.001)
    raise RuntimeError(f"pid {pid} did not start waiting within {timeout} s")


class SyscallCount:
    """strace -c attached to a running process, until stop() -> the system calls it made meanwhile
    (None when strace is not installed or may not attach)."""

    def __init__(self, pid, workdir):
        self.out = os.path.join(workdir, f"strace-{pid}.txt")
        self.process = None
        if shutil.which("strace") is None:
            return
        self.process = subprocess.Popen(["strace", "-c", "-f", "-q", "-o", self.out, "-p", str(pid)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 5
        while time.monotonic() < end and not self._attached(pid):
            time.sleep(0.01)
        time.sleep(0.05)

    @staticmethod
    def _attached(pid):
        with open(f"/proc/{pid}/status") as f:
            return any(line.startswith("TracerPid:") and line.split()[1] != "0" for line in f)

    def stop(self):
        if self.process is None:
            return None
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=10)
        try:
            with open(self.out) as f:
                for line in f:
                    fields = line.split()  # % time, seconds, usecs/call, calls, [errors,] total
                    if fields and fields[-1] == "total":
                        return int(fields[3])
        except OSError:
            pass
        return None


# ---------------------------------------------------------------- the cable

class Cable:
    """nullmodem with both ends named in a folder of its own."""

    still_open = set()  # closed by kill_all, however the script ends

    def __init__(self, nullmodem, fast=False):
        self.process = None
        self.folder = tempfile.mkdtemp(prefix="comlink-bench-cable-")
        Cable.still_open.add(self)
        self.a = os.path.join(self.folder, "a")
        self.b = os.path.join(self.folder, "b")
        args = [nullmodem] + (["--fast"] if fast else []) + [self.a, self.b]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        for _ in range(2):
            if not self.process.stdout.readline():
                raise RuntimeError("nullmodem did not start: " + self.process.stderr.read().decode())

    def close(self):
        Cable.still_open.discard(self)
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=5)
        shutil.rmtree(self.folder, ignore_errors=True)


def open_end(path, speed=termios.B9600):
    """An end of the cable opened as a program on a serial line would: raw, at that speed."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[4] = attrs[5] = speed
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


# ---------------------------------------------------------------- peers

def find_peers(wanted=PEER_PACKAGES):
    """picocom and tio where installed; as root, Debian's packages are installed where missing."""
    missing = [p for p in wanted if shutil.which(p) is None]
    if missing and os.geteuid() == 0 and shutil.which("apt-get"):
        print(f"installing the peers {' '.join(missing)} (apt-get install -y {' '.join(missing)})", file=sys.stderr)
        subprocess.run(["apt-get", "install", "-y", "-q"] + missing, stdout=subprocess.DEVNULL, check=False)
    elif missing:
        print(f"no {' '.join(missing)}: measured without (sudo apt-get install {' '.join(missing)})", file=sys.stderr)
    return {p: shutil.which(p) for p in wanted if shutil.which(p)}


def version_of(program):
    try:
        out = subprocess.run([program, "--help" if "picocom" in program else "--version"], capture_output=True,
                             text=True, timeout=5)
        return (out.stdout + out.stderr).split("\n")[0].strip()
    except (OSError, subprocess.SubprocessError):
        return "?"


# picocom and tio at 9600 8N1, quiet, with what ends them from the keyboard.
def peer_argv(name, path, line, echo=False):
    if name == "picocom":
        return [path, "-q", "-b", "9600"] + (["--echo"] if echo else []) + [line]
    return [path, "--mute", "-b", "9600"] + (["--local-echo"] if echo else []) + [line]


PEER_QUIT = {"picocom": b"\x01\x18", "tio": b"\x14q"}


# ---------------------------------------------------------------- figures and tables

def pct(values, q):
    return statistics.quantiles(values, n=100, method="inclusive")[q - 1]


def med(values):
    return statistics.median(values)


def machine():
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    u = platform.uname()
    load = os.getloadavg()
    return (f"{u.system} {u.release} {u.machine}; nproc {len(os.sched_getaffinity(0))} "
            f"(of {os.cpu_count()}); CPU {model}; load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}; "
            f"Python {platform.python_version()}")


def load_now():
    return "load {:.2f} {:.2f} {:.2f}".format(*os.getloadavg())


def ratio_over_runs(runs, key, program, other, peers, best="min"):
    """Median over the runs of the program's figure over the other's in the same run; other is a
    program's name, or "peer" for the best of the peers (the lowest, or with best="max" the highest)."""
    values = []
    for r in runs:
        if other == "peer":
            peer = [r[(key, p)] for p in peers if (key, p) in r]
            ref = (min(peer) if best == "min" else max(peer)) if peer else None
        else:
            ref = r.get((key, other))
        if ref and (key, program) in r:
            values.append(r[(key, program)] / ref)
    return med(values) if values else None


# ---------------------------------------------------------------- arguments

def arguments(doc, program=None, samples=None, runs=3, verbose=True):
    """The parser every script starts from: BUILD_DIR and --quick; --runs unless runs is None;
    --samples when the script takes latency samples; --comsend or --comrecv when it measures one
    of the two; -v when it can print each run's figures."""
    ap = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build_dir", nargs="?", default="build", help="the build directory (default ./build)")
    if program:
        folder = {"comsend": "sender", "comrecv": "receiver"}[program]
        ap.add_argument(f"--{program}", help=f"the {program} binary (default BUILD_DIR/{folder}/{program})")
    if runs is not None:
        ap.add_argument("--runs", type=int, default=runs,
                        help=f"runs; each figure is the median over them (default {runs})")
    if samples:
        ap.add_argument("--samples", type=int, default=samples,
                        help=f"latency samples a run for each program (default {samples})")
    ap.add_argument("--quick", action="store_true", help="one short run: only that it runs and measures")
    if verbose:
        ap.add_argument("--verbose", "-v", action="store_true", help="print each run's figures")
    return ap


def binary(args, program):
    """The program's path, from --comsend/--comrecv or the build directory; None if it is not built."""
    folder = {"comsend": "sender", "comrecv": "receiver", "nullmodem": "nullmodem"}[program]
    path = getattr(args, program, None) or os.path.join(os.path.abspath(args.build_dir), folder, program)
    return path if os.access(path, os.X_OK) else None


# ---------------------------------------------------------------- latency

def time_write(write_fd, data, read_fds, timeout=1.0, who=""):
    """Writes data to write_fd and waits until each of read_fds has something to read ->
    {fd: (µs from the write, the bytes read)}; raises, naming who, if one stays silent past timeout."""
    start = time.perf_counter_ns()
    os.write(write_fd, data)
    waiting, got = list(read_fds), {}
    end = time.monotonic() + timeout
    while waiting:
        ready = select.select(waiting, [], [], max(0.0, end - time.monotonic()))[0]
        if not ready:
            raise RuntimeError(f"{who + ': ' if who else ''}{data!r} did not come through within {timeout:g} s")
        now = time.perf_counter_ns()
        for fd in ready:
            try:
                chunk = os.read(fd, 4096)
            except BlockingIOError:
                continue
            if chunk:
                got[fd] = ((now - start) / 1000, chunk)
                waiting.remove(fd)
    return got


def measure_startup(programs, starts, launch, feed, watch):
    """Each program started starts times, in turn (the order reversed every other round) ->
    {name: [ms from the launch until a byte fed into one of its ptys from the start is read off
    the other]}. launch(name, binary, ptys) starts it on (console, line) made before the clock
    starts and returns what has .end(); feed and watch index the pty whose master is written and
    the one whose master is read."""
    out = {n: [] for n, _ in programs}
    for i in range(starts):
        for name, b in (programs if i % 2 == 0 else list(reversed(programs))):
            ptys = (Pty(raw=(name == "cat")), Pty(raw=True))
            took, started = time_to_first(lambda: launch(name, b, ptys), ptys[feed].master, ptys[watch].master, b"Z")
            out[name].append(1000 * took)
            started.end()
    return out


def time_to_first(start, feed_fd, watch_fd, marker, timeout=5.0):
    """start() launches a program -> (seconds from the launch until marker, written into feed_fd
    every 20 µs or so from the start, is first read off watch_fd; what start returned). Before the
    program is ready the marker waits in the pty (or is flushed by the program as it opens it), so
    this is the start-up to its first byte served: the exec, the loader, its own start, one pass."""
    gc.disable()
    try:
        t0 = time.perf_counter()
        subject = start()
        end = t0 + timeout
        while time.perf_counter() < end:
            try:
                os.write(feed_fd, marker)
            except BlockingIOError:
                pass
            if select.select([watch_fd], [], [], 0.00002)[0]:
                try:
                    data = os.read(watch_fd, 65536)
                except BlockingIOError:
                    continue
                if marker in data:
                    return time.perf_counter() - t0, subject
        raise RuntimeError(f"nothing came through within {timeout:g} s of the start")
    finally:
        gc.enable()


def in_turn(subjects, samples, one, warm=50, gap_s=0.002):
    """one(subject, i) for each subject in turn, samples + warm times (the order reversed every
    other round, gap_s apart, the garbage collector off) -> [figures], one list a subject, the
    first warm of each left out: they warm caches and page code in."""
    figures = [[] for _ in subjects]
    gc.disable()
    try:
        for i in range(samples + warm):
            order = range(len(subjects)) if i % 2 == 0 else reversed(range(len(subjects)))
            for k in order:
                value = one(subjects[k], i)
                if i >= warm:
                    figures[k].append(value)
                time.sleep(gap_s)
    finally:
        gc.enable()
    return figures


# ---------------------------------------------------------------- what arrived

def compare(got, want):
    """-> (bytes missing, "intact" or where what arrived first differs from what was sent)."""
    if got == want:
        return 0, "intact"
    i = next((k for k in range(min(len(got), len(want))) if got[k] != want[k]), min(len(got), len(want)))
    return max(0, len(want) - len(got)), f"differs at byte {i} (got {len(got)} of {len(want)} bytes)"


# ---------------------------------------------------------------- figures against targets

class Figures:
    """The figures of every run for comlink's program and the others beside it, as a table with
    the ratios taken within each run, each row's target and whether it was met."""

    def __init__(self, runs, subject, names, peers):
        self.runs, self.subject, self.names, self.peers = runs, subject, names, peers
        self.rows, self.missed = [], []

    def median(self, key, name):
        values = [r[(key, name)] for r in self.runs if (key, name) in r]
        return med(values) if values else None

    def ratio(self, key, other, best="min"):
        return ratio_over_runs(self.runs, key, self.subject, other, self.peers, best)

    def row(self, label, key, fmt, target="", check=None, best="min"):
        """One figure for every program, its ratios to the best peer and to cat, and with a check
        (xp, xc, value -> met) its target and whether it was met."""
        cells = [label] + [fmt.format(self.median(key, n)) if self.median(key, n) is not None else "-"
                           for n in self.names]
        xp, xc = self.ratio(key, "peer", best), self.ratio(key, "cat", best)
        cells += [f"{xp:.3g}x" if xp else "", f"{xc:.3g}x" if xc else ""]
        met = None if check is None else bool(check(xp, xc, self.median(key, self.subject)))
        ratios = ", ".join(f"{x:.3g}x {what}" for x, what in ((xp, "the best peer"), (xc, "cat")) if x)
        self.line(cells + [target], met, f"{label} {cells[1]}" + (f" ({ratios})" if ratios else ""))

    def line(self, cells, met, figure):
        """A row (its last cell the target); met None: a figure with no target. figure: how the
        figure reads in the list of targets missed."""
        if met is False:
            self.missed.append(f"{figure}, target {cells[-1]}")
        self.rows.append(cells + ["" if met is None else "yes" if met else "NO"])

    def print(self):
        print()
        print_table(["figure"] + self.names + ["/ best peer", "/ cat", "target", "met"], self.rows)


def say_missed(missed):
    """The last lines of a script that measured: each target missed, or that all were met -> 0.
    A missed target is a finding, not a failure to measure, so the script's status is 0."""
    if missed:
        print(f"{len(missed)} target(s) missed:")
        for what in missed:
            print(f"  {what}")
    else:
        print("all targets met")
    return 0


def run_script(main, name):
    """Runs a benchmark's main: SIGTERM ends it as SIGINT does, so its cleanup runs; a figure that
    could not be measured is status 2; every program and cable it started is ended, however it ends."""
    signal.signal(signal.SIGTERM, lambda signo, _: sys.exit(128 + signo))
    try:
        sys.exit(main())
    except (RuntimeError, OSError) as e:
        print(f"{name}: could not measure: {e}", file=sys.stderr)
        sys.exit(2)
    finally:
        kill_all()


def ratio(mine, other):
    return f"{mine / other:.2f}x" if mine is not None and other else ""


def print_table(head, rows):
    """rows: lists of strings, one a column; the last column may be long."""
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head) - 1)]
    print("  ".join(h.ljust(w) for h, w in zip(head, widths + [0])).rstrip())
    for row in rows:
        print("  ".join([str(c).ljust(w) for c, w in zip(row[:-1], widths)] + [str(row[-1])]).rstrip())
