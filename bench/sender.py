#!/usr/bin/env python3
"""What comsend costs for each key and each byte, against picocom, tio and cat in the same runs.

Each program gets a console pty of its own as its controlling terminal and its line on another
pty (COMLINK_COM1 for comsend, the device argument for picocom and tio, standard output for cat),
or on an end of the paced nullmodem cable for the piped run. picocom and tio run with local echo
on, as comsend echoes; cat echoes nothing. Each figure is the median over --runs runs; a ratio is
comsend's figure over the best peer's (picocom or tio) and over cat's, taken in each run.

  latency       one key into the console's pty until it is read off the line's pty (key to
                line) and off the console's pty (key to echo), the programs in turn, 2 ms apart
  960 keys/s    keys at 960 a second for 10 s, all four programs side by side: CPU in % of a core
  calls a key   system calls per key (strace -c attached while keys are typed at 200 a second)
  memory        peak RSS (VmHWM) and proportional set size (Pss, smaps_rollup) after the keys
  piped         a file of 10 s worth at 9600 8N1 as standard input (comsend < file), the line an
                end of the paced cable, read at its other end: bytes/s, and the sender's CPU

Usage: bench/sender.py [BUILD_DIR] [--runs N] [--quick]   (BUILD_DIR defaults to ./build)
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
from common import (PEER_QUIT, Cable, Figures, Pty, SyscallCount, arguments, binary, compare, med,  # noqa: E402
                    cpu_seconds, find_peers, in_turn, kill_all, launch, load_now, machine, memory_kib, open_end,
                    pct, peer_argv, reap, run_script, say_missed, time_write, version_of, wait_ready)

ESC = b"\x1b"
KEY_RATE = 960
GAP_S = 0.002
STARTS = 20  # starts of each program a run, in turn; the run's figure is their median
HALF_RATE = KEY_RATE // 2  # keys far enough apart that each finds the byte before gone from the line
KEYS = b"abcdefghijklmnopqrstuvwxyz0123456789"


class Sender:
    """One program that sends what is typed at its console (or piped in) to its line."""

    def __init__(self, name, binary, line_path=None, stdin_path=None, echo=True, ready=True, ptys=None):
        self.name = name
        self.piped = stdin_path is not None
        self.console = ptys[0] if ptys else Pty(raw=(name == "cat"))
        self.line = None
        if line_path is None:
            self.line = ptys[1] if ptys else Pty(raw=True)
            line_path = self.line.path
        env = dict(os.environ)
        env.pop("COMLINK_TRACE", None)
        env.setdefault("TERM", "xterm")
        stdout_path = None
        if name == "comsend":
            env["COMLINK_COM1"] = line_path
            argv = [binary]
        elif name == "cat":
            argv = [binary]
            stdout_path = line_path
        else:
            argv = peer_argv(name, binary, line_path, echo=echo)
        self.pid = launch(argv, self.console, stdin_path=stdin_path, stdout_path=stdout_path, env=env)
        if not self.piped and ready:
            wait_ready(self.pid, self.console, line_path)
        self.echoes = name != "cat" and echo

    def end(self):
        """Ends the program as a user would -> (exit status, CPU seconds it used in all)."""
        if self.name == "comsend" and not self.piped:
            os.write(self.console.master, ESC)
        elif self.name in PEER_QUIT and not self.piped:
            os.write(self.console.master, PEER_QUIT[self.name])
        elif self.name != "comsend":
            os.kill(self.pid, signal.SIGTERM)
        end = time.monotonic() + 5
        while time.monotonic() < end and os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
            self.console.drain()
            time.sleep(0.005)
        ended = reap(self.pid, timeout=0)
        self.console.close()
        if self.line:
            self.line.close()
        return ended


def start_all(programs, **kw):
    return [Sender(name, binary, **kw) for name, binary in programs]


def measure_startup(programs, starts):
    """Each program started starts times, in turn -> {name: [ms from the launch until a key typed
    into its console from the start is on its line]}."""
    return common_startup(programs, starts, lambda n, b, ptys: Sender(n, b, ready=False, ptys=ptys), 0, 1)


def measure_latency(programs, samples):
    """-> {name: (key-to-line µs list, key-to-echo µs list)}, the programs in turn; picocom also
    without its echo, as "picocom, no echo"."""
    senders = start_all(programs)
    senders += [Sender(n, b, echo=False) for n, b in programs if n == "picocom"]

    def one(s, i):
        key = KEYS[i % len(KEYS):i % len(KEYS) + 1]
        got = time_write(s.console.master, key, [s.line.master] + ([s.console.master] if s.echoes else []),
                         who=s.name)
        for data in (d for _, d in got.values()):
            if key not in data:
                raise RuntimeError(f"{s.name}: sent {key!r}, got {data!r}")
        return got[s.line.master][0], got[s.console.master][0] if s.echoes else None

    try:
        figures = in_turn(senders, samples, one, gap_s=GAP_S)
    finally:
        for s in senders:
            s.end()
    return {s.name + ("" if s.echoes or s.name == "cat" else ", no echo"):
            ([line for line, _ in f], [echo for _, echo in f if echo is not None]) for s, f in zip(senders, figures)}


def type_keys(senders, count, rate):
    """count keys at rate a second into every console, reading lines and echoes meanwhile ->
    bytes that reached each line."""
    on_line = {s.name: 0 for s in senders}
    start = time.perf_counter()
    for i in range(count):
        left = start + i / rate - time.perf_counter()
        if left > 0:
            time.sleep(left)
        key = KEYS[i % len(KEYS):i % len(KEYS) + 1]
        for s in senders:
            os.write(s.console.master, key)
        if i % 8 == 7:
            for s in senders:
                on_line[s.name] += len(s.line.drain())
                s.console.drain()
    end = time.monotonic() + 2
    while time.monotonic() < end and any(on_line[s.name] < count for s in senders):
        time.sleep(0.01)
        for s in senders:
            on_line[s.name] += len(s.line.drain())
            s.console.drain()
    return on_line


def measure_keys(programs, seconds, rate=KEY_RATE):
    """rate keys a second for all side by side -> {name: (CPU %, peak RSS KiB, Pss KiB, keys lost)}."""
    senders = start_all(programs)
    count = int(rate * seconds)
    try:
        before = {s.name: cpu_seconds(s.pid) for s in senders}
        start = time.perf_counter()
        on_line = type_keys(senders, count, rate)
        elapsed = time.perf_counter() - start
        out = {}
        for s in senders:
            hwm, pss = memory_kib(s.pid)
            out[s.name] = (100 * (cpu_seconds(s.pid) - before[s.name]) / elapsed, hwm, pss,
                           max(0, count - on_line[s.name]))
        return out
    finally:
        for s in senders:
            s.end()


def measure_calls(programs, keys, workdir):
    """-> {name: system calls per key, or None without strace}."""
    out = {}
    for name, binary in programs:
        s = Sender(name, binary)
        try:
            count = SyscallCount(s.pid, workdir)
            type_keys([s], keys, 200)
            calls = count.stop()
            out[name] = calls / keys if calls is not None else None
        finally:
            s.end()
    return out


def piped_text(size):
    """Printable text and LFs only: no CR (which comsend sends with an added LF), no ESC, and none
    of the peers' command keys."""
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"line %05d: the quick brown fox jumps over the lazy dog\n" % n
        n += 1
    return bytes(out[:size])


