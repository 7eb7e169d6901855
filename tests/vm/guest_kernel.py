"""The guests' Linux kernel: the image from the Debian kernel package of this machine's release.

The package is fetched with apt-get download and only its kernel image is unpacked; nothing is
installed. The image is kept decompressed (an ELF vmlinux that QEMU starts through its PVH entry),
which boots seconds sooner under emulation than the compressed bzImage. Everything is cached in
$COMLINK_VM_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/comlink-vm, one folder per package, and
fetched only when missing.

Run alone, it prints the path of the kernel to boot (fetching it first if need be).
"""

import fcntl
import lzma
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path


class Unavailable(Exception):
    """The kernel can't be had on this machine (no apt, no network, no package)."""


def cache_dir():
    explicit = os.environ.get("COMLINK_VM_CACHE")
    if explicit:
        return Path(explicit)
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return Path(base) / "comlink-vm"


def _run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300, **kwargs)


def _package_name():
    """The kernel package linux-image-amd64 stands for in this release, e.g. linux-image-6.1.0-59-amd64."""
    def ask():
        try:
            out = _run(["apt-cache", "depends", "--important", "linux-image-amd64"]).stdout
        except (OSError, subprocess.SubprocessError):
            return None
        m = re.search(r"Depends:\s*(linux-image-\S+-amd64)\s*$", out, re.M)
        return m.group(1) if m else None

    name = ask()
    if name is None and os.geteuid() == 0 and shutil.which("apt-get"):
        _run(["apt-get", "update", "-qq"])  # empty package lists, as on a fresh container
        name = ask()
    return name


def _cached_kernels(root):
    return sorted(root.glob("linux-image-*/vmlinux"), key=lambda p: p.stat().st_mtime, reverse=True)


def _decompress(bzimage):
    """The vmlinux inside a bzImage compressed with xz (Debian's choice), or None."""
    data = bzimage.read_bytes()
    start = data.find(b"\xfd7zXZ\x00")
    while start >= 0:
        try:
            elf = lzma.LZMADecompressor(format=lzma.FORMAT_XZ).decompress(data[start:])
        except lzma.LZMAError:
            elf = b""
        if elf.startswith(b"\x7fELF"):
            return elf
        start = data.find(b"\xfd7zXZ\x00", start + 1)
    return None


def _unpack(deb, folder):
    """Takes boot/vmlinuz-* out of the package and writes vmlinuz and vmlinux into folder."""
    tmp = Path(tempfile.mkdtemp(dir=folder.parent, prefix=".unpack-"))
    try:
        feed = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE)
        found = False
        with tarfile.open(fileobj=feed.stdout, mode="r|") as tar:
            for member in tar:
                if member.isfile() and re.fullmatch(r"\./boot/vmlinuz-[^/]+", member.name):
                    with tar.extractfile(member) as src, open(tmp / "vmlinuz", "wb") as dst:
                        shutil.copyfileobj(src, dst)
                    found = True
                    break
        feed.stdout.close()
        feed.kill()
        feed.wait()
        if not found:
            raise Unavailable(f"{deb.name} holds no boot/vmlinuz-*")
        elf = _decompress(tmp / "vmlinuz")
        if elf is None:
            raise Unavailable(f"can't decompress the kernel image of {deb.name}")
        (tmp / "vmlinux").write_bytes(elf)
        if folder.exists():
            shutil.rmtree(folder)
        tmp.rename(folder)
    finally:
        if tmp.exists():
            shutil.rmtree(tmp)


def kernel(log=lambda message: None):
    """Path of the decompressed kernel to boot, fetched and unpacked when not cached yet."""
    root = cache_dir()
    root.mkdir(parents=True, exist_ok=True)
    name = _package_name()
    if name is None:
        cached = _cached_kernels(root)
        if cached:
            log(f"no kernel package known to apt here; using the cached {cached[0].parent.name}")
            return cached[0]
        raise Unavailable("apt knows no linux-image-amd64 here (not Debian, or no package lists)")
    folder = root / name
    if (folder / "vmlinux").is_file():
        return folder / "vmlinux"
    with open(root / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # another build's run may be fetching the same package
        if (folder / "vmlinux").is_file():
            return folder / "vmlinux"
        if not shutil.which("apt-get") or not shutil.which("dpkg-deb"):
            raise Unavailable("apt-get and dpkg-deb are needed to fetch the kernel package")
        download = Path(tempfile.mkdtemp(dir=root, prefix=".download-"))
        try:
            log(f"fetching {name} with apt-get download (cached in {root})")
            got = _run(["apt-get", "download", "-q", name], cwd=download)
            debs = list(download.glob("*.deb"))
            if got.returncode != 0 or not debs:
                raise Unavailable(f"apt-get download {name} failed: {got.stderr.strip()[-400:]}")
            _unpack(debs[0], folder)
        finally:
            shutil.rmtree(download, ignore_errors=True)
        return folder / "vmlinux"


if __name__ == "__main__":
    try:
        print(kernel(log=lambda m: print(m, file=sys.stderr)))
    except Unavailable as e:
        print(f"guest kernel unavailable: {e}", file=sys.stderr)
        sys.exit(77)
