#!/usr/bin/env python3
"""compare_artifacts.py against artifacts made here, alike but for one
change each, as two builds could differ: it must report every change and name
where it is (the member, the entry, the header field or section)."""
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_artifacts  # noqa: E402

TIME = 1797141786


def ar(members):
    """An ar archive as dpkg-deb writes it: (name, contents, mtime) members."""
    out = b"!<arch>\n"
    for name, contents, mtime in members:
        out += f"{name:<16}{mtime:<12}{0:<6}{0:<6}{'100644':<8}{len(contents):<10}`\n".encode()
        out += contents + (b"\n" if len(contents) % 2 else b"")
    return out


def tar(entries, compressed_time=0):
    """A gzip-compressed tar archive of (name, contents, mtime, mode) files."""
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, contents, mtime, mode in entries:
            info = tarfile.TarInfo(name)
            info.size, info.mtime, info.mode = len(contents), mtime, mode
            info.uname = info.gname = "root"
            archive.addfile(info, io.BytesIO(contents))
    return gzip.compress(raw.getvalue(), mtime=compressed_time)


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


def deb(program=b"\x7fELF program", program_time=TIME, control_time=TIME, member_time=TIME,
        gzip_time=0, order=("./usr/bin/nubeko", "./usr/share/doc/nubeko/copyright")):
    files = {"./usr/bin/nubeko": (program, program_time, 0o755),
             "./usr/share/doc/nubeko/copyright": (b"Format: ...\n", TIME, 0o644)}
    data = tar([(name, *files[name]) for name in order], gzip_time)
    control = tar([("./control", b"Package: nubeko\n", control_time, 0o644)])
    return ar([("debian-binary", b"2.0\n", member_time), ("control.tar.gz", control, member_time),
               ("data.tar.gz", data, member_time)])


def zip_archive(exe=pe(), time=(2026, 12, 13, 6, 3, 6), order=("LICENSE", "Nubeko.exe"), mode=0o644):
    raw = io.BytesIO()
    files = {"LICENSE": b"MIT\r\n", "Nubeko.exe": exe}
    with zipfile.ZipFile(raw, "w", zipfile.ZIP_DEFLATED) as archive:
        for name in order:
            info = zipfile.ZipInfo("Nubeko-2.0-win32/" + name, time)
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, files[name])
    return raw.getvalue()


class Differences(unittest.TestCase):
    def test_the_same_bytes_have_no_difference(self):
        for made in (deb, zip_archive, pe):
            with self.subTest(made.__name__):
                self.assertEqual(compare_artifacts.differences(made(), made(), "a"), [])

    def test_each_change_is_named_where_it_is(self):
        cases = [
            # (what changed, first, second, the words the report must hold)
            ("ar member's time", deb(), deb(member_time=TIME + 60),
             "a: debian-binary: ar header's mtime"),
            ("gzip header's time", deb(), deb(gzip_time=TIME),
             "a: data.tar.gz: gzip header's time"),
            ("tar entry's time", deb(), deb(program_time=TIME + 1),
             "a: data.tar.gz (uncompressed): ./usr/bin/nubeko: tar header's mtime"),
            ("control file's time", deb(), deb(control_time=TIME + 1),
             "a: control.tar.gz (uncompressed): ./control: tar header's mtime"),
            ("tar entries' order", deb(), deb(order=("./usr/share/doc/nubeko/copyright", "./usr/bin/nubeko")),
             "a: data.tar.gz (uncompressed): the tar members come in another order"),
            ("a program's byte", deb(), deb(program=b"\x7fELF progrAm"),
             "a: data.tar.gz (uncompressed): ./usr/bin/nubeko: offset 0xa (1 byte)"),
            ("zip entry's time", zip_archive(), zip_archive(time=(2026, 12, 13, 15, 3, 6)),
             "a: Nubeko-2.0-win32/LICENSE: zip header's time"),
            ("zip entry's mode", zip_archive(), zip_archive(mode=0o600),
             "a: Nubeko-2.0-win32/Nubeko.exe: zip header's mode and attributes"),
            ("zip entries' order", zip_archive(), zip_archive(order=("Nubeko.exe", "LICENSE")),
             "a: the zip members come in another order"),
            ("PE time stamp in a zip", zip_archive(), zip_archive(exe=pe(time_stamp=TIME)),
             "a: Nubeko-2.0-win32/Nubeko.exe: offsets 0x88-0x8b (4 bytes, TimeDateStamp in the COFF header)"),
            ("PE checksum", pe(), pe(checksum=0x4FA16),
             "a: offsets 0xd8-0xda (3 bytes, CheckSum in the optional header)"),
            ("PE code", pe(), pe(code=b"\x90" * 0x100 + b"\xcc" + b"\x90" * 0xFF),
             "a: offset 0x300 (1 byte, section .text)"),
            ("length", b"abc", b"abcd", "a: 3 bytes against 4"),
        ]
        for what, first, second, words in cases:
            with self.subTest(what):
                lines = compare_artifacts.differences(first, second, "a")
                self.assertTrue(any(words in line for line in lines), f"{words!r} not in {lines}")

    def test_a_changed_section_of_a_real_elf_program_is_named(self):
        # /bin/true with one byte of its .text changed; readelf says where .text is.
        listing = subprocess.run(["readelf", "-SW", "/bin/true"], capture_output=True, text=True, check=True).stdout
        row = next(line for line in listing.splitlines() if " .text " in line)
        offset = int(row.split(".text")[1].split()[2], 16)
        with open("/bin/true", "rb") as f:
            first = f.read()
        second = bytearray(first)
        second[offset + 16] ^= 0xFF
        lines = compare_artifacts.differences(first, bytes(second), "a")
        self.assertIn(f"a: offset {offset + 16:#x} (1 byte, section .text)", lines)


class CommandLine(unittest.TestCase):
    def test_exit_status_and_name(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        paths = {}
        for name, contents in (("one", deb()), ("same", deb()), ("other", deb(member_time=TIME + 1))):
            paths[name] = os.path.join(folder, name)
            with open(paths[name], "wb") as f:
                f.write(contents)
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compare_artifacts.py")
        for second, status, output in (("same", 0, ""), ("other", 1, "nubeko_2.0_amd64.deb: debian-binary: ar header")):
            with self.subTest(second):
                run = subprocess.run([sys.executable, script, paths["one"], paths[second], "--name",
                                      "nubeko_2.0_amd64.deb"], capture_output=True, text=True)
                self.assertEqual(run.returncode, status)
                self.assertIn(output, run.stdout)


if __name__ == "__main__":
    unittest.main()
