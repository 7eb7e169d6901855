#!/usr/bin/env python3
"""How comrecv waits and writes, against plain cat reading the same kind of pty in the same run.

Every launch gets a console pty of its own as its controlling terminal (standard input, output
and error unless output goes to a file) and COM1 on another pty (COMLINK_COM1), so no real
serial port is ever opened. Each figure is the median over --runs runs; the cat baseline is
measured in the same run, and a ratio is comrecv's figure over cat's.

  idle        CPU over 5 s with no traffic and no keys, in % of one core
  latency     one byte into the line's pty until it is read off the console's pty, 2 ms apart
  line rate   960 bytes/s (9600 baud 8N1) for 10 s into the line, output to a file: CPU, loss
  throughput  4 MiB of text without LF pushed as fast as the pty takes it, into a file and onto
              the terminal; cat's figure is shown next to it
  ESC         ESC written to the console until the process has exited

Usage: bench/receiver.py [BUILD_DIR] [--runs N]   (BUILD_DIR defaults to ./build)
Exit status 0 if every figure meets its target, 1 if one does not, 2 if it could not measure.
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
import sys
import tempfile
import termios
import time
import tty

ESC = b"\x1b"
IDLE_SECONDS = 5.0
LINE_RATE = 960  # bytes/s: 9600 baud, 10 bits a character
LINE_SECONDS = 10.0
BULK_BYTES = 4 * 1024 * 1024
GAP_S = 0.002

CLK_TCK = os.sysconf("SC_CLK_TCK")
launched = set()  # pids still to be reaped if the script is interrupted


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
            out = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644) if stdout_path else con
            os.dup2(inp, 0)
            os.dup2(out, 1)
            os.dup2(con, 2)
            os.execve(argv[0], argv, env if env is not None else os.environ)
        finally:
            os._exit(127)
    launched.add(pid)
    return pid


def reap(pid):
    """Waits for pid -> (exit status or -signal, seconds of CPU it used in all)."""
    _, status, usage = os.wait4(pid, 0)
    launched.discard(pid)
    code = os.waitstatus_to_exitcode(status)
    return code, usage.ru_utime + usage.ru_stime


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


def proc_state(pid):
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()[0]


def holds_open(pid, path):
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == path:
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
            time.sleep(0.02)
            if proc_state(pid) == "S":
                console.drain()
                return
        time.sleep(0.001)
    raise RuntimeError(f"pid {pid} did not start waiting within {timeout} s")


class Receiver:
    """comrecv with its own console and line ptys; stdout to the console or to a file."""

    def __init__(self, binary, stdout_path=None):
        self.console = Pty()
        self.line = Pty(raw=True)
        env = dict(os.environ)
        env.pop("COMLINK_TRACE", None)
        env["COMLINK_COM1"] = self.line.path
        env.setdefault("TERM", "xterm")
        self.stdout_path = stdout_path
        self.pid = launch([binary], self.console, stdout_path=stdout_path, env=env)
        wait_ready(self.pid, self.console, self.line.path)

    def press_esc(self):
        """ESC at the keyboard -> (seconds until the process had ended, exit status)."""
        start = time.perf_counter()
        os.write(self.console.master, ESC)
        code, _ = reap(self.pid)
        took = time.perf_counter() - start
        self.close()
        return took, code

    def close(self):
        self.console.close()
        self.line.close()


class Cat:
    """cat with standard input a raw line pty, output to a raw console pty or to a file."""

    def __init__(self, binary, stdout_path=None):
        self.console = Pty(raw=True)
        self.line = Pty(raw=True)
        self.stdout_path = stdout_path
        self.pid = launch([binary], self.console, stdin_path=self.line.path, stdout_path=stdout_path)
        wait_ready(self.pid, self.console, self.line.path)

    def end(self):
        os.kill(self.pid, signal.SIGTERM)
        reap(self.pid)
        self.close()

    def close(self):
        self.console.close()
        self.line.close()


# ---------------------------------------------------------------- data and comparisons

def line_rate_data(size):
    """Text lines as the transmitter sends them (CR LF), some bare LFs, and every byte value."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"line %05d: the quick brown fox jumps over the lazy dog\r\n" % n
        if n % 4 == 3:
            out += b"bare LF\n"
        if n % 16 == 15:
            out += bytes(range(256))  # 00..FF, with 0A, 0D and 1B among them
        n += 1
    return bytes(out[:size])


