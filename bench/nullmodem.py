#!/usr/bin/env python3
"""The pace and the cost of the virtual null-modem cable, nullmodem.

The benchmark runs the cable with names in a folder of its own and opens both ends itself, raw,
as comsend and comrecv would. Each figure is the median over --runs runs.

  pace        bytes/s from one end to the other over 2 s of traffic, against the speed and
              framing set on the sending end (start + data + parity + stop bits a byte)
  latency     one byte written into an idle line until it is read at the other end, paced and
              with --fast; the difference is what the pace adds (a real line takes one character
              time: 1.04 ms at 9600 8N1); the reader at SCHED_FIFO
  spacing     2000 bytes written at once at 9600 8N1, each byte's time at the far end: the gaps
              between bytes (p1, p50, p99, and the share within 0.2 ms of a character time), and
              how far the last byte is from the ideal schedule (drift); the reader runs at
              SCHED_FIFO where it may, so that its own wake-ups blur the figures less
  idle CPU    over 5 s with no traffic: both ends closed, one end open, both ends open (% of a core),
              and socat's pty-to-pty link (no pacing) beside it where installed
  wake-ups    times the cable woke in 5 s with both ends open and idle (voluntary context switches)
  busy CPU    over 5 s of a full line at 9600 baud (% of a core)
  --fast      throughput with pacing off, 4 MiB one way

Usage: bench/nullmodem.py [BUILD_DIR] [--runs N] [--quick]   (BUILD_DIR defaults to ./build)
Exit status 0 when it measured (every target missed is printed at the end), 2 if it could not measure.
"""

import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
from common import arguments, binary, run_script, say_missed  # noqa: E402

PACE_TOLERANCE = 0.10   # of the configured rate
IDLE_CPU_LIMIT = 0.5    # % of one core
LATENCY_LIMIT_MS = 20.0


class Cable(common.Cable):
    """The cable as common.py starts it, and the CPU it has used."""

    def cpu_seconds(self):
        with open(f"/proc/{self.process.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def open_end(path, speed=termios.B9600, two_stop_bits=False):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[2] = (attrs[2] & ~termios.CSTOPB) | (termios.CSTOPB if two_stop_bits else 0)
    attrs[4] = attrs[5] = speed
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


def read_exactly(fd, count, timeout):
    got = bytearray()
    end = time.monotonic() + timeout
    while len(got) < count and time.monotonic() < end:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        if ready:
            got += os.read(fd, 65536)
    return bytes(got)


def pace(nullmodem, speed, baud, two_stop_bits):
    bits = 1 + 8 + (2 if two_stop_bits else 1)
    rate = baud / bits
    count = int(rate * 2) + 1
    cable = Cable(nullmodem)
    a, b = open_end(cable.a, speed, two_stop_bits), open_end(cable.b, speed, two_stop_bits)
    os.write(a, b"p" * min(count, 4000))
    sent = min(count, 4000)
    first_bytes = len(read_exactly(b, 1, 5))  # the clock starts once these are in
    first = time.monotonic()
    got = first_bytes
    give_up = first + 3 * count / rate + 5
    while got < count:
        if time.monotonic() > give_up:
            raise RuntimeError(f"pace {baud}: {got} of {count} bytes came")
        if sent < count:
            sent += os.write(a, b"p" * min(count - sent, 4000))
        got += len(read_exactly(b, 1, 5))
    measured = (count - first_bytes) / (time.monotonic() - first)
    os.close(a), os.close(b), cable.close()
    return measured, rate


def latency_ms(nullmodem, fast=False):
    cable = Cable(nullmodem, fast)
    a, b = open_end(cable.a), open_end(cable.b)
    samples = []
    realtime_reader(True)
    for _ in range(20):
        time.sleep(0.05)  # the line goes idle again
        start = time.monotonic()
        os.write(a, b"x")
        read_exactly(b, 1, 5)
        samples.append((time.monotonic() - start) * 1000)
    realtime_reader(False)
    os.close(a), os.close(b), cable.close()
    return statistics.median(samples)


def realtime_reader(on):
    """The script's own wake-ups at SCHED_FIFO (where it may), so that they blur the cable's less."""
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO if on else os.SCHED_OTHER, os.sched_param(10 if on else 0))
    except (OSError, AttributeError):
        pass


