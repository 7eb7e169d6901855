#!/usr/bin/env python3
"""How slow a PC may be for COMRECV.COM to keep up with 9600 baud, measured in DOSBox.

For each DOSBox speed (cycles=fixed N: instructions per emulated millisecond), a sustained stream
of 16 KiB of text (lines of 64 bytes, four times COMRECV.COM's ring, so that no buffer can hide a
loop slower than the line) goes into COM1 at the line's pace while the program runs with its keys
from the keyboard; ESC, pressed into DOSBox's window once DOSBox has taken the whole stream and the
program has had time to write out what it holds, ends it. Bytes that arrived are counted:

- COMRECV.COM > OUT.TXT: the bytes in OUT.TXT that are the stream's (its LF written as CR LF);
- COMRECV.COM on the screen: the stream less the bytes it says it lost at its end ("N bytes lost",
  read from the screen), the screen's last line checked against the stream's;
- the bare loop of bench/dos/bare_receiver.S (the same service calls with nothing around them:
  the BIOS's int 14h, keys from the BIOS, int 16h, as COMRECV.COM takes them from the console,
  or DOS's, int 21h 0Bh), storing in memory, and with each byte also written to the screen as it
  comes: what it stored.

DOSBox's COM1 overruns as a real 8250 does (rxdelay:0): a byte that arrives before the last one
was read replaces it. The slowest speed at which each keeps up is searched for in --cycles.

Needs the DOS build (build/dos/COMRECV.COM, or --programs DIR), dosbox, Xvfb, xdotool, clang, nasm.

    bench/dos_receiver.py [--programs DIR] [--cycles 100,150,...] [--jobs 3]
"""

import argparse
import concurrent.futures
import difflib
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
LINES = 256
STREAM = b"".join(b"%05d " % i + bytes(65 + (i + j) % 26 for j in range(57)) + b"\n" for i in range(LINES))
BYTE_TIME = 10 / 9600  # 8N1: ten bits a byte
DRAIN = 8.0  # seconds after the stream before ESC: a ring of 4 KiB takes 4.3 s at the line's pace

# What the screen is read with after the program has ended: the 25 rows of 80 characters at
# B800:0000, each followed by CR LF, to standard output.
SCREEN_DUMP = """
org 100h
        push ds
        mov ax, 0B800h
        mov ds, ax
        xor si, si
        mov di, rows
        mov cx, 25
row:    push cx
        mov cx, 80
column: lodsw
        mov [cs:di], al
        inc di
        loop column
        mov word [cs:di], 0A0Dh
        add di, 2
        pop cx
        loop row
        pop ds
        mov ah, 40h
        mov bx, 1
        mov cx, 25*82
        mov dx, rows
        int 21h
        mov ax, 4C00h
        int 21h
rows:
"""


def build_bare(work, name, *defines):
    """The bare loop as a .COM file, with clang and ld."""
    obj, com = os.path.join(work, name + ".o"), os.path.join(work, name + ".COM")
    subprocess.run(["clang", "-m16", *defines, "-c", os.path.join(HERE, "dos", "bare_receiver.S"), "-o", obj],
                   check=True)
    subprocess.run(["ld", "-m", "elf_i386", "-Ttext", "0x100", "--oformat", "binary", "-e", "start", "-o", com, obj],
                   check=True)
    return com


def build_screen_dump(work):
    source, com = os.path.join(work, "screen.asm"), os.path.join(work, "SCREEN.COM")
    with open(source, "w") as f:
        f.write(SCREEN_DUMP)
    subprocess.run(["nasm", "-f", "bin", "-o", com, source], check=True)
    return com


def unread_by(port, peer):
    """Bytes DOSBox (the socket at local port `peer`, connected to `port`) has not read yet."""
    with open("/proc/net/tcp") as table:
        for line in table.readlines()[1:]:
            f = line.split()
            if int(f[1].split(":")[1], 16) == peer and int(f[2].split(":")[1], 16) == port:
                return int(f[4].split(":")[1], 16)
    return 0


def arrived_in_file(out):
    """Bytes of the stream in what was written (COMRECV.COM writes LF as CR LF), in order."""
    got = out.replace(b"\r\n", b"\n")
    if got == STREAM:
        return len(STREAM)
    matcher = difflib.SequenceMatcher(None, STREAM, got, autojunk=False)
    return sum(block.size for block in matcher.get_matching_blocks())