def bulk_text(size):
    """Printable text with no LF; numbered, so a lost or repeated piece shows."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"%07d The quick brown fox jumps over the lazy dog. " % n
        n += 1
    return bytes(out[:size])


def text_stream_of(data):
    return data.replace(b"\n", b"\r\n")


def compare(got, want):
    """-> (bytes missing, a short verdict)."""
    if got == want:
        return 0, "intact"
    i = next((k for k in range(min(len(got), len(want))) if got[k] != want[k]), min(len(got), len(want)))
    return max(0, len(want) - len(got)), f"differs at byte {i} (got {len(got)} of {len(want)} bytes)"


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------- the measurements

def measure_idle(comrecv, cat):
    """Both sit with no traffic for 5 s, side by side -> (% of a core each, ESC time, ESC status)."""
    r = Receiver(comrecv)
    c = Cat(cat)
    r0, c0, t0 = cpu_seconds(r.pid), cpu_seconds(c.pid), time.monotonic()
    time.sleep(IDLE_SECONDS)
    r1, c1, t1 = cpu_seconds(r.pid), cpu_seconds(c.pid), time.monotonic()
    c.end()
    esc = r.press_esc()
    return 100 * (r1 - r0) / (t1 - t0), 100 * (c1 - c0) / (t1 - t0), esc


def one_byte_latency(line_master, console_master, poller, value):
    byte = bytes([value])
    start = time.perf_counter_ns()
    os.write(line_master, byte)
    got = b""
    while not got:
        if not poller.poll(1000):
            raise RuntimeError("a byte did not come through within 1 s")
        got = os.read(console_master, 64)
    took = time.perf_counter_ns() - start
    if got != byte:
        raise RuntimeError(f"sent {byte!r}, the terminal showed {got!r}")
    return took / 1000.0


def measure_latency(comrecv, cat, samples):
    """Alternating single bytes to comrecv and to cat -> (µs list for each, ESC time, ESC status)."""
    r = Receiver(comrecv)
    c = Cat(cat)
    pollers = []
    for p in (r, c):
        poller = select.poll()
        poller.register(p.console.master, select.POLLIN)
        pollers.append(poller)
    times = ([], [])
    gc.disable()
    try:
        for i in range(samples + 50):
            value = 0x20 + i % 95
            order = (0, 1) if i % 2 == 0 else (1, 0)
            for k in order:
                p = (r, c)[k]
                t = one_byte_latency(p.line.master, p.console.master, pollers[k], value)
                if i >= 50:  # the first ones warm caches and page in code
                    times[k].append(t)
                time.sleep(GAP_S)
    finally:
        gc.enable()
    c.end()
    esc = r.press_esc()
    return times[0], times[1], esc


def wait_consumed(pid, start_count, total, timeout=30.0):
    end = time.monotonic() + timeout
    while bytes_read(pid) - start_count < total:
        if time.monotonic() > end:
            raise RuntimeError(f"pid {pid} read {bytes_read(pid) - start_count} of {total} bytes")
        time.sleep(0.0002)
    return time.perf_counter()


def measure_line_rate(comrecv, cat, workdir):
    """960 bytes/s into both lines for 10 s, outputs to files -> figures for comrecv and cat."""
    data = line_rate_data(int(LINE_RATE * LINE_SECONDS))
    r_out, c_out = os.path.join(workdir, "line-comrecv.out"), os.path.join(workdir, "line-cat.out")
    r = Receiver(comrecv, stdout_path=r_out)
    c = Cat(cat, stdout_path=c_out)
    r_read, c_read = bytes_read(r.pid), bytes_read(c.pid)
    r0, c0 = cpu_seconds(r.pid), cpu_seconds(c.pid)
    start = time.perf_counter()
    for i in range(len(data)):
        due = start + i / LINE_RATE
        left = due - time.perf_counter()
        if left > 0:
            time.sleep(left)
        os.write(r.line.master, data[i:i + 1])
        os.write(c.line.master, data[i:i + 1])
    wait_consumed(r.pid, r_read, len(data))
    wait_consumed(c.pid, c_read, len(data))
    elapsed = time.perf_counter() - start
    r1, c1 = cpu_seconds(r.pid), cpu_seconds(c.pid)
    c.end()
    time.sleep(0.01)  # the last byte read is written to the buffer in the same pass
    _, r_status = r.press_esc()
    r_lost, r_verdict = compare(read_file(r_out), text_stream_of(data))
    c_lost, c_verdict = compare(read_file(c_out), data)
    return {
        "r_cpu": 100 * (r1 - r0) / elapsed, "c_cpu": 100 * (c1 - c0) / elapsed,
        "r_lost": r_lost, "r_verdict": r_verdict, "c_lost": c_lost, "c_verdict": c_verdict,
        "rate": len(data) / elapsed, "status": r_status,
    }


def push(line_master, data, console=None, want=0, deadline_s=120.0):
    """Writes data into the line as fast as it is taken, reading the console meanwhile if given;
    -> the console bytes once want of them have come (or b"" without a console)."""
    sent = 0
    got = bytearray()
    end = time.monotonic() + deadline_s
    while sent < len(data) or (console is not None and len(got) < want):
        if time.monotonic() > end:
            raise RuntimeError(f"stalled: sent {sent} of {len(data)}, terminal showed {len(got)} of {want}")
        wfds = [line_master] if sent < len(data) else []
        rfds = [console.master] if console is not None else []
        readable, writable, _ = select.select(rfds, wfds, [], 1.0)
        if writable:
            try:
                sent += os.write(line_master, data[sent:sent + 65536])
            except BlockingIOError:
                pass
        if readable:
            try:
                got += os.read(console.master, 1 << 20)
            except BlockingIOError:
                pass
    return bytes(got)


def measure_bulk_file(make, binary, workdir, name, data, want):
    out = os.path.join(workdir, name)
    p = make(binary, stdout_path=out)
    before = bytes_read(p.pid)
    cpu0 = cpu_seconds(p.pid)
    start = time.perf_counter()
    push(p.line.master, data)
    done = wait_consumed(p.pid, before, len(data))
    cpu = cpu_seconds(p.pid) - cpu0
    if isinstance(p, Receiver):
        time.sleep(0.01)
        p.press_esc()
    else:
        p.end()
    lost, verdict = compare(read_file(out), want)
    os.unlink(out)
    return len(data) / (done - start), lost, verdict, cpu


def measure_bulk_tty(make, binary, data):
    p = make(binary)
    cpu0 = cpu_seconds(p.pid)
    start = time.perf_counter()
    got = push(p.line.master, data, console=p.console, want=len(data))
    took = time.perf_counter() - start
    cpu = cpu_seconds(p.pid) - cpu0
    if isinstance(p, Receiver):
        p.press_esc()
    else:
        p.end()
    lost, verdict = compare(got, data)
    return len(data) / took, lost, verdict, cpu


def measure_esc(comrecv, count):
    out = []
    for _ in range(count):
        r = Receiver(comrecv)
        time.sleep(0.05)
        out.append(r.press_esc())
    return out


# ---------------------------------------------------------------- report

def pct(values, q):
    return statistics.quantiles(values, n=100, method="inclusive")[q - 1]


def med(values):
    return statistics.median(values)


def find_binaries(args):
    build = os.path.abspath(args.build_dir)
    comrecv = args.comrecv or os.path.join(build, "receiver", "comrecv")
    if not os.access(comrecv, os.X_OK):
        print(f"receiver.py: no comrecv at {comrecv}; build it first (cmake --build {args.build_dir}) "
              "or pass --comrecv", file=sys.stderr)
        sys.exit(2)
    cat = shutil.which("cat")
    if cat is None:
        print("receiver.py: no cat on PATH", file=sys.stderr)
        sys.exit(2)
    return comrecv, cat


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


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("build_dir", nargs="?", default="build", help="the build directory (default ./build)")
    ap.add_argument("--comrecv", help="the comrecv binary (default BUILD_DIR/receiver/comrecv)")
    ap.add_argument("--runs", type=int, default=3, help="runs; each figure is the median over them (default 3)")
    ap.add_argument("--samples", type=int, default=2000, help="latency samples a run for each program (default 2000)")
    ap.add_argument("--verbose", "-v", action="store_true", help="print each run's figures")
    args = ap.parse_args()
    if args.runs < 1 or args.samples < 100:
        ap.error("--runs must be at least 1 and --samples at least 100")
    comrecv, cat = find_binaries(args)

    print(f"machine: {machine()}")
    print(f"comrecv: {comrecv}   baseline: {cat}   runs: {args.runs}")
    bulk = bulk_text(BULK_BYTES)
    rows = {k: [] for k in (
        "idle_r", "idle_c", "p50_r", "p50_c", "p99_r", "p99_c", "p50_x", "p99_x",
        "line_cpu_r", "line_cpu_c", "line_lost_r", "line_lost_c",
        "file_r", "file_c", "file_lost_r", "file_lost_c", "tty_r", "tty_c", "tty_lost_r", "tty_lost_c",
        "file_cpu_r", "tty_cpu_r", "esc")}
    statuses = []
    verdicts = []
    workdir = tempfile.mkdtemp(prefix="comrecv-bench-")
    try:
        for run in range(1, args.runs + 1):
            idle_r, idle_c, esc = measure_idle(comrecv, cat)
            rows["idle_r"].append(idle_r)
            rows["idle_c"].append(idle_c)
            escs = [esc]

            lat_r, lat_c, esc = measure_latency(comrecv, cat, args.samples)
            escs.append(esc)
            for who, lat in (("r", lat_r), ("c", lat_c)):
                rows["p50_" + who].append(pct(lat, 50))
                rows["p99_" + who].append(pct(lat, 99))
            rows["p50_x"].append(rows["p50_r"][-1] / rows["p50_c"][-1])
            rows["p99_x"].append(rows["p99_r"][-1] / rows["p99_c"][-1])

            line = measure_line_rate(comrecv, cat, workdir)
            rows["line_cpu_r"].append(line["r_cpu"])
            rows["line_cpu_c"].append(line["c_cpu"])
            rows["line_lost_r"].append(line["r_lost"])
            rows["line_lost_c"].append(line["c_lost"])
            statuses.append(line["status"])
            verdicts += [("line rate, comrecv", line["r_verdict"]), ("line rate, cat", line["c_verdict"])]

            for key, make, binary, want in (("r", Receiver, comrecv, bulk), ("c", Cat, cat, bulk)):
                rate, lost, verdict, cpu = measure_bulk_file(make, binary, workdir, f"bulk-{key}.out", bulk, want)
                rows["file_" + key].append(rate)
                rows["file_lost_" + key].append(lost)
                verdicts.append((f"4 MiB to a file, {'comrecv' if key == 'r' else 'cat'}", verdict))
                if key == "r":
                    rows["file_cpu_r"].append(cpu)
            for key, make, binary in (("r", Receiver, comrecv), ("c", Cat, cat)):
                rate, lost, verdict, cpu = measure_bulk_tty(make, binary, bulk)
                rows["tty_" + key].append(rate)
                rows["tty_lost_" + key].append(lost)
                verdicts.append((f"4 MiB to a terminal, {'comrecv' if key == 'r' else 'cat'}", verdict))
                if key == "r":
                    rows["tty_cpu_r"].append(cpu)

            escs += measure_esc(comrecv, 3)
            rows["esc"] += [t for t, _ in escs]
            statuses += [s for _, s in escs]

            for a, b, x in (("line_cpu_r", "line_cpu_c", "line_cpu_x"), ("file_r", "file_c", "file_x"),
                            ("tty_r", "tty_c", "tty_x")):
                if rows[b][-1] > 0:
                    rows.setdefault(x, []).append(rows[a][-1] / rows[b][-1])

            if args.verbose:
                print(f"run {run}: " + ", ".join(f"{k}={v[-1]:.4g}" for k, v in rows.items() if v))
            else:
                print(f"run {run} of {args.runs} done", file=sys.stderr)
    finally:
        for pid in list(launched):
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except OSError:
                pass
        shutil.rmtree(workdir, ignore_errors=True)

    m = {k: med(v) for k, v in rows.items() if v}
    intact = all(v == "intact" for _, v in verdicts)
    lost_r = max(rows["line_lost_r"] + rows["file_lost_r"] + rows["tty_lost_r"])
    lost_c = max(rows["line_lost_c"] + rows["file_lost_c"] + rows["tty_lost_c"])
    mb = 1e6
    # figure, comrecv, cat, ratio, target, comrecv meets it, cat would meet the absolute part
    table = [
        ("idle CPU over 5 s", f"{m['idle_r']:.3f} %", f"{m['idle_c']:.3f} %", "", "< 0.5 % of a core",
         m["idle_r"] < 0.5, m["idle_c"] < 0.5),
        ("latency p50", f"{m['p50_r']:.1f} us", f"{m['p50_c']:.1f} us", f"{m['p50_x']:.2f}x",
         "< 100 us, <= 2x cat", m["p50_r"] < 100 and m["p50_x"] <= 2, m["p50_c"] < 100),
        ("latency p99", f"{m['p99_r']:.1f} us", f"{m['p99_c']:.1f} us", f"{m['p99_x']:.2f}x",
         "< 1000 us, <= 2x cat", m["p99_r"] < 1000 and m["p99_x"] <= 2, m["p99_c"] < 1000),
        ("960 B/s for 10 s, CPU", f"{m['line_cpu_r']:.3f} %", f"{m['line_cpu_c']:.3f} %",
         f"{m['line_cpu_x']:.2f}x" if "line_cpu_x" in m else "", "< 1 % of a core",
         m["line_cpu_r"] < 1, m["line_cpu_c"] < 1),
        ("4 MiB into a file", f"{m['file_r'] / mb:.2f} MB/s", f"{m['file_c'] / mb:.1f} MB/s",
         f"{m['file_x']:.3f}x", ">= 1 MB/s", m["file_r"] >= 1e6, m["file_c"] >= 1e6),
        ("4 MiB onto a terminal", f"{m['tty_r'] / mb:.3f} MB/s", f"{m['tty_c'] / mb:.1f} MB/s",
         f"{m['tty_x']:.4f}x", ">= 0.25 MB/s", m["tty_r"] >= 250e3, m["tty_c"] >= 250e3),
        ("bytes lost, worst run", f"{lost_r}", f"{lost_c}", "", "0 (and intact)", intact, lost_c == 0),
        ("ESC to exit", f"{1000 * m['esc']:.1f} ms", "", "", "< 100 ms", m["esc"] < 0.1, True),
    ]
    statuses_ok = all(s == 0 for s in statuses)

    head = ("figure", "comrecv", "cat", "ratio", "target", "met")
    widths = [max(len(row[i]) for row in table + [head]) for i in range(5)]
    print()
    print("  ".join(h.ljust(w) for h, w in zip(head, widths + [3])))
    for row in table:
        met = "yes" if row[5] else ("NO (cat too)" if not row[6] else "NO")
        print("  ".join([c.ljust(w) for c, w in zip(row[:5], widths)] + [met]))
    print(f"\nmedians over {args.runs} run(s) of {args.samples} latency samples each; ratio: comrecv / cat, "
          f"taken in each run, median of the runs")
    print(f"ESC: median of {len(rows['esc'])} presses (40 ms of it is the lone-ESC delay), "
          f"max {1000 * max(rows['esc']):.1f} ms")
    print(f"comrecv CPU for 4 MiB: {m['file_cpu_r']:.2f} s into a file, {m['tty_cpu_r']:.2f} s onto a terminal")
    print("NO (cat too): cat, doing the same job in the same run, misses the absolute figure as well")
    for what, verdict in verdicts:
        if verdict != "intact":
            print(f"LOST: {what}: {verdict}")
    if not statuses_ok:
        print(f"comrecv ended with statuses {sorted(set(statuses))} after ESC (0 expected)")
    met = all(row[5] for row in table) and statuses_ok
    print("all targets met" if met else "some target missed")
    return 0 if met else 1

if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError) as e:
        print(f"receiver.py: could not measure: {e}", file=sys.stderr)
        sys.exit(2)
