#!/usr/bin/env python3
"""How comrecv waits and writes, against picocom, tio and plain cat doing the same in the same runs.

Every launch gets a console pty of its own as its controlling terminal (standard input, output
and error unless output goes to a file) and its line on another pty (COMLINK_COM1 for comrecv,
the device argument for picocom and tio, standard input for cat), so no real serial port is ever
opened. Each figure is the median over --runs runs; the peers are measured in the same run, and
a ratio is comrecv's figure over the best peer's (picocom or tio) and over cat's.

  start-up    from the launch until a byte fed into the line from the start is on the console
  idle        CPU over 5 s with no traffic and no keys, in % of one core
  latency     one byte into the line's pty until it is read off the console's pty, 2 ms apart
  line rate   960 bytes/s (9600 baud 8N1) for 10 s into the line, output to a file: CPU, loss
  throughput  4 MiB of text without LF pushed as fast as the pty takes it, into a file and onto
              the terminal
  memory      peak RSS (VmHWM) and proportional set size (Pss, smaps_rollup) after 4 MiB
  ESC         ESC written to the console until the process has exited

Usage: bench/receiver.py [BUILD_DIR] [--runs N] [--quick]   (BUILD_DIR defaults to ./build)
Exit status 0 when it measured (every target missed is printed at the end), 2 if it could not measure.
"""

import os
import select
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import measure_startup as common_startup  # noqa: E402
from common import (PEER_QUIT, Figures, Pty, arguments, binary, bytes_read, compare, cpu_seconds,  # noqa: E402
                    find_peers, in_turn, kill_all, launch, load_now, machine, med, memory_kib, pct, peer_argv, reap,
                    run_script, say_missed, time_write, version_of, wait_ready)

ESC = b"\x1b"
IDLE_SECONDS = 5.0
LINE_RATE = 960  # bytes/s: 9600 baud, 10 bits a character
LINE_SECONDS = 10.0
BULK_BYTES = 4 * 1024 * 1024
GAP_S = 0.002
STARTS = 20  # starts of each program a run, in turn; the run's figure is their median


class Reader:
    """One program that writes what arrives on its line to its standard output: the console, or
    a file. comrecv, picocom and tio set their own consoles raw; cat's is made raw for it."""

    def __init__(self, name, binary, stdout_path=None, ready=True, ptys=None):
        self.name = name
        self.console, self.line = ptys or (Pty(raw=(name == "cat")), Pty(raw=True))
        env = dict(os.environ)
        env.pop("COMLINK_TRACE", None)
        env.setdefault("TERM", "xterm")
        stdin_path = None
        if name == "comrecv":
            env["COMLINK_COM1"] = self.line.path
            argv = [binary]
        elif name == "cat":
            argv = [binary]
            stdin_path = self.line.path
        else:
            argv = peer_argv(name, binary, self.line.path)
        self.stdout_path = stdout_path
        self.pid = launch(argv, self.console, stdin_path=stdin_path, stdout_path=stdout_path, env=env)
        if ready:
            wait_ready(self.pid, self.console, self.line.path)

    def press_esc(self):
        """ESC at comrecv's keyboard -> (seconds until the process had ended, exit status)."""
        start = time.perf_counter()
        os.write(self.console.master, ESC)
        code, _ = reap(self.pid)
        took = time.perf_counter() - start
        self.close()
        return took, code

    def end(self):
        """Ends the program as its user would -> its exit status."""
        if self.name == "comrecv":
            return self.press_esc()[1]
        if self.name in PEER_QUIT:
            os.write(self.console.master, PEER_QUIT[self.name])
        else:
            os.kill(self.pid, signal.SIGTERM)
        end = time.monotonic() + 5
        while time.monotonic() < end and os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
            self.console.drain()
            time.sleep(0.005)
        code, _ = reap(self.pid, timeout=0)
        self.close()
        return code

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


WRAP = b"\r\x1bD"  # comrecv's terminal: after a character in the last column, the cursor wraps at once


