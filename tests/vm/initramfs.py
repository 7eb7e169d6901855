"""A tiny initramfs for the guests: a static busybox, the given static programs, and an init.

The archive is cpio "newc", written here so no cpio tool is needed. The init mounts /proc, /sys
and /dev, then runs a console on COM2 (/dev/ttyS1): a session of its own with ttyS1 as its
controlling terminal, no echo, that prints a ready line and runs each line it reads. COM1
(/dev/ttyS0) is left alone for the programs; the kernel's messages go to COM3 (/dev/ttyS2).
"""

import struct
import sys
from pathlib import Path

READY = "comlink-guest-ready"

INIT = """#!/bin/busybox sh
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# Not a process group leader here, so setsid makes the session without a fork; opening ttyS1
# from the new session's leader makes it the controlling terminal, which /dev/tty then names.
(exec setsid sh -c 'exec sh /console.sh <>/dev/ttyS1 >&0 2>&0') &
wait
echo "console ended"
while true; do sleep 1000; done
"""

CONSOLE = f"""stty -echo
echo {READY}
while IFS= read -r line; do eval "$line"; done
"""


def _is_static(path):
    """True if the ELF file asks for no program interpreter (no dynamic loader)."""
    data = Path(path).read_bytes()
    if data[:4] != b"\x7fELF" or data[4] != 2:  # 64-bit only
        return False
    phoff, = struct.unpack_from("<Q", data, 0x20)
    phentsize, phnum = struct.unpack_from("<HH", data, 0x36)
    for i in range(phnum):
        p_type, = struct.unpack_from("<I", data, phoff + i * phentsize)
        if p_type == 3:  # PT_INTERP
            return False
    return True


def _entry(ino, name, mode, data=b"", rdev=(0, 0)):
    name_bytes = name.encode() + b"\0"
    fields = [ino, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name_bytes), 0]
    header = b"070701" + b"".join(b"%08X" % f for f in fields)
    out = header + name_bytes
    out += b"\0" * (-len(out) % 4)
    out += data
    out += b"\0" * (-len(out) % 4)
    return out


def build(target, busybox, programs):
    """Writes the archive to target. programs maps a name in /bin to the static file to copy."""
    for path in [busybox, *programs.values()]:
        if not _is_static(path):
            raise ValueError(f"{path} is not a statically linked 64-bit program")
    entries = [(".", 0o040755, b"", (0, 0))]
    for d in ["bin", "dev", "proc", "sys", "tmp"]:
        entries.append((d, 0o040755, b"", (0, 0)))
    entries.append(("dev/console", 0o020600, b"", (5, 1)))
    entries.append(("bin/busybox", 0o100755, Path(busybox).read_bytes(), (0, 0)))
    for name, path in programs.items():
        entries.append((f"bin/{name}", 0o100755, Path(path).read_bytes(), (0, 0)))
    entries.append(("init", 0o100755, INIT.encode(), (0, 0)))
    entries.append(("console.sh", 0o100644, CONSOLE.encode(), (0, 0)))
    blob = b"".join(_entry(i + 1, n, m, d, r) for i, (n, m, d, r) in enumerate(entries))
    blob += _entry(0, "TRAILER!!!", 0)
    Path(target).write_bytes(blob)
    return len(blob)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: initramfs.py OUT BUSYBOX [NAME=PROGRAM ...]")
    progs = dict(arg.split("=", 1) for arg in sys.argv[3:])
    print(build(sys.argv[1], sys.argv[2], progs))
