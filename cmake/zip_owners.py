#!/usr/bin/env python3
"""Sets the owner a zip archive records for each of its files to 0, root, in
place. libarchive, cpack's archive writer, puts the builder's user and group
ids into each entry's Info-ZIP Unix extra field (ID 0x7875), in the local
header and in the central directory, so that the same files packed by two
users make two archives. The fields keep their length and no checksum covers
them, so the archive stays whole.

Usage: zip_owners.py ARCHIVE
Exit status 1 when ARCHIVE is no zip archive this can read.
"""
import struct
import sys

UNIX_OWNER = 0x7875


def clear_extra(data, start, length):
    """Zeroes the user and group ids of the 0x7875 fields in the extra field
    data[start:start + length]; returns how many fields it changed."""
    changed = 0
    at, end = start, start + length
    while at + 4 <= end:
        kind, size = struct.unpack_from("<HH", data, at)
        body = at + 4
        if body + size > end:
            raise ValueError(f"an extra field runs past its end at {at:#x}")
        if kind == UNIX_OWNER and size >= 1 and data[body] == 1:
            place = body + 1
            for _ in ("uid", "gid"):
                width = data[place]
                if place + 1 + width > body + size:
                    raise ValueError(f"a Unix owner field is too short at {at:#x}")
                data[place + 1:place + 1 + width] = bytes(width)
                place += 1 + width
            changed += 1
        at = body + size
    return changed


def clear_owners(data):
    """data: a whole zip archive as a bytearray, changed in place. Returns how
    many extra fields were changed."""
    eocd = data.rfind(b"PK\x05\x06")
    if eocd < 0 or eocd + 22 > len(data):
        raise ValueError("no end of central directory record")
    count, _, directory = struct.unpack_from("<HII", data, eocd + 10)
    changed = 0
    at = directory
    for _ in range(count):
        if data[at:at + 4] != b"PK\x01\x02":
            raise ValueError(f"no central directory entry at {at:#x}")
        name_length, extra_length, comment_length = struct.unpack_from("<HHH", data, at + 28)
        local, = struct.unpack_from("<I", data, at + 42)
        changed += clear_extra(data, at + 46 + name_length, extra_length)
        if data[local:local + 4] != b"PK\x03\x04":
            raise ValueError(f"no local header at {local:#x}")
        local_name, local_extra = struct.unpack_from("<HH", data, local + 26)
        changed += clear_extra(data, local + 30 + local_name, local_extra)
        at += 46 + name_length + extra_length + comment_length
    return changed


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    with open(sys.argv[1], "rb") as f:
        data = bytearray(f.read())
    try:
        changed = clear_owners(data)
    except (ValueError, struct.error, IndexError) as error:
        print(f"zip_owners.py: {sys.argv[1]}: {error}", file=sys.stderr)
        return 1
    with open(sys.argv[1], "wb") as f:
        f.write(data)
    print(f"{sys.argv[1]}: {changed} owner fields set to root")
    return 0


if __name__ == "__main__":
    sys.exit(main())