def measure_piped(programs, nullmodem, seconds, workdir):
    """Each program with a file as standard input and an end of a paced cable as its line, all
    side by side -> {name: (bytes/s at the far end, CPU %, CPU µs a byte, what arrived)}."""
    data = piped_text(int(KEY_RATE * seconds))
    path = os.path.join(workdir, "piped.txt")
    with open(path, "wb") as f:
        f.write(data)
    cables, readers, senders, pipes = [], [], [], []
    try:
        for name, binary in programs:
            cable = Cable(nullmodem)
            cables.append(cable)
            readers.append(open_end(cable.b))
        for (name, binary), cable in zip(programs, cables):
            if name == "picocom":
                # picocom throws away what the line has not sent yet when its input ends, so it
                # reads a pipe that stays open until everything has arrived.
                held_open = os.pipe()
                os.write(held_open[1], data)
                pipes.append(held_open)
                senders.append(Sender(name, binary, line_path=cable.a, stdin_path=f"/proc/self/fd/{held_open[0]}"))
            else:
                senders.append(Sender(name, binary, line_path=cable.a, stdin_path=path))
        got = {s.name: bytearray() for s in senders}
        first, last = {}, {}
        end = time.monotonic() + seconds * 3 + 10
        while time.monotonic() < end and any(len(got[s.name]) < len(data) for s in senders):
            ready = select.select(readers, [], [], 0.5)[0]
            now = time.perf_counter()
            for s, fd in zip(senders, readers):
                if fd in ready:
                    chunk = os.read(fd, 65536)
                    got[s.name] += chunk
                    if chunk and s.name not in first:
                        first[s.name] = (now, len(got[s.name]))  # the clock starts once these are in
                    last[s.name] = now
        for held_open in pipes:
            os.close(held_open[1])
        out = {}
        for s in senders:
            _, cpu = s.end()
            start, before = first.get(s.name, (0, 0))
            n, span = len(got[s.name]), last.get(s.name, 0) - start
            rate = (n - before) / span if span > 0 else 0.0
            out[s.name] = (rate, 100 * cpu / span if span else 0.0, 1e6 * cpu / len(data), compare(bytes(got[s.name]), data)[1])
        senders.clear()
        return out
    finally:
        for fd in readers + [fd for held_open in pipes for fd in held_open]:
            try:
                os.close(fd)
            except OSError:
                pass
        for s in senders:
            s.end()
        for cable in cables:
            cable.close()