def spacing(nullmodem, count):
    """-> (gap p1, p50, p99 in ms, share of gaps within 0.2 ms of a character time, drift in ms)."""
    character = 10 / 9600
    cable = Cable(nullmodem)
    a, b = open_end(cable.a), open_end(cable.b)
    realtime_reader(True)
    try:
        os.write(a, b"s" * count)
        times = []
        while len(times) < count:
            if not select.select([b], [], [], 5)[0]:
                raise RuntimeError(f"spacing: {len(times)} of {count} bytes came")
            n = len(os.read(b, 4096))
            times += [time.perf_counter()] * n
    finally:
        realtime_reader(False)
    os.close(a), os.close(b), cable.close()
    gaps = sorted((times[i + 1] - times[i]) * 1000 for i in range(count - 1))
    within = sum(1 for g in gaps if abs(g - character * 1000) <= 0.2) / len(gaps)
    q = statistics.quantiles(gaps, n=100, method="inclusive")
    drift = (times[-1] - times[0] - (count - 1) * character) * 1000
    return q[0], q[49], q[98], 100 * within, drift


def wake_ups(nullmodem, seconds):
    cable = Cable(nullmodem)
    fds = [open_end(cable.a), open_end(cable.b)]
    os.write(fds[0], b"w")
    read_exactly(fds[1], 1, 5)
    time.sleep(0.2)

    def switches():
        with open(f"/proc/{cable.process.pid}/status") as f:
            return sum(int(line.split()[1]) for line in f if line.startswith("voluntary_ctxt_switches"))

    before = switches()
    time.sleep(seconds)
    woke = switches() - before
    for fd in fds:
        os.close(fd)
    cable.close()
    return woke


