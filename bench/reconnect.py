#!/usr/bin/env python3
"""A port that goes away and comes back: comrecv and comsend against tio on the same script.

The cable is stopped under a running program and started again on the same names. Each figure is
the median over --runs runs; a count is over all runs.

  wake-ups      times the program woke in 3 s while its port was away (voluntary and involuntary
                context switches, /proc/PID/status), and the CPU it used meanwhile
  first byte    from the cable's return (its names are there again) until the first byte sent
                from the far end reaches the program's screen; the far end sends one every 1 ms,
                and bytes sent to an end nobody has open are lost, as on a real line
  banner        a device (a pty behind a by-id-style link) that comes back holding a line its far
                end sent as it came back: shown on the program's screen, or flushed away as the
                program opened the port (runs in which it was shown, of all)
  typed         keys typed while the port was away (3 a run, then Enter): how many reached the
                far end once the port was back (of all typed)
  attempts      comrecv on socket:// to the script's own listener, which closes the connection,
                then takes each new one and closes it at once: the connections in 10 s and when

tio runs as `tio --mute -b 9600 LINE`, which waits for a device that goes away by default.

Usage: bench/reconnect.py [BUILD_DIR] [--runs N] [--quick]   (BUILD_DIR defaults to ./build)
Exit status 0 once measured (the figures are printed, with what was missed), 2 if it could not measure.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402
from common import Pty, launch, med, print_table, reap, run_script  # noqa: E402


class NamedCable:
    """nullmodem on two names that stay, started and stopped again; the far end as a program opens it."""

    def __init__(self, nullmodem, folder):
        self.nullmodem = nullmodem
        self.a = os.path.join(folder, "a")
        self.b = os.path.join(folder, "b")
        self.process = None

    def start(self, a=None, b=None):
        self.process = subprocess.Popen([self.nullmodem, "--fast", a or self.a, b or self.b],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        common.launched.add(self.process.pid)
        for _ in range(2):
            if not self.process.stdout.readline():
                raise RuntimeError("nullmodem did not start: " + self.process.stderr.read().decode())
        return time.monotonic()

    def stop(self):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=5)
            common.launched.discard(self.process.pid)
            self.process = None


def switches(pid):
    total = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(("voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:")):
                total += int(line.split()[1])
    return total


def wait_until(condition, timeout, what):
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            raise RuntimeError(f"{what} did not happen within {timeout} s")
        time.sleep(0.0005)


def start_program(name, build, tio, line, console):
    if name == "tio":
        return launch(common.peer_argv("tio", tio, line), console)
    env = dict(os.environ, COMLINK_COM1=line)
    return launch([os.path.join(build, "receiver" if name == "comrecv" else "sender", name)], console, env=env)


def quit_program(name, pid, console):
    os.write(console.master, common.PEER_QUIT["tio"] if name == "tio" else b"\x1b")
    reap(pid)


def away_and_back(name, build, tio, nullmodem, folder):
    """The receiving side: wake-ups while away, the first byte after the return, the banner."""
    cable = NamedCable(nullmodem, folder)
    console = Pty()
    cable.start()
    pid = start_program("comrecv" if name == "comlink" else name, build, tio, cable.b, console)
    try:
        common.wait_ready(pid, console, cable.b)
        cable.stop()
        wait_until(lambda: not common.holds_open(pid, cable.b), 5, "the program letting go of the lost port")
        time.sleep(0.5)
        before, cpu_before = switches(pid), common.cpu_seconds(pid)
        time.sleep(3)
        woke, cpu = switches(pid) - before, common.cpu_seconds(pid) - cpu_before
        console.drain()

        returned = cable.start()
        far = common.open_end(cable.a)
        seen = b""
        first = None
        while first is None and time.monotonic() - returned < 5:
            os.write(far, b"p")
            time.sleep(0.001)
            seen += console.drain()
            if b"p" in seen:
                first = time.monotonic() - returned
        os.close(far)

        quit_program(name, pid, console)
        return {"woke": woke, "cpu": cpu, "first": first, "banner": banner_kept(name, build, tio, folder)}
    finally:
        cable.stop()
        console.close()


def banner_kept(name, build, tio, folder):
    """A device (a pty behind a link) that comes back holding a banner its far end sent as it came
    back: shown, or flushed away by the program as it opened the port."""
    link = os.path.join(folder, "ttyUSB0")
    console = Pty()
    first = Pty(raw=True)
    os.symlink(first.path, link)
    pid = start_program("comrecv" if name == "comlink" else name, build, tio, link, console)
    second = None
    try:
        common.wait_ready(pid, console, link)
        os.unlink(link)
        first.close()
        wait_until(lambda: not common.holds_open(pid, first.path), 5, "the program letting go of the lost port")
        console.drain()
        second = Pty(raw=True)
        os.write(second.master, b"BANNER")
        os.symlink(second.path, link)
        end = time.monotonic() + 3
        shown = b""
        while b"BANNER" not in shown and time.monotonic() < end:
            time.sleep(0.01)
            shown += console.drain()
        quit_program(name, pid, console)
        return b"BANNER" in shown
    finally:
        if os.path.islink(link):
            os.unlink(link)
        for pty in (first, second, console):
            if pty is not None:
                pty.close()
def typed_while_away(name, build, tio, nullmodem, folder):
    """The sending side: keys typed while the port is away, and what reaches the far end."""
    cable = NamedCable(nullmodem, folder)
    console = Pty()
    cable.start()
    pid = start_program("comsend" if name == "comlink" else name, build, tio, cable.a, console)
    try:
        common.wait_ready(pid, console, cable.a)
        cable.stop()
        wait_until(lambda: not common.holds_open(pid, cable.a), 5, "the program letting go of the lost port")
        os.write(console.master, b"xyz\r")
        time.sleep(0.5)
        # Back under other names, the far end open first, then the program's name leads there.
        a2, b2 = cable.a + "2", cable.b + "2"
        cable.start(a2, b2)
        far = common.open_end(b2)
        os.symlink(os.path.basename(b2), cable.b)
        os.symlink(os.path.basename(a2), cable.a)
        got = b""
        end = time.monotonic() + 3
        while time.monotonic() < end and len(got) < 5:
            time.sleep(0.01)
            try:
                got += os.read(far, 64)
            except BlockingIOError:
                pass
        os.close(far)
        quit_program(name, pid, console)
        return {"typed": 3, "arrived": sum(got.count(c) for c in (b"x", b"y", b"z"))}
    finally:
        cable.stop()
        for path in (cable.a, cable.b):
            if os.path.islink(path):
                os.unlink(path)
        console.close()


def network_attempts(build, seconds=10):
    """comrecv on socket:// to a listener of the script's: the first connection held, then closed;
    each new one taken and closed at once (a server turning the client away) -> how many came in
    `seconds`, and their times from the loss."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    port = listener.getsockname()[1]
    console = Pty()
    env = dict(os.environ, COMLINK_COM1=f"socket://127.0.0.1:{port}")
    pid = launch([os.path.join(build, "receiver", "comrecv")], console, env=env)
    try:
        listener.settimeout(5)
        first, _ = listener.accept()
        time.sleep(0.5)
        lost = time.monotonic()
        first.close()
        times = []
        while time.monotonic() - lost < seconds:
            listener.settimeout(max(0.01, seconds - (time.monotonic() - lost)))
            try:
                again, _ = listener.accept()
            except socket.timeout:
                break
            times.append(time.monotonic() - lost)
            again.close()
        quit_program("comlink", pid, console)
        return times
    finally:
        listener.close()
        console.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="one run: only that it runs and measures")
    args = parser.parse_args()
    if args.quick:
        args.runs = 1
    nullmodem = os.path.join(args.build_dir, "nullmodem", "nullmodem")
    for program in (nullmodem, os.path.join(args.build_dir, "receiver", "comrecv")):
        if not os.access(program, os.X_OK):
            print(f"no {program}; build it first", file=sys.stderr)
            return 2
    peers = common.find_peers(("tio",))
    names = ["comlink"] + (["tio"] if "tio" in peers else [])
    print(f"a port away and back, {args.runs} run(s); {common.machine()}")
    if "tio" in peers:
        print(f"tio: {common.version_of(peers['tio'])}")
    results = {n: {"rx": [], "tx": []} for n in names}
    folder = tempfile.mkdtemp(prefix="comlink-bench-reconnect-")
    try:
        for _ in range(args.runs):
            for n in names:
                results[n]["rx"].append(away_and_back(n, args.build_dir, peers.get("tio"), nullmodem, folder))
                results[n]["tx"].append(typed_while_away(n, args.build_dir, peers.get("tio"), nullmodem, folder))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    rows = []
    missed = []
    for n in names:
        rx, tx = results[n]["rx"], results[n]["tx"]
        firsts = [r["first"] for r in rx if r["first"] is not None]
        woke = med([r["woke"] for r in rx]) / 3
        row = [
            "comrecv / comsend" if n == "comlink" else "tio",
            f"{woke:.1f}/s",
            f"{med([r['cpu'] for r in rx]) / 3 * 100:.2f}%",
            f"{med(firsts) * 1000:.0f} ms" if firsts else "never",
            f"{sum(r['banner'] for r in rx)} of {len(rx)}",
            f"{sum(t['arrived'] for t in tx)} of {sum(t['typed'] for t in tx)}",
        ]
        rows.append(row)
        if n == "comlink" and (woke > 0.5 or sum(r["banner"] for r in rx) < len(rx)
                               or sum(t["arrived"] for t in tx) < sum(t["typed"] for t in tx)):
            missed.append("comlink: a wake-up while waiting, a banner or a typed key lost")
    print_table(["program", "wake-ups away", "CPU away", "return to first byte", "banner shown", "keys typed away"],
                rows)
    attempts = network_attempts(args.build_dir, 4 if args.quick else 10)
    print(f"comrecv over socket://, a server turning it away: {len(attempts)} connections in "
          f"{4 if args.quick else 10} s after the loss, at " + ", ".join(f"{t:.2f}" for t in attempts) + " s")
    print(f"end; {common.load_now()}")
    for m in missed:
        print(f"MISSED: {m}")
    return 0


if __name__ == "__main__":
    run_script(main, "reconnect.py")
