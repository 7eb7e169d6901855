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
FORM_COUNT = 1200  # about the number of key forms the target makes; the seeds reach all of them
SWALLOWED_COUNT = 21  # forms to swallow in the target's lists (one-byte terminal: 17 + 4 Alt characters)


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


# key_decoder: a byte for the terminal (UTF-8 or one byte per character), then steps of a
# control byte and its operands.
UTF8, ONE_BYTE = 1, 0


def burst(raw):
    out = []
    for i in range(0, len(raw), 64):
        chunk = raw[i:i + 64]
        out += [(len(chunk) - 1) << 2] + list(chunk)
    return out


PAUSE = [1]


def form(index):
    return [2, index & 0xFF, index >> 8]


def swallow(index, fill=b"123"):
    return [3, index] + list(fill)


for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "typing" + suffix, [mode] + burst(b"AB\r\x1b"))
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "every_form" + suffix, [mode] + sum((form(i) for i in range(FORM_COUNT)), []))
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "forms_then_keys" + suffix, [mode] + sum((form(i) + burst(b"x") for i in range(0, FORM_COUNT, 7)), []))
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "every_swallowed" + suffix, [mode] + sum((swallow(i) + burst(b"y") for i in range(SWALLOWED_COUNT)), []))
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "lone_esc" + suffix, [mode] + burst(b"\x1b") + PAUSE + burst(b"a\x1b") + PAUSE + burst(b"\x1b\x1b") + PAUSE)
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "esc_esc" + suffix, [mode] + burst(b"\x1b\x1b\x1b[A\x1b\x1b\x1bx\x1b"))
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "alt_chord" + suffix, [mode] + burst(b"\x1bx\x1b\r\x1b[\x03\x1b \x1b\x7f") + burst(b"\x1b[") + PAUSE + burst(b"\x1bO") + PAUSE)
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "unknown" + suffix, [mode] + burst(b"\x1b[99~\x1b[1;17A\x1bO2P\x1b[[Z\x1b[23$\x1b[7@") + PAUSE)
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "overlong" + suffix, [mode] + burst(b"\x1b[" + b"1;" * 12 + b"~") + form(0))
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "pause_inside" + suffix, [mode] + burst(b"\x1b[") + PAUSE + burst(b"A\x1bO") + PAUSE + burst(b"P\x1b[M ") + PAUSE)
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "high_bytes" + suffix, [mode] + burst(bytes(range(0x7F, 0x100))) + burst(b"\x1b[\x80") + burst(b"\x1bO\xff"))
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "utf8" + suffix, [mode] + burst("é中😀".encode()) + burst(b"\x1b\xc3\xa9\x1b\xe4\xb8x\x1b\xf0\x9f\x98\x80"))
for mode, suffix in ((UTF8, ""), (ONE_BYTE, "_one_byte")):
    write("key_decoder", "mouse" + suffix, [mode] + burst(b"\x1b[M !!\x1b[M\xff\x80\x1b\x1b[<0;12;5M\x1b[<0;12;5m\x1b[32;1;1M"))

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


# screen: width, column, mode (1 UTF-8, 2 DOS output, 4 code page), codes.
def screen(width, column, mode, codes):
    return list(struct.pack("<hhB", width, column, mode)) + list(codes)


UTF8, DOS, PAGE = 1, 2, 4
write("screen", "text", screen(80, 0, UTF8, b"Hello\r\n\x07AB\x08\x08\x08C\tD"))
write("screen", "all_codes_utf8", screen(80, 0, UTF8, range(256)))
write("screen", "all_codes_ascii", screen(80, 0, 0, range(256)))
write("screen", "all_codes_page", screen(80, 0, UTF8 | PAGE, range(256)))
write("screen", "all_codes_dos", screen(80, 0, UTF8 | DOS, range(256)))
write("screen", "narrow", screen(3, 0, UTF8, b"abcdefg\r\x08x\x08\n"))
write("screen", "width_one", screen(1, 0, UTF8, "ab\b\xb0\x1b中\u0301".encode()))
write("screen", "width_zero", screen(0, 5, 0, b"x\x01\xfe"))
write("screen", "out_of_range", screen(-7, 32767, UTF8, b"\x1b\x7f\x9b\x00\xff"))
write("screen", "last_column", screen(10, 9, UTF8, b"\xdb\r\n\xdb"))
write("screen", "wide_and_combining", screen(5, 0, UTF8, "ab中文e\u0301\u0301x😀\r\u0301".encode()))
write("screen", "wide_at_the_edge", screen(4, 3, UTF8 | DOS, "中\u0301\t中".encode()))
write("screen", "invalid_utf8", screen(80, 0, UTF8, b"\xc3(\xe4\xb8\x1b\xc0\xaf\xed\xa0\x80\xf4\x90\xc2\x9b\xf4\x8f\xbf\xbf\xe4"))
write("screen", "code_page", screen(6, 0, UTF8 | PAGE, b"\x80\x81\x82\x83\x84\x85\x86\x87\x80\x82\x81\x81"))


# telnet: piece size, mode (odd: a script of tokens), then the bytes or the tokens.
IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253
SER2NET_OPENING = [IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, 254, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44]
ACKS = [IAC, SB, 44, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, 44, 102, 8, IAC, SE, IAC, SB, 44, 107, 0xB0, IAC, SE]
write("telnet", "ser2net_opening", [0, 0] + SER2NET_OPENING + ACKS + list(b"Hello\r\n"))
write("telnet", "every_byte_doubled", [2, 0] + [b for v in range(256) for b in ([v, v] if v == IAC else [v])])
write("telnet", "cut_subnegotiation", [1, 0, IAC, SB, 44, 106, 0x12, IAC, WILL, 3, IAC, IAC, 13, 0])
write("telnet", "script_mixed", [4, 1] + [0, 0xFF, 1, 2, 44, 2, 44, 3, 0xFF, 0xFF, 7, 3, 8, 0, 13, 0, 0, 1, 0, 0])
write("telnet", "script_long_sub", [6, 1, 2, 99, 23] + list(range(230, 253)) + [0, 0x1B])
