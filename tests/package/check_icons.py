#!/usr/bin/env python3
"""Checks every size of the program icon against its vector master drawn at
that size (rsvg-convert): the hicolor PNGs of an installed tree or of a build,
and DEFAULT_ICON of Windows program files, or an .ico file.

Usage: check_icons.py MASTER [--hicolor DIR] [--pngs DIR] [--exe EXE]... [--ico ICO]... [unittest args]
  --hicolor  an icon theme folder (usr/share/icons/hicolor): SIZExSIZE/apps/nubeko.png
             for every desktop size and scalable/apps/nubeko.svg, the master itself
  --pngs     a build's drawn icons: nubeko-SIZE.png
  --exe      a Windows program file, whose DEFAULT_ICON is read with wrestool
  --ico      an icon file as DEFAULT_ICON holds it
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile
import unittest

DESKTOP_SIZES = [16, 24, 32, 48, 64, 128, 256]
WINDOWS_SIZES = [16, 20, 24, 32, 40, 48, 64, 256]
BITMAP_UP_TO = 32  # larger images are PNG-compressed in the icon file
TOLERANCE = 1  # of 255, in premultiplied colour, for rounding in the conversions
PNG_MAGIC = b"\x89PNG\r\n\x1a\n"

options = None


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, check=True, timeout=120, **kwargs).stdout


def pixels(image):
    """The RGBA bytes of a PNG or one-image icon file's content."""
    kind = "png" if image.startswith(PNG_MAGIC) else "ico"
    return run(["convert", f"{kind}:-", "-depth", "8", "rgba:-"], input=image)


def drawn(size, cache={}):
    """The master drawn at size x size pixels."""
    if size not in cache:
        cache[size] = pixels(run(["rsvg-convert", "-w", str(size), "-h", str(size), "-f", "png", options.master]))
    return cache[size]


def differences(a, b):
    """How many pixels of two RGBA images differ by more than the tolerance,
    colours taken premultiplied by their opacity (a transparent pixel's
    colour does not count)."""
    count = 0
    for i in range(0, len(a), 4):
        pa, pb = a[i:i + 4], b[i:i + 4]
        if abs(pa[3] - pb[3]) > TOLERANCE or any(
                abs(pa[c] * pa[3] - pb[c] * pb[3]) / 255 > TOLERANCE for c in range(3)):
            count += 1
    return count


def icon_directory(ico):
    """(width, height, bit count, image bytes) of each image of an .ico file."""
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    if (reserved, kind) != (0, 1):
        raise AssertionError("not an icon file")
    images = []
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        images.append((width or 256, height or 256, bits, ico[offset:offset + size]))
    return images


def as_picture(width, height, image):
    """An image of an icon file as a file ImageMagick reads: PNG as it is, a
    bitmap as a one-image icon file."""
    if image.startswith(PNG_MAGIC):
        return image
    header = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32,
                                                         len(image), 22)
    return header + image


class Icons(unittest.TestCase):
    def assert_drawn(self, size, picture, what):
        got = pixels(picture)
        self.assertEqual(len(got), size * size * 4, f"{what} is not {size}x{size}")
        self.assertEqual(differences(got, drawn(size)), 0, f"{what} is not the master drawn at {size} px")

    def test_hicolor_theme(self):
        if not options.hicolor:
            self.skipTest("no icon theme folder given")
        for size in DESKTOP_SIZES:
            with self.subTest(size=size):
                path = os.path.join(options.hicolor, f"{size}x{size}", "apps", "nubeko.png")
                with open(path, "rb") as f:
                    self.assert_drawn(size, f.read(), path)
        with open(os.path.join(options.hicolor, "scalable", "apps", "nubeko.svg"), "rb") as f, \
                open(options.master, "rb") as master:
            self.assertEqual(f.read(), master.read(), "the scalable icon is not the master")

    def test_build_pngs(self):
        if not options.pngs:
            self.skipTest("no build folder given")
        for size in sorted(set(DESKTOP_SIZES) | set(WINDOWS_SIZES)):
            path = os.path.join(options.pngs, f"nubeko-{size}.png")
            if os.path.exists(path):
                with self.subTest(size=size), open(path, "rb") as f:
                    self.assert_drawn(size, f.read(), path)

    def icon_files(self):
        for path in options.ico:
            with open(path, "rb") as f:
                yield path, f.read()
        for path in options.exe:
            yield f"DEFAULT_ICON of {path}", run(["wrestool", "-x", "-t", "14", "-n", "DEFAULT_ICON", path])

    def test_windows_icon(self):
        files = list(self.icon_files())
        if not files:
            self.skipTest("no icon file or program file given")
        for what, ico in files:
            with self.subTest(what):
                images = icon_directory(ico)
                self.assertEqual([(w, h, bits) for w, h, bits, _ in images], [(s, s, 32) for s in WINDOWS_SIZES])
                for width, height, _, image in images:
                    with self.subTest(size=width):
                        self.assertEqual(image.startswith(PNG_MAGIC), width > BITMAP_UP_TO,
                                         "PNG-compressed" if width <= BITMAP_UP_TO else "a bitmap")
                        if image.startswith(PNG_MAGIC):
                            # 8 bits a channel, RGBA (colour type 6), as the directory says.
                            self.assertEqual(image[24:26], bytes([8, 6]), "not a 32-bit RGBA PNG")
                        self.assert_drawn(width, as_picture(width, height, image), f"the {width} px image")


class Checker(unittest.TestCase):
    """The comparison itself tells a changed picture from the master's."""

    def test_a_changed_pixel_is_found(self):
        picture = bytearray(drawn(32))
        middle = (16 * 32 + 16) * 4
        picture[middle:middle + 4] = bytes([255, 0, 0, 255])
        self.assertEqual(differences(bytes(picture), drawn(32)), 1)

    def test_another_size_scaled_is_not_the_master(self):
        with tempfile.TemporaryDirectory() as folder:
            scaled = os.path.join(folder, "scaled.png")
            run(["rsvg-convert", "-w", "16", "-h", "16", "-f", "png", "-o", scaled, options.master])
            run(["convert", scaled, "-filter", "point", "-resize", "32x32", scaled])
            with open(scaled, "rb") as f:
                self.assertGreater(differences(pixels(f.read()), drawn(32)), 0)


def main():
    global options
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("master")
    parser.add_argument("--hicolor")
    parser.add_argument("--pngs")
    parser.add_argument("--exe", action="append", default=[])
    parser.add_argument("--ico", action="append", default=[])
    options, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
