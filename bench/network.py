#!/usr/bin/env python3
"""COM1 over the network: comrecv through ser2net (RFC 2217 on 127.0.0.1) beside comrecv on the
local cable, in the same run.

Both read what the script writes into one end of the paced nullmodem cable: on the cable, comrecv
has the other end as COMLINK_COM1; through ser2net, ser2net serves that end (telnet(rfc2217), its
default chardelay) and comrecv has COMLINK_COM1=rfc2217://127.0.0.1:PORT. No real serial port is
opened, and nothing listens beyond 127.0.0.1.

  latency     one byte into the cable until it is read off comrecv's console pty, 5 ms apart,
              the two set-ups in turn; p50 and p99
  line rate   960 bytes/s (9600 baud 8N1) for 10 s into the cable, comrecv's output a file: the
              CPU of comrecv (and of ser2net, which the network adds), and the bytes compared

ser2net's chardelay (on by default) holds each byte from its device up to two character times (at
least 1 ms) to send bytes together; --no-chardelay measures it switched off.

Usage: bench/network.py [BUILD_DIR] [--samples N] [--seconds S] [--no-chardelay] [--quick]
       (BUILD_DIR defaults to ./build)
Exit status 0 when it measured (bytes lost are printed at the end, as a target missed), 2 when it
could not measure (no binary, no ser2net, a program that did not start).
"""

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import (Cable, Pty, arguments, binary, compare, cpu_seconds, holds_open, in_turn, kill_all,  # noqa: E402
                    launch, load_now, machine, med, open_end, pct, print_table, proc_state, reap, run_script,
                    say_missed, time_write)

SER2NET = "/usr/sbin/ser2net"
LINE_RATE = 960  # bytes/s at 9600 baud, 10 bits a character
GAP_S = 0.005
ESC = b"\x1b"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[3] == "0A" and int(fields[1].rsplit(":", 1)[1], 16) == port:
                        return True
        except OSError:
            pass
    return False


class Ser2net:
    """ser2net serving one end of the cable on 127.0.0.1, with a configuration of its own."""

    def __init__(self, device, folder, chardelay):
        self.port = free_port()
        config = os.path.join(folder, "ser2net.yaml")
        with open(config, "w") as f:
            f.write("connection: &com\n"
                    f"  accepter: telnet(rfc2217),tcp,127.0.0.1,{self.port}\n"
                    f"  connector: serialdev,{os.path.realpath(device)},9600n81,local\n"
                    "  options:\n    mdns: false\n"
                    f"    chardelay: {'true' if chardelay else 'false'}\n")
        self.log = open(os.path.join(folder, "ser2net.log"), "w")
        self.process = subprocess.Popen([SER2NET, "-n", "-u", "-P", os.path.join(folder, "pid"), "-c", config],
                                        stdout=self.log, stderr=self.log)
        end = time.monotonic() + 5
        while not listening(self.port):
            if time.monotonic() > end or self.process.poll() is not None:
                raise RuntimeError("ser2net did not listen")
            time.sleep(0.01)

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=5)
        self.log.close()


class Setup:
    """comrecv reading the far end of a cable, directly or through ser2net."""

    def __init__(self, name, comrecv, nullmodem, folder, chardelay, stdout_path=None):
        self.name = name
        self.cable = Cable(nullmodem)
        self.server = Ser2net(self.cable.b, folder, chardelay) if name == "ser2net" else None
        self.console = Pty()
        env = dict(os.environ)
        env.pop("COMLINK_TRACE", None)
        env.setdefault("TERM", "xterm")
        env["COMLINK_COM1"] = f"rfc2217://127.0.0.1:{self.server.port}" if self.server else self.cable.b
        self.stdout_path = stdout_path
        self.pid = launch([comrecv], self.console, stdout_path=stdout_path, env=env)
        self.line = open_end(self.cable.a)
        self.wait_ready()

    def wait_ready(self, timeout=5.0):
        """Until comrecv sleeps in its loop with its line open (through ser2net: ser2net has it)."""
        holder = self.server.process.pid if self.server else self.pid
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.console.drain()
            if holds_open(holder, self.cable.b) and proc_state(self.pid) == "S":
                time.sleep(0.1)
                self.console.drain()
                return
            time.sleep(0.002)
        raise RuntimeError(f"{self.name}: comrecv did not start")

    def cpu(self):
        """-> (comrecv's CPU seconds so far, ser2net's or 0)."""
        return cpu_seconds(self.pid), cpu_seconds(self.server.process.pid) if self.server else 0.0

    def close(self):
        os.write(self.console.master, ESC)
        end = time.monotonic() + 3
        while time.monotonic() < end and os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
            self.console.drain()
            time.sleep(0.005)
        code, _ = reap(self.pid, timeout=0)
        os.close(self.line)
        self.console.close()
        if self.server:
            self.server.close()
        self.cable.close()
        return code