def drawn_on_terminal(text, width=80):
    """What comrecv draws for printable ASCII with no LF on a terminal width columns wide."""
    return WRAP.join(text[i:i + width] for i in range(0, len(text), width)) + (WRAP if len(text) % width == 0 else b"")


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


# ---------------------------------------------------------------- the measurements

def start_all(programs, **kw):
    return [Reader(name, binary, **kw) for name, binary in programs]


def end_all(readers):
    """-> comrecv's (ESC time, status), the others ended as their users would."""
    esc = None
    for r in readers:
        if r.name == "comrecv":
            esc = r.press_esc()
        else:
            r.end()
    return esc


def measure_idle(programs):
    """All sit with no traffic for 5 s, side by side -> ({name: % of a core}, comrecv's ESC)."""
    readers = start_all(programs)
    before, t0 = {r.name: cpu_seconds(r.pid) for r in readers}, time.monotonic()
    time.sleep(IDLE_SECONDS)
    after, t1 = {r.name: cpu_seconds(r.pid) for r in readers}, time.monotonic()
    esc = end_all(readers)
    return {n: 100 * (after[n] - before[n]) / (t1 - t0) for n in before}, esc


def measure_startup(programs, starts):
    """Each program started starts times, in turn -> {name: [ms from the launch until a byte fed
    into its line from the start is on its terminal]}."""
    return common_startup(programs, starts, lambda n, b, ptys: Reader(n, b, ready=False, ptys=ptys), 1, 0)


def measure_latency(programs, samples):
    """Single bytes to each program in turn -> ({name: µs list}, comrecv's ESC)."""
    readers = start_all(programs)

    def one(r, i):
        byte = bytes([0x20 + i % 95])
        took, got = time_write(r.line.master, byte, [r.console.master], who=r.name)[r.console.master]
        if got not in (byte, byte + WRAP):
            raise RuntimeError(f"{r.name}: sent {byte!r}, the terminal showed {got!r}")
        return took

    figures = in_turn(readers, samples, one, gap_s=GAP_S)
    return {r.name: f for r, f in zip(readers, figures)}, end_all(readers)


def wait_consumed(pid, start_count, total, timeout=30.0):
    end = time.monotonic() + timeout
    while bytes_read(pid) - start_count < total:
        if time.monotonic() > end:
            raise RuntimeError(f"pid {pid} read {bytes_read(pid) - start_count} of {total} bytes")
        time.sleep(0.0002)
    return time.perf_counter()


def expected_output(name, data):
    """comrecv writes LF as CR LF (a text stream); the others write bytes as they come."""
    return text_stream_of(data) if name == "comrecv" else data


def measure_line_rate(programs, workdir, seconds):
    """960 bytes/s into every line for the given time, outputs to files, side by side ->
    {name: (CPU %, bytes lost, verdict)}, comrecv's exit status."""
    data = line_rate_data(int(LINE_RATE * seconds))
    outs = {n: os.path.join(workdir, f"line-{n}.out") for n, _ in programs}
    readers = [Reader(n, b, stdout_path=outs[n]) for n, b in programs]
    read0 = {r.name: bytes_read(r.pid) for r in readers}
    cpu0 = {r.name: cpu_seconds(r.pid) for r in readers}
    start = time.perf_counter()
    for i in range(len(data)):
        left = start + i / LINE_RATE - time.perf_counter()
        if left > 0:
            time.sleep(left)
        for r in readers:
            os.write(r.line.master, data[i:i + 1])
    for r in readers:
        wait_consumed(r.pid, read0[r.name], len(data))
    elapsed = time.perf_counter() - start
    cpu = {r.name: 100 * (cpu_seconds(r.pid) - cpu0[r.name]) / elapsed for r in readers}
    time.sleep(0.05)  # the last byte read is written out in the same pass
    esc = end_all(readers)
    out = {}
    for n, _ in programs:
        lost, verdict = compare(read_file(outs[n]), expected_output(n, data))
        out[n] = (cpu[n], lost, verdict)
    return out, esc[1] if esc else 0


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


