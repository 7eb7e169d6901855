#!/usr/bin/env python3
"""How slow a PC may be for COMRECV.COM to keep up with 9600 baud, measured in DOSBox.

For each DOSBox speed (cycles=fixed N: instructions per emulated millisecond), a burst of 2048
bytes at the line's pace goes into COM1 while COMRECV.COM > OUT.TXT runs; ESC, pressed into
DOSBox's window once DOSBox has taken the whole burst, ends it; the bytes in OUT.TXT are counted.
The same runs with the bare loop of bench/dos/bare_receiver.S (the same service calls with
nothing around them) show what our DOS layer itself costs, and with the bare loop asking the BIOS
for keys (int 16h) in place of DOS (int 21h 0Bh), what DOS's keyboard test costs in DOSBox. DOSBox's COM1 overruns as a real
8250 does (rxdelay:0): a byte that arrives before the last one was read replaces it.

Needs the DOS build (build/dos/COMRECV.COM, or --programs DIR), dosbox, Xvfb, xdotool and clang.

    bench/dos_receiver.py [--programs DIR] [--cycles 200,300,...]
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BURST = bytes(b for b in (1 + i % 255 for i in range(2100)) if b != 0x0A)[:2048]
BYTE_TIME = 10 / 9600  # 8N1: ten bits a byte


def build_bare(work, name, *defines):
    """The bare loop as a .COM file, with clang and ld."""
    obj, com = os.path.join(work, name + ".o"), os.path.join(work, name + ".COM")
    subprocess.run(["clang", "-m16", *defines, "-c", os.path.join(HERE, "dos", "bare_receiver.S"), "-o", obj],
                   check=True)
    subprocess.run(["ld", "-m", "elf_i386", "-Ttext", "0x100", "--oformat", "binary", "-e", "start", "-o", com, obj],
                   check=True)
    return com


def unread_by(port, peer):
    """Bytes DOSBox (the socket at local port `peer`, connected to `port`) has not read yet."""
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            f = line.split()
            if int(f[1].split(":")[1], 16) == peer and int(f[2].split(":")[1], 16) == port:
                return int(f[4].split(":")[1], 16)
    return 0


def run(program, cycles, work, display):
    """Bytes that arrived of the burst, running `program` (a .COM file) at `cycles`."""
    drive = tempfile.mkdtemp(dir=work)
    shutil.copy(program, os.path.join(drive, "RECV.COM"))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    conf = os.path.join(drive, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(f"[sdl]\nautolock=false\n[cpu]\ncycles=fixed {cycles}\n[mixer]\nnosound=true\n"
                f"[speaker]\npcspeaker=false\n[serial]\n"
                f"serial1=nullmodem server:127.0.0.1 port:{port} transparent:1 rxdelay:0\n"
                f"[autoexec]\nmount c {drive}\nc:\nECHO ready > READY.TXT\nRECV.COM > OUT.TXT\n"
                f"ECHO ended > STATUS.TXT\n")
    env = dict(os.environ, HOME=drive, SDL_AUDIODRIVER="dummy", DISPLAY=display)
    log = open(os.path.join(work, "dosbox.log"), "ab")
    box = subprocess.Popen(["dosbox", "-conf", conf, "-noconsole"], env=env, stdout=log, stderr=log)
    try:
        listener.settimeout(15)
        line, _ = listener.accept()
        peer = line.getpeername()[1]
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "DOSBox"], env=env, capture_output=True,
                                text=True, timeout=15).stdout.split()[0]
        while not os.path.exists(os.path.join(drive, "READY.TXT")):
            time.sleep(0.01)
        time.sleep(0.5)  # the shell loads the program in well under this, at any speed here
        start = time.monotonic()
        for i, b in enumerate(BURST):
            time.sleep(max(0.0, start + i * BYTE_TIME - time.monotonic()))
            line.send(bytes([b]))
        while unread_by(port, peer) != 0:
            time.sleep(0.005)
        time.sleep(0.1)  # the last byte's way through the emulated UART
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], env=env, check=True)
        status = os.path.join(drive, "STATUS.TXT")
        deadline = time.monotonic() + 30
        while not os.path.exists(status) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(os.path.join(drive, "OUT.TXT"), "rb") as f:
            return len(f.read())
    finally:
        box.terminate()
        box.wait(10)
        log.close()
        listener.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--programs", default=os.path.join(ROOT, "build", "dos"))
    parser.add_argument("--cycles", default="100,200,300,400,500,600,650,700,750,1000,3000")
    args = parser.parse_args()
    comrecv = os.path.join(args.programs, "COMRECV.COM")
    if not os.path.exists(comrecv):
        sys.exit(f"dos_receiver: no {comrecv}; build it first (cmake --build --preset default)")
    with tempfile.TemporaryDirectory(prefix="comlink-dos-bench-") as work:
        print(f"dos_receiver: DOSBox's output in {work}/dosbox.log while it runs", file=sys.stderr)
        bare = build_bare(work, "BARE")
        bare_bios = build_bare(work, "BAREBIOS", "-DBIOS_KEYBOARD")
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", "800x600x24"],
                                pass_fds=[write], stderr=subprocess.DEVNULL)
        os.close(write)
        display = ":" + os.read(read, 100).decode().strip()
        try:
            print(f"bytes of {len(BURST)} that arrived, at 9600 baud")
            print(f"{'cycles':>7} {'COMRECV.COM':>12} {'bare loop':>10} {'bare, BIOS keys':>16}")
            for cycles in (int(c) for c in args.cycles.split(",")):
                counts = [run(program, cycles, work, display) for program in (comrecv, bare, bare_bios)]
                print(f"{cycles:>7} {counts[0]:>12} {counts[1]:>10} {counts[2]:>16}", flush=True)
        finally:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