def main():
    args = arguments(__doc__.split("\n")[0], program="comsend", samples=1000).parse_args()
    seconds, call_keys, starts = 10.0, 1000, STARTS
    if args.quick:
        args.runs, args.samples, seconds, call_keys, starts = 1, 100, 2.0, 200, 3
    comsend, nullmodem = binary(args, "comsend"), binary(args, "nullmodem")
    if not comsend or not nullmodem:
        print(f"sender.py: comsend or nullmodem is not built in {args.build_dir}; build it first "
              f"(cmake --build {args.build_dir}) or pass --comsend", file=sys.stderr)
        return 2
    cat = shutil.which("cat")
    peers = find_peers()
    programs = [("comsend", comsend)] + list(peers.items()) + [("cat", cat)]
    names = [n for n, _ in programs]
    print(f"machine: {machine()}")
    print("programs: " + "; ".join(f"{n} {p}" + (f" ({version_of(p)})" if n in peers else "") for n, p in programs))

    runs = []
    workdir = tempfile.mkdtemp(prefix="comsend-bench-")
    try:
        for run in range(1, args.runs + 1):
            r = {}
            for n, v in measure_startup(programs, starts).items():
                r[("startup", n)] = med(v)
            lat = measure_latency(programs, args.samples)
            if "picocom, no echo" in lat:
                r[("line50_quiet", "picocom")] = pct(lat["picocom, no echo"][0], 50)
                r[("line50_quiet", "comsend")] = pct(lat["comsend"][0], 50)
            for n in names:
                r[("line50", n)] = pct(lat[n][0], 50)
                r[("line99", n)] = pct(lat[n][0], 99)
                if lat[n][1]:
                    r[("echo50", n)] = pct(lat[n][1], 50)
                    r[("echo99", n)] = pct(lat[n][1], 99)
            for n, (cpu, hwm, pss, lost) in measure_keys(programs, seconds).items():
                r[("cpu", n)], r[("hwm", n)], r[("pss", n)], r[("lost", n)] = cpu, hwm / 1024, pss / 1024, lost
                r[("key_us", n)] = 1e4 * cpu / KEY_RATE
            for n, (cpu, _, _, _) in measure_keys(programs, seconds, HALF_RATE).items():
                r[("cpu_half", n)], r[("key_us_half", n)] = cpu, 1e4 * cpu / HALF_RATE
            for n, calls in measure_calls(programs, call_keys, workdir).items():
                if calls is not None:
                    r[("calls", n)] = calls
            for n, (rate, cpu, per_byte, verdict) in measure_piped(programs, nullmodem, seconds, workdir).items():
                r[("rate", n)], r[("pcpu", n)], r[("pbyte", n)] = rate, cpu, per_byte
                r[("verdict", n)] = verdict
            runs.append(r)
            if args.verbose:
                print(f"run {run}: " + ", ".join(f"{k[0]}/{k[1]}={v:.4g}" for k, v in r.items() if k[0] != "verdict"))
            else:
                print(f"run {run} of {args.runs} done ({load_now()})", file=sys.stderr)
    finally:
        kill_all()
        shutil.rmtree(workdir, ignore_errors=True)

    figures = Figures(runs, "comsend", names, peers)
    row, m = figures.row, figures.median
    row("start-up to first key on the line", "startup", "{:.2f} ms", "<= picocom",
        check=lambda xp, xc, v: "picocom" not in peers or v <= m("startup", "picocom"))
    row("key to line p50", "line50", "{:.1f} us", "<= picocom",
        check=lambda xp, xc, v: "picocom" not in peers or v <= m("line50", "picocom"))
    row("key to line p99", "line99", "{:.1f} us")
    row("key to echo p50", "echo50", "{:.1f} us")
    row("key to echo p99", "echo99", "{:.1f} us")
    row("960 keys/s, CPU", "cpu", "{:.2f} %", "<= best peer", check=lambda xp, xc, v: xp is None or xp <= 1.0)
    row("960 keys/s, CPU a key", "key_us", "{:.2f} us")
    row(f"{HALF_RATE} keys/s, CPU", "cpu_half", "{:.2f} %")
    row(f"{HALF_RATE} keys/s, CPU a key", "key_us_half", "{:.2f} us")
    row("system calls a key", "calls", "{:.2f}", "<= best peer", check=lambda xp, xc, v: xp is None or xp <= 1.0)
    row("piped through the cable", "rate", "{:.1f} B/s", "960 B/s +-1 %", best="max",
        check=lambda xp, xc, v: v is not None and abs(v - 960) <= 9.6)
    row("piped, CPU", "pcpu", "{:.3f} %", "<= 1.1x cat", check=lambda xp, xc, v: xc is not None and xc <= 1.1)
    row("piped, CPU a byte", "pbyte", "{:.2f} us")
    row("peak RSS (VmHWM)", "hwm", "{:.2f} MB", "<= picocom",
        check=lambda xp, xc, v: "picocom" not in peers or v <= m("hwm", "picocom"))
    row("Pss", "pss", "{:.2f} MB", "<= 1.5x picocom",
        check=lambda xp, xc, v: "picocom" not in peers or v <= 1.5 * m("pss", "picocom"))
    quiet = [r[("line50", "comsend")] / r[("line50_quiet", "picocom")] for r in runs if ("line50_quiet", "picocom") in r]
    if quiet:
        figures.line(["key to line p50 / picocom's without echo", f"{med(quiet):.3g}x"] + [""] * (len(names) + 1)
                     + ["<= 1.1x"], med(quiet) <= 1.1, f"key to line p50 {med(quiet):.3g}x picocom's without echo")
    lost = max(r.get(("lost", "comsend"), 0) for r in runs)
    figures.print()
    pace = [(r[("key_us", "comsend")] - r[("key_us_half", "comsend")]) / r[("key_us", "comsend")] for r in runs]
    print(f"\ncomsend at {KEY_RATE} keys/s: {m('key_us', 'comsend'):.2f} us of CPU a key; at {HALF_RATE} keys/s, where "
          f"no key waits for the one before to leave the line, {m('key_us_half', 'comsend'):.2f} us: the pace's "
          f"sleep (one timed wait a key) takes {100 * med(pace):.0f} % of the cost at {KEY_RATE} keys/s")
    if quiet:
        print(f"picocom without echo, key to line p50: {m('line50_quiet', 'picocom'):.1f} us")
    print(f"\nmedians over {args.runs} run(s), {args.samples} latency samples a program a run; ratios: comsend "
          f"over the best of {', '.join(peers) or 'no peer'} and over cat, in each run, median of the runs; "
          f"MB = 2^20 bytes; {load_now()} at the end")
    missed = figures.missed
    if lost:
        print(f"LOST: comsend lost {lost} keys at 960 keys/s")
        missed.append(f"no key lost at 960 keys/s ({lost} lost)")
    for run, r in enumerate(runs, 1):
        for n in names:
            if r[("verdict", n)] != "intact":
                print(f"LOST: run {run}, {n} piped through the cable: {r[('verdict', n)]}")
                if n == "comsend":
                    missed.append(f"piped through the cable intact (run {run}: {r[('verdict', n)]})")
    return say_missed(missed)


if __name__ == "__main__":
    run_script(main, "sender.py")
