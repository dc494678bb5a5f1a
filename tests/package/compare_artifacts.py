#!/usr/bin/env python3
"""Says where two builds of a release artifact differ, down to the file inside
an archive and the place inside a program file: the member of an ar archive
(a Debian package) and its header fields; a gzip stream's header, then what it
holds; the entry of a tar or zip archive and its header fields (name, order,
mode, owner, time); in a PE or ELF program the byte ranges that differ, each
with the header field or section it falls in; elsewhere the byte ranges.

Usage: compare_artifacts.py FIRST SECOND [--name NAME]
Prints one line per difference, each starting with NAME (FIRST's file name by
default) and the path to the difference; exit status 0 when the files are the
same, 1 when they differ.
"""
import argparse
import gzip
import io
import struct
import sys
import tarfile
import zipfile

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
    to build, its headers and its sections' file ranges."""
    places = []
    try:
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


def elf_places(data):
    """(start, end, name) of an ELF file's header and its sections' file ranges."""
    places = []
    try:
        wide = data[4] == 2
        order = "<" if data[5] == 1 else ">"
        if wide:
            shoff, = struct.unpack_from(order + "Q", data, 0x28)
            entsize, count, names = struct.unpack_from(order + "HHH", data, 0x3A)
            header_size = 64
        else:
            shoff, = struct.unpack_from(order + "I", data, 0x20)
            entsize, count, names = struct.unpack_from(order + "HHH", data, 0x2E)
            header_size = 52
        places.append((0, header_size, "the ELF header"))

        def section(n):
            at = shoff + n * entsize
            if wide:
                name, kind, _, _, offset, size = struct.unpack_from(order + "IIQQQQ", data, at)
            else:
                name, kind, _, _, offset, size = struct.unpack_from(order + "IIIIII", data, at)
            return name, kind, offset, size

        _, _, table, _ = section(names)
        for n in range(1, count):
            name, kind, offset, size = section(n)
            if kind == 8:  # SHT_NOBITS: no bytes in the file
                continue
            end = data.index(b"\0", table + name)
            places.append((offset, offset + size, "section " + data[table + name:end].decode("ascii", "replace")))
        places.append((shoff, shoff + count * entsize, "the section headers"))
    except (struct.error, ValueError, IndexError):
        pass
    return places


def describe_runs(a, b, where, places=()):
    out = []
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


def ar_members(data):
    """(name, header fields, contents) of an ar archive's members, in order."""
    members = []
    at = 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        name = header[0:16].decode("ascii", "replace").strip().rstrip("/")
        fields = {"mtime": header[16:28].strip(), "uid": header[28:34].strip(), "gid": header[34:40].strip(),
                  "mode": header[40:48].strip()}
        size = int(header[48:58])
        members.append((name, fields, data[at + 60:at + 60 + size]))
        at += 60 + size + (size & 1)
    return members


def compare_members(first, second, where, kind):
    """Members as (name, fields, contents) lists: their order and names, each
    one's fields, then what each holds."""
    out = []
    names_a = [m[0] for m in first]
    names_b = [m[0] for m in second]
    if names_a != names_b:
        if sorted(names_a) == sorted(names_b):
            out.append(f"{where}: the {kind} members come in another order: {names_a} against {names_b}")
        else:
            only_a = sorted(set(names_a) - set(names_b))
            only_b = sorted(set(names_b) - set(names_a))
            out.append(f"{where}: {kind} members only in the first: {only_a}, only in the second: {only_b}")
    by_name = {m[0]: m for m in second}
    for name, fields, contents in first:
        if name not in by_name:
            continue
        _, other_fields, other_contents = by_name[name]
        for field in fields:
            if fields[field] != other_fields.get(field):
                out.append(f"{where}: {name}: {kind} header's {field}: {fields[field]!r} against {other_fields.get(field)!r}")
        if contents is not None and other_contents is not None:
            out += differences(contents, other_contents, f"{where}: {name}")
    return out


def tar_members(data):
    members = []
    with tarfile.open(fileobj=io.BytesIO(data), mode="r:") as archive:
        for info in archive.getmembers():
            fields = {"type": info.type, "mode": oct(info.mode), "uid": info.uid, "gid": info.gid,
                      "uname": info.uname, "gname": info.gname, "mtime": info.mtime, "size": info.size,
                      "linkname": info.linkname, "pax headers": info.pax_headers}
            contents = archive.extractfile(info).read() if info.isfile() else None
            members.append((info.name, fields, contents))
    return members


def zip_members(data):
    members = []
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        for info in archive.infolist():
            fields = {"time": info.date_time, "mode and attributes": hex(info.external_attr),
                      "system": info.create_system, "version": (info.create_version, info.extract_version),
                      "flags": info.flag_bits, "compression": info.compress_type, "extra field": info.extra.hex(),
                      "comment": info.comment}
            members.append((info.filename, fields, archive.read(info)))
    return members


def is_tar(data):
    return len(data) >= 512 and data[257:262] == b"ustar"


def differences(a, b, where):
    """Lines that say where a and b differ; none when they are the same."""
    if a == b:
        return []
    out = []
    if a[:8] == b"!<arch>\n" and b[:8] == b"!<arch>\n":
        out = compare_members(ar_members(a), ar_members(b), where, "ar")
    elif a[:2] == b"\x1f\x8b" and b[:2] == b"\x1f\x8b":
        for field, start, end in (("flags", 3, 4), ("time", 4, 8), ("compression level", 8, 9), ("system", 9, 10)):
            if a[start:end] != b[start:end]:
                out.append(f"{where}: gzip header's {field}: {a[start:end].hex()} against {b[start:end].hex()}")
        try:
            inner_a, inner_b = gzip.decompress(a), gzip.decompress(b)
        except (OSError, EOFError) as error:
            return out + [f"{where}: not a whole gzip stream: {error}"]
        inner = differences(inner_a, inner_b, f"{where} (uncompressed)")
        if not inner and not out:
            out.append(f"{where}: the same contents, compressed to other bytes")
        out += inner
    elif is_tar(a) and is_tar(b):
        try:
            out = compare_members(tar_members(a), tar_members(b), where, "tar")
        except tarfile.TarError as error:
            out = [f"{where}: not a readable tar archive: {error}"]
    elif a[:4] == b"PK\x03\x04" and b[:4] == b"PK\x03\x04":
        try:
            out = compare_members(zip_members(a), zip_members(b), where, "zip")
        except zipfile.BadZipFile as error:
            out = [f"{where}: not a readable zip archive: {error}"]
    elif a[:2] == b"MZ" and b[:2] == b"MZ":
        return describe_runs(a, b, where, pe_places(a))
    elif a[:4] == b"\x7fELF" and b[:4] == b"\x7fELF":
        return describe_runs(a, b, where, elf_places(a))
    # An archive whose members all agree differs in its own framing.
    return out or describe_runs(a, b, where)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--name", help="the artifact's name in the report")
    options = parser.parse_args()
    with open(options.first, "rb") as f:
        a = f.read()
    with open(options.second, "rb") as f:
        b = f.read()
    name = options.name or options.first.rsplit("/", 1)[-1]
    lines = differences(a, b, name)
    if a != b and not lines:
        lines = [f"{name}: differs"]  # never silent about a difference
    for line in lines:
        print(line)
    return 1 if a != b else 0


if __name__ == "__main__":
    sys.exit(main())
