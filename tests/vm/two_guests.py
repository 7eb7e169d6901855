#!/usr/bin/env python3
"""Two PCs in virtual machines, COM1 joined to COM1: comsend in guest A types to comrecv in guest B.

Each guest is a QEMU PC under plain emulation (TCG) with the kernel's own 8250 driver on its
emulated 16550A UARTs, booted from a Debian kernel and a tiny initramfs (busybox and the static
programs). Every serial port of a guest is a socket of this script:
  COM1 (ttyS0)  the line: whatever one guest sends, the script passes to the other and records
  COM2 (ttyS1)  the guest's console, where a shell runs the commands and the programs' keyboard
                and screen are
  COM3 (ttyS2)  the kernel's messages, to a log file in the work folder
The programs run with no COMLINK_COM1 and so open /dev/ttyS0, as on a PC.

The scenario: comrecv > /tmp/received on B; comsend on A; "Hi", Enter, the up arrow and ESC typed
on A; ESC on B. Checked: the bytes on the line, the bytes in B's file, both exit statuses, the
port settings each guest's ttyS0 keeps, the driver's own byte counts, and that comsend waited on
the driver's transmitter-empty report, not on the output-queue fallback (--empty-source queue
expects the fallback instead, for a build without the Linux serial ioctls).

Exit status 0 passed, 1 failed, 77 skipped (no QEMU that runs, no static busybox, no kernel).
"""

import argparse
import ctypes
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, str(Path(__file__).resolve().parent))
import guest_kernel  # noqa: E402
import initramfs  # noqa: E402

SKIPPED = 77
BOOT_LIMIT = 60.0    # a guest reaches its shell in about 3 s; this only catches a hang
STEP_LIMIT = 20.0    # any one step in a booted guest
WHOLE_LIMIT = 105.0  # below the CTest time-out, so the script reports and cleans up itself

ESC = b"\x1b"
UP_ARROW = b"\x1b[A"
CLEAR_SCREEN = b"\x1b[H\x1b[2J"
# "Hi" and Enter go out with an LF added after the CR, the arrow as 00 and its scan code 48h,
# ESC last; comrecv writes each byte as it came except LF, written as CR LF.
LINE_EXPECTED = bytes([0x48, 0x69, 0x0D, 0x0A, 0x00, 0x48, 0x1B])
FILE_EXPECTED = bytes([0x48, 0x69, 0x0D, 0x0D, 0x0A, 0x00, 0x48, 0x1B])
# What `stty -a` must show for a port set to 9600 baud, 8N1, raw, modem lines ignored.
PORT_FLAGS = ["cs8", "-parenb", "-cstopb", "cread", "clocal", "-crtscts",
              "-icanon", "-isig", "-iexten", "-echo", "-opost", "-icrnl", "-inlcr", "-igncr",
              "-ixon", "-istrip"]
EMPTY_SOURCES = {"driver": "the driver (TIOCSERGETLSR)",
                 "queue": "the character time and the output queue (TIOCOUTQ)"}
TRACE = re.compile(rb"(comsend|comrecv): COM1 \(([^)\r\n]*)\): transmitter-empty from ([^\r\n]*)\r")


class Failed(Exception):
    pass


class Skipped(Exception):
    pass


def hexbytes(data):
    return " ".join(f"{b:02X}" for b in data) or "(none)"


