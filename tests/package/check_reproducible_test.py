#!/usr/bin/env python3
"""What check-reproducible says where two builds' artifacts differ, against
artifacts made here alike but for one change each, as two builds could
differ: the report diffoscope writes beside the builds must name the member
that differs, pe_differences.py the header field or section of a Windows
program's differing bytes, and msidiff the installer's differing tables and
summary fields."""
import gzip
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "cmake"))
import pe_differences  # noqa: E402
import zip_owners  # noqa: E402

TIME = 1797141786
# diffoscope on a few small files; generous for a loaded machine.
TIMEOUT = 300


def ar(members):
    """An ar archive as dpkg-deb writes it: (name, contents, mtime) members."""
    out = b"!<arch>\n"
    for name, contents, mtime in members:
        out += f"{name:<16}{mtime:<12}{0:<6}{0:<6}{'100644':<8}{len(contents):<10}`\n".encode()
        out += contents + (b"\n" if len(contents) % 2 else b"")
    return out


def tar(entries):
    """A gzip-compressed tar archive of (name, contents, mtime, mode) files."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, contents, mtime, mode in entries:
            info = tarfile.TarInfo(name)
            info.size, info.mtime, info.mode = len(contents), mtime, mode
            info.uname = info.gname = "root"
            archive.addfile(info, io.BytesIO(contents))
    return gzip.compress(raw.getvalue(), mtime=0)


def pe(time_stamp=0, checksum=0x5977B, code=b"\x90" * 0x200):
    """A PE32 file with one section, .text, at 0x200: the DOS stub's pointer,
    the COFF header, the optional header (224 bytes) and the section table."""
    header = bytearray(0x200)
    header[0:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x80)
    header[0x80:0x84] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", header, 0x84, 0x14C, 1, time_stamp, 0, 0, 224, 0x102)
    struct.pack_into("<H", header, 0x98, 0x10B)
    struct.pack_into("<I", header, 0x98 + 64, checksum)
    struct.pack_into("<8sIIII", header, 0x98 + 224, b".text", len(code), 0x1000, len(code), 0x200)
    return bytes(header) + code


def deb(program=b"\x7fELF program", program_time=TIME):
    data = tar([("./usr/bin/nubeko", program, program_time, 0o755),
                ("./usr/share/doc/nubeko/copyright", b"Format: ...\n", TIME, 0o644)])
    control = tar([("./control", b"Package: nubeko\n", TIME, 0o644)])
    return ar([("debian-binary", b"2.0\n", TIME), ("control.tar.gz", control, TIME), ("data.tar.gz", data, TIME)])


def zip_archive(exe=pe()):
    raw = io.BytesIO()
    with zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, contents in (("LICENSE", b"MIT\r\n"), ("Nubeko.exe", exe)):
            info = zipfile.ZipInfo("Nubeko-2.0-win32/" + name, (2026, 12, 13, 6, 3, 6))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, contents)
    return raw.getvalue()


def msi(subject):
    """An installer database with no tables, as msitools makes one: its
    summary's subject given."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "a.msi")
        subprocess.run(["msibuild", path, "-s", subject, "Nubeko developers", "Intel;1033",
                        "{8A3C0A43-6B5E-4D0F-9A52-0C7B2D5E1F64}"], check=True, capture_output=True, timeout=60)
        with open(path, "rb") as f:
            return f.read()


class ProgramPlaces(unittest.TestCase):
    def test_each_change_is_named_where_it_is(self):
        cases = [
            # (what changed, first, second, the line that must say where)
            ("the same bytes", pe(), pe(), None),
            ("time stamp", pe(), pe(time_stamp=TIME),
             "a: offsets 0x88-0x8b (4 bytes, TimeDateStamp in the COFF header)"),
            ("checksum", pe(), pe(checksum=0x4FA16),
             "a: offsets 0xd8-0xda (3 bytes, CheckSum in the optional header)"),
            ("code", pe(), pe(code=b"\x90" * 0x100 + b"\xcc" + b"\x90" * 0xFF),
             "a: offset 0x300 (1 byte, section .text)"),
            ("length", pe(), pe(code=b"\x90" * 0x201), "a: 1024 bytes against 1025"),
            ("no PE file", b"abc", b"abd", "a: offset 0x2 (1 byte)"),
        ]
        for what, first, second, line in cases:
            with self.subTest(what):
                lines = pe_differences.differences(first, second, "a")
                if line is None:
                    self.assertEqual(lines, [])
                else:
                    self.assertIn(line, lines)

    def test_many_ranges_are_counted(self):
        code = bytes(0xCC if n % 2 else 0x90 for n in range(0x200))
        lines = pe_differences.differences(pe(), pe(code=code), "a")
        self.assertEqual(len(lines), pe_differences.SHOWN_RUNS + 1)
        self.assertEqual(lines[-1], f"a: and {0x100 - pe_differences.SHOWN_RUNS} more ranges of differing bytes")


def owned_zip(owner=None, comment=b""):
    """A zip archive of two files as libarchive writes them for a Windows
    package: each entry's extra field holds a time field and, given owner
    (uid, gid, width), the Unix owner field."""
    raw = io.BytesIO()
    with zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, contents in (("Nubeko-2.0-win32/LICENSE", b"MIT\r\n"), ("Nubeko-2.0-win32/Nubeko.exe", pe())):
            info = zipfile.ZipInfo(name, (2026, 12, 13, 6, 3, 6))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.extra = struct.pack("<HHBI", 0x5455, 5, 1, TIME)
            if owner:
                uid, gid, width = owner
                info.extra += struct.pack("<HHBB", 0x7875, 3 + 2 * width, 1, width) + uid.to_bytes(width, "little")
                info.extra += bytes([width]) + gid.to_bytes(width, "little")
            info.comment = comment
            archive.writestr(info, contents)
    return bytearray(raw.getvalue())


