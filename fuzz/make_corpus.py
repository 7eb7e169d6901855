#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/, one small file per seed.

The seeds follow each target's input layout (see the comment at the top of each *_fuzz.cpp):
typing, every known key whole and cut short, pauses after ESC; parameter bytes over empty and
used-looking termios; text, controls and wrapping at odd screen widths.
Run it again after changing a layout: python3 fuzz/make_corpus.py
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
KEY_COUNT = 42  # entries in key_sequences; the seeds reach every one of them


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


# key_decoder: steps of a control byte and its operands.
def burst(raw):
    out = []
    for i in range(0, len(raw), 64):
        chunk = raw[i:i + 64]
        out += [(len(chunk) - 1) << 2] + list(chunk)
    return out


PAUSE = [1]


def key(index):
    return [2, index]


def key_start(index, length):
    return [3 | ((length - 1) << 2), index]


write("key_decoder", "typing", burst(b"AB\r\x1b"))
write("key_decoder", "every_key", sum((key(i) for i in range(KEY_COUNT)), []))
write("key_decoder", "keys_cut_short", sum((key_start(i, 2) + PAUSE + key_start(i, 3) + burst(b"x") for i in range(0, KEY_COUNT, 3)), []))
write("key_decoder", "lone_esc", burst(b"\x1b") + PAUSE + burst(b"a\x1b") + PAUSE)
write("key_decoder", "esc_esc", burst(b"\x1b\x1b\x1b[A\x1b"))
write("key_decoder", "alt_chord", burst(b"\x1bx\x1b\r\x1b[\x03"))
write("key_decoder", "unknown", burst(b"\x1b[99~\x1b[1;5A\x1bO2P\x1b[[Z") + PAUSE)
write("key_decoder", "overlong", burst(b"\x1b[" + b"1;" * 12 + b"~") + key(0))
write("key_decoder", "pause_inside", burst(b"\x1b[") + PAUSE + burst(b"A\x1bO") + PAUSE + burst(b"P"))
write("key_decoder", "high_bytes", burst(bytes(range(0x7F, 0x100))) + burst(b"\x1b[\x80") + burst(b"\x1bO\xff"))

# line_settings: the parameter byte, then the termios before.
TERMIOS = struct.Struct("<IIIIB32sxxxII")  # iflag oflag cflag lflag line cc[32] pad ispeed ospeed
cooked = TERMIOS.pack(0o2400 | 0o400 | 0o40000, 0o5, 0o277 | 0o2000, 0o105073, 0,
                      bytes([3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22] + [0] * 16), 0o17, 0o17)
used = TERMIOS.pack(0xFFFFFFFF, 0xFFFFFFFF, 0o10000000000 | 0o2003600000 | 0o20000000000 | 0o17, 0xFFFFFFFF, 0,
                    bytes([0xFF] * 32), 0o10002, 0o10002)
for byte in (0xE3, 0x00, 0x1F, 0x5A, 0x87, 0xFF):
    write("line_settings", "%02x_empty" % byte, [byte])
    write("line_settings", "%02x_cooked" % byte, [byte] + list(cooked))
write("line_settings", "e3_used", [0xE3] + list(used))
write("line_settings", "fb_used", [0xFB] + list(used))


# screen: width, column, mode, codes.
def screen(width, column, utf8, codes):
    return list(struct.pack("<hhB", width, column, 1 if utf8 else 0)) + list(codes)


write("screen", "text", screen(80, 0, True, b"Hello\r\n\x07AB\x08\x08\x08C"))
write("screen", "all_codes_utf8", screen(80, 0, True, range(256)))
write("screen", "all_codes_ascii", screen(80, 0, False, range(256)))
write("screen", "narrow", screen(3, 0, True, b"abcdefg\r\x08x\x08\n"))
write("screen", "width_one", screen(1, 0, True, b"ab\x08\xb0\x1b"))
write("screen", "width_zero", screen(0, 5, False, b"x\x01\xfe"))
write("screen", "out_of_range", screen(-7, 32767, True, b"\x1b\x7f\x9b\x00\xff"))
write("screen", "last_column", screen(10, 9, True, b"\xdb\r\n\xdb"))


# telnet: piece size, mode (odd: a script of tokens), then the bytes or the tokens.
IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253
SER2NET_OPENING = [IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, 254, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44]
ACKS = [IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE, IAC, SB, 44, 107, 0xB0, IAC, SE]
write("telnet", "ser2net_opening", [0, 0] + SER2NET_OPENING + ACKS + list(b"Hello\r\n"))
write("telnet", "every_byte_doubled", [2, 0] + [b for v in range(256) for b in ([v, v] if v == IAC else [v])])
write("telnet", "cut_subnegotiation", [1, 0, IAC, SB, 44, 106, 0x12, IAC, WILL, 3, IAC, IAC, 13, 0])
write("telnet", "script_mixed", [4, 1] + [0, 0xFF, 1, 2, 44, 2, 44, 3, 0xFF, 0xFF, 7, 3, 8, 0, 13, 0, 0, 1, 0, 0])
write("telnet", "script_long_sub", [6, 1, 2, 99, 23] + list(range(230, 253)) + [0, 0x1B])