def socat_idle_cpu(socat, seconds):
    """socat joining two ptys, both ends open and idle -> % of a core."""
    folder = tempfile.mkdtemp(prefix="socat-bench-")
    a, b = os.path.join(folder, "a"), os.path.join(folder, "b")
    process = subprocess.Popen([socat, f"pty,raw,echo=0,link={a}", f"pty,raw,echo=0,link={b}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = time.monotonic() + 5
    while not (os.path.exists(a) and os.path.exists(b)) and time.monotonic() < end:
        time.sleep(0.01)
    fds = [open_end(a), open_end(b)]
    time.sleep(0.5)
    with open(f"/proc/{process.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    before = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    time.sleep(seconds)
    with open(f"/proc/{process.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    used = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK") - before
    for fd in fds:
        os.close(fd)
    process.terminate()
    process.wait(timeout=5)
    shutil.rmtree(folder, ignore_errors=True)
    return used / seconds * 100


def idle_cpu(nullmodem, open_ends):
    cable = Cable(nullmodem)
    fds = [open_end(path) for path in [cable.a, cable.b][:open_ends]]
    time.sleep(0.5)
    before = cable.cpu_seconds()
    time.sleep(5)
    used = cable.cpu_seconds() - before
    for fd in fds:
        os.close(fd)
    cable.close()
    return used / 5 * 100


def busy_cpu(nullmodem):
    cable = Cable(nullmodem)
    a, b = open_end(cable.a), open_end(cable.b)
    os.set_blocking(a, False)
    before = cable.cpu_seconds()
    end = time.monotonic() + 5
    while time.monotonic() < end:
        try:
            os.write(a, b"y" * 4096)
        except BlockingIOError:
            pass
        read_exactly(b, 1 << 20, 0.05)
    used = cable.cpu_seconds() - before
    os.close(a), os.close(b), cable.close()
    return used / 5 * 100


def fast_mib_per_s(nullmodem):
    cable = Cable(nullmodem, fast=True)
    a, b = open_end(cable.a), open_end(cable.b)
    os.set_blocking(a, False)
    total, sent, got = 4 << 20, 0, 0
    chunk = b"z" * 65536
    start = time.monotonic()
    while got < total:
        if time.monotonic() > start + 60:
            raise RuntimeError(f"--fast: {got} of {total} bytes came in 60 s")
        if sent < total:
            try:
                sent += os.write(a, chunk[: total - sent])
            except BlockingIOError:
                pass
        got += len(read_exactly(b, 1, 1))
        got += len(read_exactly(b, 1 << 20, 0)) if got < total else 0
    seconds = time.monotonic() - start
    os.close(a), os.close(b), cable.close()
    return total / seconds / (1 << 20)


def main():
    args = arguments(__doc__, verbose=False).parse_args()
    spaced = 2000
    if args.quick:
        args.runs, spaced = 1, 300
    nullmodem = binary(args, "nullmodem")
    if not nullmodem:
        print(f"nullmodem.py: nullmodem is not built in {args.build_dir}; build it first", file=sys.stderr)
        return 2

    missed = []

    def report(name, value, unit, good, target):
        if not good:
            missed.append(f"{name} ({value:.2f} {unit}; {target})".replace(" ;", ";"))
        print(f"  {name:<34} {value:10.2f} {unit:<8} {'ok' if good else 'MISSED'} ({target})", flush=True)

    def median_of(fn, *fn_args):
        return statistics.median(fn(*fn_args) for _ in range(args.runs))

    load = os.getloadavg()
    print(f"nullmodem, median of {args.runs} runs; load {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")
    for label, speed, baud, two in [("9600 8N1", termios.B9600, 9600, False),
                                    ("2400 8N2", termios.B2400, 2400, True),
                                    ("115200 8N1", termios.B115200, 115200, False)]:
        results = [pace(nullmodem, speed, baud, two) for _ in range(args.runs)]
        measured = statistics.median(r[0] for r in results)
        rate = results[0][1]
        off = (measured - rate) / rate
        report(f"pace {label} (of {rate:.1f})", measured, "bytes/s", abs(off) <= PACE_TOLERANCE,
               f"{off * 100:+.2f}%, within ±{PACE_TOLERANCE * 100:.0f}%")
    character_ms = 1000 * 10 / 9600
    both = [(latency_ms(nullmodem), latency_ms(nullmodem, True)) for _ in range(args.runs)]
    latency, unpaced = statistics.median(x for x, _ in both), statistics.median(y for _, y in both)
    added = statistics.median(x - y for x, y in both)
    report("latency, idle line", latency, "ms", True, "figure only")
    report("latency, idle line, --fast", unpaced, "ms", True, "figure only: two ptys and two wake-ups")
    report("latency, the pace's part", added, "ms", abs(added - character_ms) <= 0.2,
           f"one character, {character_ms:.3f} ms +-0.2 ms")
    results = [spacing(nullmodem, spaced) for _ in range(args.runs)]
    p1, p50, p99, within, drift = (statistics.median(r[i] for r in results) for i in range(5))
    report("gap between bytes, p50", p50, "ms", abs(p50 - character_ms) <= 0.2, f"{character_ms:.3f} ms +-0.2 ms")
    report("gap between bytes, p1", p1, "ms", True, "figure only")
    report("gap between bytes, p99", p99, "ms", True, "figure only")
    report("gaps within 0.2 ms", within, "%", True, "figure only (the reader's wake-ups count too)")
    report(f"drift after {spaced} bytes", drift, "ms", abs(drift) <= 0.2, "none: +-0.2 ms")
    woke = median_of(wake_ups, nullmodem, 5)
    report("wake-ups in 5 s, ends open, idle", woke, "", woke == 0, "0")
    for ends, label in [(0, "both ends closed"), (1, "one end open"), (2, "both ends open")]:
        value = median_of(idle_cpu, nullmodem, ends)
        report(f"idle CPU, {label}", value, "%", value < IDLE_CPU_LIMIT, f"< {IDLE_CPU_LIMIT}%")
    if shutil.which("socat"):
        report("socat pty to pty, idle CPU", median_of(socat_idle_cpu, shutil.which("socat"), 5), "%", True,
               "figure only")
    report("busy CPU, full 9600 line", median_of(busy_cpu, nullmodem), "%", True, "figure only")
    report("--fast throughput", median_of(fast_mib_per_s, nullmodem), "MiB/s", True, "figure only")
    return say_missed(missed)


if __name__ == "__main__":
    run_script(main, "nullmodem.py")