def measure_bulk_file(name, binary, workdir, data):
    """-> (bytes/s until the program has read it all, bytes lost, verdict)."""
    out = os.path.join(workdir, f"bulk-{name}.out")
    r = Reader(name, binary, stdout_path=out)
    before = bytes_read(r.pid)
    start = time.perf_counter()
    push(r.line.master, data)
    done = wait_consumed(r.pid, before, len(data))
    time.sleep(0.05)
    r.end()
    lost, verdict = compare(read_file(out), expected_output(name, data))
    os.unlink(out)
    return len(data) / (done - start), lost, verdict


def measure_bulk_tty(name, binary, data):
    """-> (bytes/s until all of it is on the terminal, bytes lost, verdict, peak RSS KiB, Pss KiB)."""
    r = Reader(name, binary)
    want = drawn_on_terminal(data) if name == "comrecv" else data
    start = time.perf_counter()
    got = push(r.line.master, data, console=r.console, want=len(want))
    took = time.perf_counter() - start
    hwm, pss = memory_kib(r.pid)
    r.end()
    lost, verdict = compare(got[:len(want)], want)
    return len(data) / took, lost, verdict, hwm, pss


def measure_esc(comrecv, count):
    out = []
    for _ in range(count):
        r = Reader("comrecv", comrecv)
        time.sleep(0.05)
        out.append(r.press_esc())
    return out


# ---------------------------------------------------------------- report