def measure_latency(setups, samples):
    """A byte into the cable until comrecv has written it to its console, each set-up in turn ->
    {name: µs list}."""
    def one(setup, i):
        return time_write(setup.line, bytes([0x20 + i % 95]), [setup.console.master], timeout=2.0,
                          who=setup.name)[setup.console.master][0]

    figures = in_turn(setups, samples, one, warm=20, gap_s=GAP_S)
    return {s.name: f for s, f in zip(setups, figures)}


def line_data(size):
    out = bytearray()
    n = 0
    while len(out) < size:
        out += b"line %05d: the quick brown fox jumps over the lazy dog\r\n" % n
        if n % 16 == 15:
            out += bytes(range(256))
        n += 1
    return bytes(out[:size])


def measure_line_rate(setups, seconds):
    """960 bytes/s into both cables side by side -> {name: (comrecv %, ser2net %, verdict)}."""
    data = line_data(int(LINE_RATE * seconds))
    before = {s.name: s.cpu() for s in setups}
    start = time.monotonic()
    chunk = LINE_RATE // 100  # every 10 ms
    for i in range(0, len(data), chunk):
        for s in setups:
            os.write(s.line, data[i:i + chunk])
        delay = start + (i + chunk) / LINE_RATE - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    elapsed = time.monotonic() - start
    time.sleep(0.5)  # the cable's pace and ser2net's delay
    results = {}
    for s in setups:
        own, server = s.cpu()
        results[s.name] = [100 * (own - before[s.name][0]) / elapsed, 100 * (server - before[s.name][1]) / elapsed]
    return data, results


def main():
    parser = arguments(__doc__, samples=300, runs=None, verbose=False)
    parser.add_argument("--seconds", type=float, default=10.0, help="seconds of traffic at the line rate (default 10)")
    parser.add_argument("--no-chardelay", action="store_true", help="ser2net with chardelay: false")
    args = parser.parse_args()
    if args.quick:
        args.samples, args.seconds = 30, 2.0
    comrecv, nullmodem = binary(args, "comrecv"), binary(args, "nullmodem")
    for path in (comrecv, nullmodem, SER2NET):
        if not path or not os.access(path, os.X_OK):
            print(f"network.py: {path or 'comrecv or nullmodem'} is missing (build first in {args.build_dir}; "
                  "ser2net: apt-get install ser2net)", file=sys.stderr)
            return 2
    print(machine())
    folder = tempfile.mkdtemp(prefix="comlink-bench-network-")
    setups = []
    try:
        chardelay = not args.no_chardelay
        setups = [Setup(n, comrecv, nullmodem, folder, chardelay) for n in ("cable", "ser2net")]
        times = measure_latency(setups, args.samples)
        for s in setups:
            s.close()
        setups = [Setup(n, comrecv, nullmodem, folder, chardelay, os.path.join(folder, n + ".out"))
                  for n in ("cable", "ser2net")]
        data, rates = measure_line_rate(setups, args.seconds)
        codes = {s.name: s.close() for s in setups}
        setups = []
        lost = []
        rows = []
        want = data.replace(b"\n", b"\r\n")
        for name in ("cable", "ser2net"):
            with open(os.path.join(folder, name + ".out"), "rb") as f:
                got = f.read()
            verdict = compare(got, want)[1]
            if got != want or codes[name] != 0:
                lost.append(f"every byte, status 0 ({name}: {verdict}, status {codes[name]})")
            t = times[name]
            rows.append([name, f"{med(t):.0f} µs", f"{pct(t, 99):.0f} µs", f"{rates[name][0]:.2f} %",
                         f"{rates[name][1]:.2f} %" if name == "ser2net" else "", verdict])
        c, s = times["cable"], times["ser2net"]
        rows.append(["ser2net/cable", f"{med(s) / med(c):.2f}x", f"{pct(s, 99) / pct(c, 99):.2f}x",
                     f"{rates['ser2net'][0] / rates['cable'][0]:.2f}x" if rates["cable"][0] else "", "", ""])
        print(f"{args.samples} latency samples, {args.seconds:g} s at {LINE_RATE} B/s, ser2net's chardelay "
              f"{'on' if chardelay else 'off'}; {load_now()}")
        print_table(["set-up", "latency p50", "latency p99", "comrecv CPU", "ser2net CPU", "bytes"], rows)
        return say_missed(lost)
    except RuntimeError as e:
        print(f"network.py: {e}", file=sys.stderr)
        return 2
    finally:
        for s in setups:
            try:
                s.close()
            except OSError:
                pass
        kill_all()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    run_script(main, "network.py")