class ZipOwners(unittest.TestCase):
    def test_every_owner_becomes_root_and_nothing_else_changes(self):
        cases = [
            # (what the archive holds, its owner (uid, gid, width) or None)
            ("a builder's ids", (999, 995, 4)),
            ("root's ids", (0, 0, 4)),
            ("two-byte ids", (1000, 1000, 2)),
            ("no owner field", None),
        ]
        for what, owner in cases:
            for comment in (b"", b"note"):
                with self.subTest(what, comment=comment):
                    archive = owned_zip(owner, comment)
                    self.assertEqual(zip_owners.clear_owners(archive), 4 if owner else 0)
                    # The same bytes as the archive of root's files.
                    self.assertEqual(bytes(archive), bytes(owned_zip(owner and (0, 0, owner[2]), comment)))
                    with zipfile.ZipFile(io.BytesIO(archive)) as unpacked:
                        self.assertIsNone(unpacked.testzip())

    def test_what_is_no_zip_archive_is_refused(self):
        archive = owned_zip((999, 995, 4))
        cut = archive[:len(archive) // 2]
        bad_field = bytearray(archive)
        field = bad_field.index(struct.pack("<HH", 0x7875, 11))
        bad_field[field + 2] = 200  # runs past the extra field
        for what, data in (("not a zip", bytearray(b"MZ" + bytes(100))), ("cut short", cut),
                           ("a field past its end", bad_field)):
            with self.subTest(what):
                with self.assertRaises((ValueError, struct.error)):
                    zip_owners.clear_owners(data)


class Report(unittest.TestCase):
    """check-reproducible --compare on two builds' artifacts laid out as a
    run keeps them."""

    def run_check(self, first, second):
        keep = tempfile.mkdtemp(prefix="nubeko-reproducible-test.")
        self.addCleanup(shutil.rmtree, keep)
        for build, artifacts in (("first", first), ("second", second)):
            for path, contents in artifacts.items():
                os.makedirs(os.path.join(keep, build, os.path.dirname(path)), exist_ok=True)
                with open(os.path.join(keep, build, path), "wb") as f:
                    f.write(contents)
        run = subprocess.run([os.path.join(HERE, "check-reproducible"), "--keep", keep, "--compare"],
                             capture_output=True, text=True, timeout=TIMEOUT)
        return keep, run

    def test_the_report_names_what_differs(self):
        same = {"linux/nubeko_2.0_amd64.deb": deb(), "win32/Nubeko-2.0-win32.zip": zip_archive(),
                "win32/Nubeko.exe": pe(), "win32/Nubeko-2.0-win32.msi": msi("Nubeko 2.0")}
        cases = [
            # (what changed, the second build's artifacts, the artifact that
            # differs, words its report must hold (├── starts a member's
            # part), words the output must hold)
            ("a program's byte in the package", {**same, "linux/nubeko_2.0_amd64.deb": deb(program=b"\x7fELF progrAm")},
             "linux/nubeko_2.0_amd64.deb", ["├── ./usr/bin/nubeko", "progrAm"], []),
            ("a packed file's time", {**same, "linux/nubeko_2.0_amd64.deb": deb(program_time=TIME + 1)},
             "linux/nubeko_2.0_amd64.deb", ["./usr/bin/nubeko", "06:03:07"], []),
            ("the program in the zip", {**same, "win32/Nubeko-2.0-win32.zip": zip_archive(exe=pe(time_stamp=TIME))},
             "win32/Nubeko-2.0-win32.zip", ["├── Nubeko-2.0-win32/Nubeko.exe"], []),
            ("the program file", {**same, "win32/Nubeko.exe": pe(time_stamp=TIME)},
             "win32/Nubeko.exe", ["00000080:"],
             ["win32/Nubeko.exe: offsets 0x88-0x8b (4 bytes, TimeDateStamp in the COFF header)"]),
            ("the installer's summary", {**same, "win32/Nubeko-2.0-win32.msi": msi("Nubeko 2.1")},
             "win32/Nubeko-2.0-win32.msi", [], ["-3\tNubeko 2.0", "+3\tNubeko 2.1"]),
        ]
        for what, second, differing, in_report, in_output in cases:
            with self.subTest(what):
                keep, run = self.run_check(same, second)
                self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
                self.assertIn(f"FAIL: {differing} differs between the two builds", run.stdout)
                report = os.path.join(keep, "differences", differing + ".txt")
                self.assertIn(f"the report: {report}", run.stdout)
                with open(report) as f:
                    text = f.read()
                for words in in_report:
                    self.assertIn(words, text)
                for words in in_output:
                    self.assertIn(words, run.stdout)
                # Only the artifact that differs has a report; the others are the same.
                differences = os.path.join(keep, "differences")
                self.assertEqual([os.path.relpath(os.path.join(folder, name), differences)
                                  for folder, _, names in os.walk(differences)
                                  for name in names if name.endswith(".txt")], [differing + ".txt"])
                for artifact in same:
                    if artifact != differing:
                        self.assertIn(f"the same: {artifact}", run.stdout)

    def test_the_same_artifacts_pass_and_a_missing_one_fails(self):
        same = {"linux/nubeko_2.0_amd64.deb": deb(), "win32/Nubeko.exe": pe()}
        keep, run = self.run_check(same, same)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("every artifact the same, byte for byte", run.stdout)
        self.assertFalse(os.path.exists(os.path.join(keep, "differences")))

        keep, run = self.run_check(same, {"linux/nubeko_2.0_amd64.deb": deb()})
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("FAIL: win32/Nubeko.exe: the second build made no such file", run.stdout)


if __name__ == "__main__":
    unittest.main()