def main():
    ap = arguments(__doc__.split("\n")[0], program="comrecv", samples=2000)
    args = ap.parse_args()
    line_seconds, bulk_bytes, starts = LINE_SECONDS, BULK_BYTES, STARTS
    if args.quick:
        args.runs, args.samples, line_seconds, bulk_bytes, starts = 1, 100, 2.0, BULK_BYTES // 16, 3
    if args.runs < 1 or args.samples < 100:
        ap.error("--runs must be at least 1 and --samples at least 100")
    comrecv = binary(args, "comrecv")
    if not comrecv:
        print(f"receiver.py: comrecv is not built in {args.build_dir}; build it first (cmake --build "
              f"{args.build_dir}) or pass --comrecv", file=sys.stderr)
        return 2
    cat = shutil.which("cat")
    if cat is None:
        print("receiver.py: no cat on PATH", file=sys.stderr)
        return 2
    peers = find_peers()
    programs = [("comrecv", comrecv)] + list(peers.items()) + [("cat", cat)]
    names = [n for n, _ in programs]
    print(f"machine: {machine()}")
    print("programs: " + "; ".join(f"{n} {p}" + (f" ({version_of(p)})" if n in peers else "") for n, p in programs))
    bulk = bulk_text(bulk_bytes)
    runs, escs, statuses, verdicts = [], [], [], []
    workdir = tempfile.mkdtemp(prefix="comrecv-bench-")
    try:
        for run in range(1, args.runs + 1):
            r = {}
            for n, v in measure_startup(programs, starts).items():
                r[("startup", n)] = med(v)
            idle, esc = measure_idle(programs)
            escs.append(esc)
            for n, v in idle.items():
                r[("idle", n)] = v
            lat, esc = measure_latency(programs, args.samples)
            escs.append(esc)
            for n, v in lat.items():
                r[("p50", n)], r[("p99", n)] = pct(v, 50), pct(v, 99)
            line, status = measure_line_rate(programs, workdir, line_seconds)
            statuses.append(status)
            for n, (cpu, lost, verdict) in line.items():
                r[("line_cpu", n)], r[("lost", n)] = cpu, lost
                verdicts.append((f"{LINE_RATE} B/s, {n}", verdict))
            for n, b in programs:
                rate, lost, verdict = measure_bulk_file(n, b, workdir, bulk)
                r[("file", n)] = rate / 1e6
                r[("lost", n)] += lost
                verdicts.append((f"into a file, {n}", verdict))
                rate, lost, verdict, hwm, pss = measure_bulk_tty(n, b, bulk)
                r[("tty", n)], r[("hwm", n)], r[("pss", n)] = rate / 1e6, hwm / 1024, pss / 1024
                r[("lost", n)] += lost
                verdicts.append((f"onto a terminal, {n}", verdict))
            escs += measure_esc(comrecv, 3)
            runs.append(r)
            if args.verbose:
                print(f"run {run}: " + ", ".join(f"{k[0]}/{k[1]}={v:.4g}" for k, v in r.items()))
            else:
                print(f"run {run} of {args.runs} done ({load_now()})", file=sys.stderr)
    finally:
        kill_all()
        shutil.rmtree(workdir, ignore_errors=True)

    figures = Figures(runs, "comrecv", names, peers)
    row, m = figures.row, figures.median
    picocom = "picocom" in peers
    row("start-up to first byte", "startup", "{:.2f} ms", "<= picocom",
        lambda xp, xc, v: not picocom or v <= m("startup", "picocom"))
    row("idle CPU over 5 s", "idle", "{:.3f} %", "< 0.5 % of a core", lambda xp, xc, v: v < 0.5)
    row("latency p50", "p50", "{:.1f} us", "<= 1.2x cat", lambda xp, xc, v: xc <= 1.2)
    row("latency p99", "p99", "{:.1f} us", "<= 2x cat", lambda xp, xc, v: xc <= 2)
    row(f"{LINE_RATE} B/s for {line_seconds:.0f} s, CPU", "line_cpu", "{:.3f} %", "<= 1.1x cat",
        lambda xp, xc, v: xc <= 1.1)
    row(f"{bulk_bytes >> 20 or bulk_bytes / 2**20:g} MiB into a file", "file", "{:.2f} MB/s", ">= 0.5x cat",
        lambda xp, xc, v: xc >= 0.5, best="max")
    row(f"{bulk_bytes >> 20 or bulk_bytes / 2**20:g} MiB onto a terminal", "tty", "{:.3f} MB/s",
        ">= picocom", lambda xp, xc, v: not picocom or v >= m("tty", "picocom"), best="max")
    row("peak RSS (VmHWM)", "hwm", "{:.2f} MB", "<= picocom", lambda xp, xc, v: not picocom or v <= m("hwm", "picocom"))
    row("Pss", "pss", "{:.2f} MB", "<= 1.5x picocom", lambda xp, xc, v: not picocom or v <= 1.5 * m("pss", "picocom"))
    lost = {n: max(r.get(("lost", n), 0) for r in runs) for n in names}
    intact = all(v == "intact" for w, v in verdicts if w.endswith("comrecv"))
    figures.line(["bytes lost, worst run"] + [str(lost[n]) for n in names] + ["", "", "0 (and intact)"], intact,
                 f"bytes lost {lost['comrecv']}")
    esc_times = [t for t, _ in escs if t is not None]
    figures.line(["ESC to exit", f"{1000 * med(esc_times):.1f} ms"] + [""] * (len(names) + 1) + ["< 100 ms"],
                 med(esc_times) < 0.1, f"ESC to exit {1000 * med(esc_times):.1f} ms")
    statuses += [s for _, s in escs]

    figures.print()
    print(f"\nmedians over {args.runs} run(s), {args.samples} latency samples a program a run; ratios: comrecv "
          f"over the best of {', '.join(peers) or 'no peer'} and over cat, in each run, median of the runs; "
          f"MB/s = 10^6 bytes/s, MB = 2^20 bytes; {load_now()} at the end")
    print(f"ESC: median of {len(esc_times)} presses (40 ms of it is the lone-ESC delay), "
          f"max {1000 * max(esc_times):.1f} ms")
    for what, v in verdicts:
        if v != "intact":
            print(f"LOST: {what}: {v}")
    missed = figures.missed
    if not all(s == 0 for s in statuses):
        print(f"comrecv ended with statuses {sorted(set(statuses))} after ESC (0 expected)")
        missed.append(f"status 0 after ESC (got {sorted(set(statuses))})")
    return say_missed(missed)


if __name__ == "__main__":
    run_script(main, "receiver.py")
