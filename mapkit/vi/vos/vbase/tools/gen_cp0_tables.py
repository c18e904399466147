#!/usr/bin/env python3
"""Generates the code page 0 (Windows code page 936) tables of CVCMMap.

The values come from ICU's windows-936-2000 converter (the `uconv` tool of
icu-devtools): its decoding for the decode table, and its encoding with
fallbacks switched on, which follows the code page's best-fit mapping, for the
encode table. The ranges are fixed here; the script checks the counts and the
telling rows before it writes mapkit/vi/vos/vbase/VCMMapData.cpp.

Usage: gen_cp0_tables.py [output.cpp]
"""
import os
import struct
import subprocess
import sys

CONVERTER = "windows-936-2000"


def decode_ranges():
    ranges = []
    for lead in range(0x81, 0xFF):
        if 0xA1 <= lead <= 0xA7:
            if lead == 0xA7:
                ranges.append((0xA767, 10))
            ranges.append((lead * 256 + 0xA1, 94))
        elif 0xAA <= lead <= 0xAF or lead >= 0xF8:
            ranges.append((lead * 256 + 0x40, 97))
        else:  # 0x81-0xA0, 0xA8, 0xA9, 0xB0-0xF7
            ranges.append((lead * 256 + 0x40, 191))
    return ranges


ENCODE_RANGES = [
    (0x00A2, 91), (0x0101, 107), (0x01C1, 28), (0x0251, 17), (0x02C7, 19),
    (0x0391, 57), (0x0401, 81), (0x2010, 44), (0x2103, 31), (0x2160, 26),
    (0x2190, 10), (0x2208, 184), (0x2312, 1), (0x2460, 60), (0x2500, 116),
    (0x2581, 21), (0x25A0, 70), (0x2605, 62), (0x3000, 42), (0x3041, 94),
    (0x30A1, 94), (0x3105, 37), (0x3220, 132), (0x338E, 72), (0x4E00, 20902),
    (0xE72D, 312), (0xF92C, 254), (0xFE30, 32), (0xFE50, 28), (0xFF01, 229),
]


def uconv(data, src, dst, fallback):
    cmd = ["uconv", "-f", src, "-t", dst, "--callback", "skip"]
    if fallback:
        cmd.append("--fallback")
    return subprocess.run(cmd, input=data, stdout=subprocess.PIPE, check=True).stdout


def decode_values(ranges):
    """One line per code: the code's two bytes and a line feed."""
    codes = [first + i for first, count in ranges for i in range(count)]
    data = b"".join(bytes([c >> 8, c & 0xFF]) + b"\n" for c in codes)
    out = uconv(data, CONVERTER, "UTF-16LE", False)
    units = struct.unpack("<%dH" % (len(out) // 2), out)
    lines, cur = [], []
    for u in units:
        if u == 0x0A:
            lines.append(cur)
            cur = []
        else:
            cur.append(u)
    assert len(lines) == len(codes), (len(lines), len(codes))
    values = {}
    for code, line in zip(codes, lines):
        if (code & 0xFF) == 0x7F:
            values[code] = 0x003F  # undefined in the code page
        elif len(line) == 1:
            values[code] = line[0]
        else:
            values[code] = 0xFFFF
    return values


def encode_values(ranges):
    """One line per unit; fallbacks give the best-fit codes."""
    units = [first + i for first, count in ranges for i in range(count)]
    data = b"".join(struct.pack("<HH", u, 0x0A) for u in units)
    out = uconv(data, "UTF-16LE", CONVERTER, True)
    lines = out.split(b"\n")
    assert lines[-1] == b"" and len(lines) - 1 == len(units), (len(lines), len(units))
    values = {}
    for unit, line in zip(units, lines):
        if len(line) == 2:
            values[unit] = line[0] | (line[1] << 8)  # lead byte in the low 8 bits
        else:
            # Nothing, or a single-byte fallback (U+00A6 to "|" and the like):
            # the table holds double-byte codes only.
            values[unit] = 0xFFFF
    return values


def pack(tag, ranges, values):
    out = struct.pack("<HHHH", tag, 0x0200, len(ranges), 0)
    for first, count in ranges:
        out += struct.pack("<HH", first, count)
    for first, count in ranges:
        out += struct.pack("<%dH" % count, *[values[first + i] for i in range(count)])
    return out


def check(dec_ranges, dec, enc):
    assert len(dec_ranges) == 127 and sum(c for _, c in dec_ranges) == 22175
    assert sum(1 for c, v in dec.items() if (c & 0xFF) == 0x7F) == 119
    for code, unit in [(0x8140, 0x4E02), (0xA1A1, 0x3000), (0xB0A1, 0x554A), (0xD2BB, 0x4E00),
                       (0xFE4F, 0xFA29), (0xA2AB, 0xE766), (0xA767, 0xE72D), (0x817F, 0x003F)]:
        assert dec[code] == unit, (hex(code), hex(dec[code]))
    assert len(ENCODE_RANGES) == 30 and len(enc) == 23253
    round_trip = best_fit = unmapped = 0
    for unit, v in enc.items():
        code = (v & 0xFF) << 8 | v >> 8
        if v == 0xFFFF:
            unmapped += 1
        elif dec.get(code) == unit:
            round_trip += 1
        else:
            best_fit += 1
    assert (round_trip, unmapped, best_fit) == (22056, 824, 373), (round_trip, unmapped, best_fit)
    # Every decoded code other than the undefined trail byte comes back.
    for code, unit in dec.items():
        if (code & 0xFF) != 0x7F:
            assert enc.get(unit) == ((code >> 8) | (code & 0xFF) << 8), hex(code)
    for unit, code in [(0x00A2, 0xA1E9), (0x00A5, 0xA3A4), (0x00C0, 0xA8A4), (0xE737, 0xA771)]:
        assert enc[unit] == ((code >> 8) | (code & 0xFF) << 8), (hex(unit), hex(enc[unit]))
    assert dec[0xA1E9] == 0xFFE0 and dec[0xA3A4] == 0xFFE5 and dec[0xA8A4] == 0x00E0
    assert 0xA771 not in dec
    assert enc[0x00A6] == 0xFFFF and 0x00A0 not in enc and 0x20AC not in enc


def emit(name, blob):
    lines = ["const unsigned char %s[%d] = {" % (name, len(blob))]
    for i in range(0, len(blob), 20):
        lines.append("  " + ",".join("0x%02x" % b for b in blob[i:i + 20]) + ",")
    lines.append("};")
    return "\n".join(lines)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "VCMMapData.cpp")
    dec_ranges = decode_ranges()
    dec = decode_values(dec_ranges)
    enc = encode_values(ENCODE_RANGES)
    check(dec_ranges, dec, enc)
    text = "\n".join([
        "// Generated by tools/gen_cp0_tables.py from Windows code page 936; do not edit.",
        "// Little-endian tables: header, range records, values.",
        '#include "mapkit/vi/vos/vbase/VCMMap.h"',
        "",
        "namespace _zenmo_vi {",
        "",
        "extern const unsigned char kCp0DecodeTable[];",
        "extern const unsigned char kCp0EncodeTable[];",
        "",
        emit("kCp0DecodeTable", pack(0x4D4D, dec_ranges, dec)),
        "",
        emit("kCp0EncodeTable", pack(0x4D57, ENCODE_RANGES, enc)),
        "",
        "}  // namespace _zenmo_vi",
        "",
    ])
    with open(target, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
