#!/usr/bin/env python3
"""Says where two builds of a Windows program file differ: each range of
differing bytes with the header field or section it falls in. diffoscope
disassembles a PE32+ program (objdump) but shows a PE32 one, the 32-bit
program, as a hex dump only; this names the place.

Usage: pe_differences.py FIRST SECOND [--name NAME]
Prints one line per range, each starting with NAME (FIRST's file name by
default); exit status 0 when the files are the same, 1 when they differ.
"""
import argparse
import struct
import sys

# Runs of differing bytes shown per file; the rest are counted.
SHOWN_RUNS = 8


def byte_runs(a, b):
    """The [start, end) ranges where a and b differ, over their common length."""
    runs = []
    start = None
    for i in range(min(len(a), len(b))):
        if a[i] != b[i]:
            if start is None:
                start = i
        elif start is not None:
            runs.append((start, i))
            start = None
    if start is not None:
        runs.append((start, min(len(a), len(b))))
    return runs


def pe_places(data):
    """(start, end, name) of a PE file's header fields that change from build
    to build, its headers and its sections' file ranges; none when data is no
    PE file."""
    places = []
    try:
        if data[:2] != b"MZ":
            return places
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            return places
        coff = pe + 4
        sections, optional_size = struct.unpack_from("<H12xH", data, coff + 2)
        optional = coff + 20
        places += [(coff + 4, coff + 8, "TimeDateStamp in the COFF header"),
                   (optional + 64, optional + 68, "CheckSum in the optional header"),
                   (0, optional + optional_size + 40 * sections, "the headers")]
        for n in range(sections):
            header = optional + optional_size + 40 * n
            name = data[header:header + 8].rstrip(b"\0").decode("ascii", "replace")
            size, offset = struct.unpack_from("<II", data, header + 16)
            places.append((offset, offset + size, f"section {name}"))
    except struct.error:
        pass
    return places


def differences(a, b, where):
    """Lines that say where a and b differ; none when they are the same."""
    out = []
    places = pe_places(a)
    runs = byte_runs(a, b)
    for start, end in runs[:SHOWN_RUNS]:
        # The narrowest named place that holds the run's start.
        holders = [p for p in places if p[0] <= start < p[1]]
        place = min(holders, key=lambda p: p[1] - p[0])[2] if holders else None
        span = f"offset {start:#x}" if end - start == 1 else f"offsets {start:#x}-{end - 1:#x}"
        count = f"{end - start} byte{'s' if end - start > 1 else ''}"
        out.append(f"{where}: {span} ({count}{', ' + place if place else ''})")
    if len(runs) > SHOWN_RUNS:
        out.append(f"{where}: and {len(runs) - SHOWN_RUNS} more ranges of differing bytes")
    if len(a) != len(b):
        out.append(f"{where}: {len(a)} bytes against {len(b)}")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--name", help="the program's name in the lines printed")
    options = parser.parse_args()
    with open(options.first, "rb") as f:
        a = f.read()
    with open(options.second, "rb") as f:
        b = f.read()
    for line in differences(a, b, options.name or options.first.rsplit("/", 1)[-1]):
        print(line)
    return 1 if a != b else 0


if __name__ == "__main__":
    sys.exit(main())