def die_with_parent():
    """In the QEMU child: SIGKILL it should this script die without cleaning up."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
    except (OSError, AttributeError):
        pass


class Guest:
    def __init__(self, name, socket_dir, work):
        self.name = name
        self.work = work
        self.listeners = {}
        for port in ("com1", "com2"):
            path = os.path.join(socket_dir, f"{name}-{port}")
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.bind(path)
            s.listen(1)
            self.listeners[port] = (s, path)
        self.line = None       # connected COM1 socket
        self.console = None    # connected COM2 socket
        self.screen = b""      # all the console has shown
        self.seen = 0          # how far expect() has read the screen
        self.commands = 0
        self.proc = None
        self.started = None
        self.booted = None
        self.qemu_log = work / f"guest-{name}-qemu.log"
        self.kernel_log = work / f"guest-{name}-kernel.log"

    def start(self, qemu, kernel, initrd):
        argv = [qemu, "-accel", "tcg", "-machine", "pc", "-m", "128", "-smp", "1",
                "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
                "-kernel", str(kernel), "-initrd", str(initrd),
                "-append", "console=ttyS2 panic=-1",
                "-chardev", f"socket,id=com1,path={self.listeners['com1'][1]}",
                "-chardev", f"socket,id=com2,path={self.listeners['com2'][1]}",
                "-serial", "chardev:com1", "-serial", "chardev:com2",
                "-serial", f"file:{self.kernel_log}"]
        self.started = time.monotonic()
        with open(self.qemu_log, "wb") as log:
            self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                         preexec_fn=die_with_parent)

    def accept(self, deadline):
        """QEMU connects to both sockets as it starts."""
        for port in ("com1", "com2"):
            listener = self.listeners[port][0]
            while True:
                self.check_alive()
                ready, _, _ = select.select([listener], [], [], 0.1)
                if ready:
                    conn, _ = listener.accept()
                    conn.setblocking(False)
                    if port == "com1":
                        self.line = conn
                    else:
                        self.console = conn
                    break
                if time.monotonic() > deadline:
                    raise Failed(f"guest {self.name}: QEMU did not connect its {port.upper()}")

    def check_alive(self):
        if self.proc is not None and self.proc.poll() is not None:
            raise Failed(f"guest {self.name}: QEMU ended with status {self.proc.returncode}:\n"
                         + tail(self.qemu_log) + tail(self.kernel_log))

    def stop(self):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        for s in (self.line, self.console, *(l for l, _ in self.listeners.values())):
            if s is not None:
                s.close()


def tail(path, lines=15):
    try:
        text = Path(path).read_text(errors="replace").splitlines()
    except OSError:
        return ""
    return f"--- last lines of {Path(path).name}:\n" + "\n".join(text[-lines:]) + "\n"


class Rig:
    """The two guests and the line between them, driven from one loop."""

    def __init__(self, a, b):
        self.a, self.b = a, b
        self.sent = {"a": b"", "b": b""}  # what each guest put on its COM1

    def pump(self, timeout):
        for g in (self.a, self.b):
            g.check_alive()
        socks = [s for g in (self.a, self.b) for s in (g.line, g.console) if s is not None]
        ready, _, _ = select.select(socks, [], [], timeout)
        for s in ready:
            try:
                data = s.recv(4096)
            except BlockingIOError:
                continue
            if not data:
                continue  # QEMU is going away; check_alive reports it
            for g, peer in ((self.a, self.b), (self.b, self.a)):
                if s is g.line:
                    self.sent[g.name] += data
                    peer.line.setblocking(True)
                    peer.line.sendall(data)
                    peer.line.setblocking(False)
                elif s is g.console:
                    g.screen += data

    def wait_until(self, done, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            result = done()
            if result:
                return result
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failed(f"timed out after {timeout:.0f} s waiting for {what}")
            self.pump(min(left, 0.05))

    def expect(self, g, pattern, timeout, what):
        regex = re.compile(pattern)

        def found():
            m = regex.search(g.screen, g.seen)
            if m:
                g.seen = m.end()
            return m
        try:
            return self.wait_until(found, timeout, f"guest {g.name}: {what}")
        except Failed as e:
            raise Failed(f"{e}\n--- guest {g.name}'s console since the last match:\n"
                         f"{g.screen[g.seen:][-600:]!r}") from None

    def type(self, g, data):
        g.console.setblocking(True)
        g.console.sendall(data)
        g.console.setblocking(False)

    def start_command(self, g, command):
        """Runs command in g's console shell; the status is echoed after it with a marker."""
        g.commands += 1
        self.type(g, f'{command}; echo "<<{g.commands}:$?>>"\n'.encode())
        return g.commands

    def finish_command(self, g, number, timeout=STEP_LIMIT):
        """(what the command wrote, its exit status)."""
        start = g.seen
        m = self.expect(g, rb"<<%d:(\d+)>>" % number, timeout, f"the end of command {number}")
        return g.screen[start:m.start()], int(m.group(1))

    def run(self, g, command):
        out, status = self.finish_command(g, self.start_command(g, command))
        if status != 0:
            raise Failed(f"guest {g.name}: `{command}` ended with status {status}: {out!r}")
        return out.decode(errors="replace")

    def pause(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(min(0.05, end - time.monotonic()))


def find_busybox():
    for candidate in (shutil.which("busybox"), "/bin/busybox", "/usr/bin/busybox"):
        if candidate and os.path.isfile(candidate):
            return candidate
    return None


def qemu_usable():
    qemu = shutil.which("qemu-system-x86_64")
    if qemu is None:
        raise Skipped("qemu-system-x86_64 is not installed (Debian package qemu-system-x86)")
    try:
        accels = subprocess.run([qemu, "-accel", "help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True, timeout=30)
    except (OSError, subprocess.SubprocessError) as e:
        raise Skipped(f"qemu-system-x86_64 does not run here: {e}")
    if accels.returncode != 0 or not re.search(r"^tcg$", accels.stdout, re.M):
        raise Skipped(f"qemu-system-x86_64 does not run here or lacks TCG: {accels.stdout.strip()[-300:]}")
    return qemu


def check_port(rig, g, results):
    """The settings ttyS0 keeps after the program, and what the driver counted on it."""
    settings = rig.run(g, "stty -F /dev/ttyS0 -a")
    words = set(re.split(r"[\s;]+", settings))
    missing = [f for f in PORT_FLAGS if f not in words]
    if not re.search(r"speed 9600 baud", settings) or missing:
        raise Failed(f"guest {g.name}: ttyS0 is not 9600 8N1 raw (missing {missing or 'speed 9600'}):\n{settings}")
    counts = rig.run(g, "grep '^0:' /proc/tty/driver/serial").strip()
    uart = re.search(r"uart:(\S+)", counts)
    tx = re.search(r"\btx:(\d+)", counts)
    rx = re.search(r"\brx:(\d+)", counts)
    if not (uart and tx and rx):
        raise Failed(f"guest {g.name}: unexpected /proc/tty/driver/serial line: {counts}")
    results[g.name] = (uart.group(1), int(tx.group(1)), int(rx.group(1)), counts)
    print(f"guest {g.name} ttyS0 after the run: 9600 baud, {' '.join(PORT_FLAGS)}")
    print(f"guest {g.name} driver: {counts}")


def scenario(rig, a, b, empty_source):
    sources = {}

    def trace(g, program):
        m = rig.expect(g, TRACE, STEP_LIMIT, f"{program}'s transmitter-empty trace")
        if m.group(1).decode() != program or m.group(2) != b"/dev/ttyS0":
            raise Failed(f"guest {g.name}: unexpected trace {m.group(0)!r}")
        sources[g.name] = m.group(3).decode()
        print(f"guest {g.name}: {m.group(0).decode()}")

    for g in (a, b):  # the programs' screen is /dev/tty: the console must be the controlling terminal
        terminal = rig.run(g, "tty && : < /dev/tty && echo ${COMLINK_COM1-unset}").split()
        if terminal != ["/dev/ttyS1", "unset"]:
            raise Failed(f"guest {g.name}: console is {terminal}, not /dev/ttyS1 as controlling terminal "
                         "with COMLINK_COM1 unset")

    # The receiver first: bytes sent before its port is open would be lost, as on a real line.
    recv = rig.start_command(b, "COMLINK_TRACE=1 comrecv > /tmp/received")
    trace(b, "comrecv")  # comrecv clears its screen first, then opens and sets the port
    rig.pause(0.2)

    send = rig.start_command(a, "COMLINK_TRACE=1 comsend")
    trace(a, "comsend")
    rig.expect(a, re.escape(CLEAR_SCREEN), STEP_LIMIT, "comsend's clear screen (its keyboard is raw from here)")

    def line_holds(count):
        return lambda: len(rig.sent["a"]) >= count

    rig.type(a, b"Hi\r")
    rig.wait_until(line_holds(4), STEP_LIMIT, "H i CR LF on the line from A")
    rig.type(a, UP_ARROW)  # one write, so the sequence arrives whole
    rig.wait_until(line_holds(6), STEP_LIMIT, "the arrow key on the line from A")
    rig.pause(0.1)
    rig.type(a, ESC)  # alone: after the console's wait for the rest of a sequence, the ESC key
    rig.wait_until(line_holds(7), STEP_LIMIT, "ESC on the line from A")
    _, send_status = rig.finish_command(a, send)
    print(f"comsend on A ended with status {send_status}")

    rig.pause(2.0)  # the last bytes reach comrecv through B's UART and driver
    rig.type(b, ESC)
    _, recv_status = rig.finish_command(b, recv)
    print(f"comrecv on B ended with status {recv_status}")

    print(f"line A->B: {hexbytes(rig.sent['a'])}")
    print(f"line B->A: {hexbytes(rig.sent['b'])}")
    dump = rig.run(b, "od -An -tx1 /tmp/received")
    received = bytes.fromhex(" ".join(re.findall(r"\b[0-9a-f]{2}\b", dump)))
    print(f"B's /tmp/received: {hexbytes(received)}")

    counts = {}
    check_port(rig, a, counts)
    check_port(rig, b, counts)

    problems = []
    if send_status != 0:
        problems.append(f"comsend ended with status {send_status}")
    if recv_status != 0:
        problems.append(f"comrecv ended with status {recv_status}")
    if rig.sent["a"] != LINE_EXPECTED:
        problems.append(f"line A->B is {hexbytes(rig.sent['a'])}, expected {hexbytes(LINE_EXPECTED)}")
    if rig.sent["b"]:
        problems.append(f"B sent {hexbytes(rig.sent['b'])} on the line; comrecv sends nothing")
    if received != FILE_EXPECTED:
        problems.append(f"B's file holds {hexbytes(received)}, expected {hexbytes(FILE_EXPECTED)}")
    for name, (uart, tx, rx, _) in counts.items():
        if uart != "16550A":
            problems.append(f"guest {name}'s ttyS0 is a {uart}, not the 16550A")
    if counts["a"][1] != len(LINE_EXPECTED) or counts["b"][2] != len(LINE_EXPECTED):
        problems.append(f"the drivers counted tx:{counts['a'][1]} on A and rx:{counts['b'][2]} on B, "
                        f"expected {len(LINE_EXPECTED)} each")
    print(f"transmitter-empty source: comsend on A: {sources['a']}; comrecv on B: {sources['b']}")
    if sources["a"] != EMPTY_SOURCES[empty_source]:
        problems.append(f"comsend waited on {sources['a']}, not on {EMPTY_SOURCES[empty_source]}")
    if problems:
        raise Failed("\n".join(problems))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--comsend", required=True, help="statically linked comsend")
    parser.add_argument("--comrecv", required=True, help="statically linked comrecv")
    parser.add_argument("--empty-source", choices=sorted(EMPTY_SOURCES), default="driver",
                        help="where comsend must learn that the transmitter is empty")
    parser.add_argument("--work", required=True, help="folder for the initramfs and the guests' logs")
    args = parser.parse_args()
    began = time.monotonic()
    work = Path(args.work)
    work.mkdir(parents=True, exist_ok=True)

    try:
        qemu = qemu_usable()
        busybox = find_busybox()
        if busybox is None or not initramfs._is_static(busybox):
            raise Skipped("no statically linked busybox (Debian package busybox-static)")
        try:
            kernel = guest_kernel.kernel(log=print)
        except guest_kernel.Unavailable as e:
            raise Skipped(f"no guest kernel: {e}")
    except Skipped as e:
        print(f"SKIPPED: {e}")
        return SKIPPED

    initrd = work / "initramfs.cpio"
    size = initramfs.build(initrd, busybox, {"comsend": args.comsend, "comrecv": args.comrecv})
    print(f"kernel {kernel}; initramfs {size} bytes")

    socket_dir = tempfile.mkdtemp(prefix="comlink-vm-")  # short: socket paths are limited to 108 bytes
    guests = []

    def on_signal(signo, _frame):
        raise SystemExit(128 + signo)  # through the finally below, so the guests are stopped
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGHUP, on_signal)
    try:
        a = Guest("a", socket_dir, work)
        b = Guest("b", socket_dir, work)
        guests = [a, b]
        for g in guests:
            g.start(qemu, kernel, initrd)
        deadline = time.monotonic() + BOOT_LIMIT
        for g in guests:
            g.accept(deadline)
        rig = Rig(a, b)
        for g in guests:
            rig.expect(g, re.escape(initramfs.READY.encode()), max(1.0, deadline - time.monotonic()),
                       "the console shell after boot")
            g.booted = time.monotonic()
        print(f"boot to shell: guest a {a.booted - a.started:.1f} s, guest b {b.booted - b.started:.1f} s "
              "(both at once)")
        scenario_began = time.monotonic()
        scenario(rig, a, b, args.empty_source)
        if time.monotonic() - began > WHOLE_LIMIT:
            raise Failed(f"the whole run took {time.monotonic() - began:.0f} s")
        print(f"scenario {time.monotonic() - scenario_began:.1f} s; whole test {time.monotonic() - began:.1f} s")
        print("PASSED")
        return 0
    except Failed as e:
        print(f"FAILED: {e}")
        for g in guests:
            if g.booted is None:
                print(tail(g.kernel_log, 8), end="")
        return 1
    finally:
        for g in guests:
            g.stop()
            (work / f"guest-{g.name}-console.txt").write_bytes(g.screen)
            g.close()
        shutil.rmtree(socket_dir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