def run(program, cycles, work, screen_dump, on_screen):
    """Bytes that arrived of the stream, running `program` (a .COM file) at `cycles`."""
    drive = tempfile.mkdtemp(dir=work)
    shutil.copy(program, os.path.join(drive, "RECV.COM"))
    shutil.copy(screen_dump, os.path.join(drive, "SCREEN.COM"))
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    conf = os.path.join(drive, "dosbox.conf")
    command = "RECV.COM" if on_screen else "RECV.COM > OUT.TXT"
    with open(conf, "w") as f:
        f.write(f"[sdl]\nautolock=false\n[cpu]\ncycles=fixed {cycles}\n[mixer]\nnosound=true\n"
                f"[speaker]\npcspeaker=false\n[serial]\n"
                f"serial1=nullmodem server:127.0.0.1 port:{port} transparent:1 rxdelay:0\n"
                f"[autoexec]\nmount c {drive}\nc:\nECHO ready > READY.TXT\n{command}\n"
                f"SCREEN.COM > SCREEN.TXT\n")
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "800x600x24"],
                            pass_fds=[write_end], stderr=subprocess.DEVNULL)
    os.close(write_end)
    display = ":" + os.read(read_end, 100).decode().strip()
    os.close(read_end)
    env = dict(os.environ, HOME=drive, SDL_AUDIODRIVER="dummy", DISPLAY=display)
    log = open(os.path.join(drive, "dosbox.log"), "ab")
    box = subprocess.Popen(["dosbox", "-conf", conf, "-noconsole"], env=env, stdout=log, stderr=log)
    try:
        listener.settimeout(60)
        line, _ = listener.accept()
        peer = line.getpeername()[1]
        window = subprocess.run(["xdotool", "search", "--sync", "--name", "DOSBox"], env=env, capture_output=True,
                                text=True, timeout=60).stdout.split()[0]
        while not os.path.exists(os.path.join(drive, "READY.TXT")):
            time.sleep(0.01)
        time.sleep(1.0)  # the shell loads the program in well under this, at any speed here
        start = time.monotonic()
        for i, b in enumerate(STREAM):
            time.sleep(max(0.0, start + i * BYTE_TIME - time.monotonic()))
            line.send(bytes([b]))
        while unread_by(port, peer) != 0:
            time.sleep(0.005)
        time.sleep(DRAIN)  # the last bytes' way through the emulated UART, and the ring written out
        subprocess.run(["xdotool", "key", "--window", window, "Escape"], env=env, check=True)
        screen = os.path.join(drive, "SCREEN.TXT")
        deadline = time.monotonic() + 30
        while not os.path.exists(screen) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        if not on_screen:
            with open(os.path.join(drive, "OUT.TXT"), "rb") as f:
                return arrived_in_file(f.read())
        with open(screen, "rb") as f:
            rows = f.read().decode("cp437").splitlines()
        lost = 0
        for row in rows:
            said = re.search(r": (\d+) bytes? lost", row)
            if said:
                lost += int(said.group(1))
        last = STREAM.splitlines()[-1].decode()
        if lost == 0 and not any(row.rstrip() == last for row in rows):
            return None  # the stream's end never reached the screen, and no loss was said
        return len(STREAM) - lost
    finally:
        box.terminate()
        box.wait(10)
        xvfb.terminate()
        xvfb.wait()
        log.close()
        listener.close()


def run_retried(program, cycles, work, screen_dump, on_screen):
    """run(), once more if DOSBox did not come up (a loaded machine): the figure is the run's."""
    for attempt in range(3):
        try:
            return run(program, cycles, work, screen_dump, on_screen)
        except (OSError, subprocess.SubprocessError, IndexError):
            if attempt == 2:
                raise
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--programs", default=os.path.join(ROOT, "build", "dos"))
    parser.add_argument("--cycles", default="100,125,150,200,250,300,400,500,700")
    parser.add_argument("--jobs", type=int, default=3, help="DOSBoxes at once (each takes one line in real time)")
    parser.add_argument("--only", default="", help="the columns to measure, by their numbers from 1 (1,3)")
    args = parser.parse_args()
    comrecv = os.path.join(args.programs, "COMRECV.COM")
    if not os.path.exists(comrecv):
        sys.exit(f"dos_receiver: no {comrecv}; build it first (cmake --build --preset default)")
    with tempfile.TemporaryDirectory(prefix="comlink-dos-bench-") as work:
        dump = build_screen_dump(work)
        kinds = [
            ("COMRECV.COM > OUT.TXT", comrecv, False),
            ("COMRECV.COM, screen", comrecv, True),
            ("bare, BIOS keys", build_bare(work, "BAREBIOS", "-DBIOS_KEYBOARD"), False),
            ("bare, BIOS keys, screen", build_bare(work, "BARESCR", "-DBIOS_KEYBOARD", "-DSCREEN"), False),
            ("bare, DOS keys", build_bare(work, "BARE"), False),
        ]
        if args.only:
            kinds = [kinds[int(n) - 1] for n in args.only.split(",")]
        cycles = [int(c) for c in args.cycles.split(",")]
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            runs = {(c, k): pool.submit(run_retried, kind[1], c, work, dump, kind[2]) for c in cycles for k, kind in
                    enumerate(kinds)}
            print(f"bytes of {len(STREAM)} that arrived, at 9600 baud, keys from the keyboard")
            print("| cycles | " + " | ".join(kind[0] for kind in kinds) + " |")
            print("|---:|" + "---:|" * len(kinds))
            for c in cycles:
                counts = [runs[(c, k)].result() for k in range(len(kinds))]
                print(f"| {c} | " + " | ".join("-" if n is None else str(n) for n in counts) + " |", flush=True)


if __name__ == "__main__":
    main()
