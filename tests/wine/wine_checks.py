#!/usr/bin/env python3
"""Checks of the Windows program.

ProgramFiles reads the built .exe files back: PE format, imports, security
flags and resources. The same cases then run each build on a private Xvfb with
openbox, in a private Wine prefix shared by its cases, against a
request-logging server on the site host, and look at the program's windows
from outside with probe.exe (probe/probe.cpp) of the same build, another Win32
process on the same Wine desktop:
- UnderEmulatedWine32: the shipped 32-bit build under wine32 in an i386 Debian
  root that qemu-i386 runs (emulation/setup.sh), since this machine's kernel
  runs no 32-bit code;
- UnderWine64: the x86_64 build of the same source under wine64.

Usage: wine_checks.py [--win32 EXE] [--win64 EXE] --icon ICO [--host HOST:PORT]
                      [--artifacts DIR] [unittest args]
       with UnderWine64:         --win64 EXE --probe EXE --text-alloc-fails EXE
                                 --traced EXE --container-checks EXE
                                 --wine64 PATH --wineserver PATH
       with UnderEmulatedWine32: --win32 EXE --probe EXE --text-alloc-fails EXE
                                 --traced EXE --container-checks EXE
                                 --emulation DIR (the folder of setup.sh)
"""

import atexit
import datetime
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
import desktop  # noqa: E402
from desktop import suite, wait_for  # noqa: E402
from desktop.nubeko import ERROR_TITLE, FATAL_PREFIX, OUTER, PANE, START_PATH, caption, time_text  # noqa: E402

FATAL_TEXT = FATAL_PREFIX + "载入启动窗口失败\r\n"
# What the traced test build (tests/programs/win32_traced.cpp) prints.
TRACE_LINES = ("modal ui begins", "modal ui ends", "web view released", "component system shut down")
TEST_DIALOG = "Nubeko test dialog"
SCREEN = (1280, 1024)
WINDOW_CLASS = "Nubeko"
# The caption clock starts from this local time (UTC in the prefix) in the
# caption cases; a full hour keeps the checks clear of the date's rollover.
FAKE_START = datetime.datetime(2016, 1, 22, 15, 0, 0)

WS_THICKFRAME, WS_SYSMENU, WS_CAPTION = 0x00040000, 0x00080000, 0x00C00000
WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00020000, 0x00010000
WS_DISABLED = 0x08000000
WS_EX_TOPMOST = 0x00000008
VK_ESCAPE, VK_PROCESSKEY = 0x1B, 0xE5
VK_TAB, VK_RETURN = 0x09, 0x0D
SHIPPED_SIZE_LIMIT = 320 * 1024  # bytes of the 32-bit Nubeko.exe
IMAGE_DLLCHARACTERISTICS = {"HIGH_ENTROPY_VA": 0x0020, "DYNAMIC_BASE": 0x0040, "NX_COMPAT": 0x0100}

options = suite.options


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, timeout=120, check=True, **kwargs).stdout


# ---------------------------------------------------------------- program files


def version_tree(data, offset=0):
    """One node of a VS_VERSIONINFO block: (key, type, value bytes, children), end."""
    align = lambda n: (n + 3) & ~3
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    position = align(key_end + 2)
    value_size = value_length * 2 if kind == 1 else value_length
    value = data[position:position + value_size]
    position = align(position + value_size)
    children = []
    while position < offset + length:
        child, child_end = version_tree(data, position)
        children.append(child)
        position = align(child_end)
    return (key, kind, value, children), offset + length


def child(node, key):
    found = [c for c in node[3] if c[0] == key]
    assert len(found) == 1, f"{node[0]} has {len(found)} blocks named {key!r}: {[c[0] for c in node[3]]}"
    return found[0]


def icon_images(ico):
    """(width, height, bit count, image bytes) of each image of an .ico file."""
    _, kind, count = struct.unpack_from("<HHH", ico, 0)
    assert kind == 1, "not an icon file"
    images = []
    for i in range(count):
        width, height, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        images.append((width or 256, height or 256, bits, ico[offset:offset + size]))
    return images


class ProgramFiles(unittest.TestCase):
    """The .exe files as built: the shipped PE32 and the x86_64 build of the
    same source."""

    def builds(self):
        found = [(machine, path) for machine, path in (("i686", options.win32), ("x86_64", options.win64)) if path]
        self.assertTrue(found, "no build given")
        return found

    def objdump(self, machine, *args):
        return run([f"{machine}-w64-mingw32-objdump", *args]).decode()

    def test_pe_format_imports_and_security_flags(self):
        expected = {"i686": ("pei-i386", "010b", ("DYNAMIC_BASE", "NX_COMPAT")),
                    "x86_64": ("pei-x86-64", "020b", ("DYNAMIC_BASE", "NX_COMPAT", "HIGH_ENTROPY_VA"))}
        for machine, path in self.builds():
            with self.subTest(machine):
                file_format, magic, flags = expected[machine]
                self.assertEqual(os.path.basename(path), "Nubeko.exe")
                self.assertIn(f"file format {file_format}", self.objdump(machine, "-f", path))
                headers = self.objdump(machine, "-p", path)
                field = lambda name: re.search(rf"^{name}\s+([0-9a-fA-F]+)", headers, re.M).group(1)
                self.assertEqual(field("Magic"), magic)
                self.assertEqual(int(field("Subsystem"), 16), 2, "not a Windows GUI program")
                characteristics = int(field("DllCharacteristics"), 16)
                for flag in flags:
                    self.assertTrue(characteristics & IMAGE_DLLCHARACTERISTICS[flag], f"{flag} missing")
                dlls = re.findall(r"DLL Name: (\S+)", headers)
                self.assertIn("KERNEL32.dll", dlls)
                # Linked statically: no DLL of the MinGW runtime (libstdc++,
                # libgcc_s, libwinpthread) is needed next to the program.
                self.assertEqual([d for d in dlls if d.lower().startswith("lib")], [])

    def test_shipped_program_size(self):
        if not options.win32:
            self.skipTest("no 32-bit build given")
        size = os.path.getsize(options.win32)
        self.assertLessEqual(size, SHIPPED_SIZE_LIMIT, f"the 32-bit Nubeko.exe has {size} bytes")

    def test_resources(self):
        with open(options.icon, "rb") as f:
            source_icon = f.read()
        for machine, path in self.builds():
            with self.subTest(machine):
                listing = run(["wrestool", "-l", path]).decode()
                resources = re.findall(r"--type=(\d+) --name=(\S+) --language=(\d+)", listing)
                self.assertEqual({t for t, _, _ in resources}, {"3", "14", "16", "24"}, listing)
                # Chinese (PRC) throughout, not the US English default.
                self.assertEqual({language for _, _, language in resources}, {"2052"}, listing)
                self.assertIn(("14", "'DEFAULT_ICON'", "2052"), resources)

                # The icon DEFAULT_ICON: nubeko.ico's images, every size Windows
                # asks for from 16 to 256 px in 32-bit colour.
                icon = run(["wrestool", "-x", "-t", "14", "-n", "DEFAULT_ICON", path])
                images = icon_images(icon)
                self.assertEqual([(w, h, b) for w, h, b, _ in images],
                                 [(s, s, 32) for s in (16, 20, 24, 32, 40, 48, 64, 256)])
                self.assertEqual([i[3] for i in images], [i[3] for i in icon_images(source_icon)],
                                 "not the images of nubeko.ico")
                # As icoutils reads it, PNG-compressed images included.
                with tempfile.NamedTemporaryFile(suffix=".ico") as f:
                    f.write(icon)
                    f.flush()
                    listing = run(["icotool", "-l", f.name]).decode()
                for s in (16, 20, 24, 32, 40, 48, 64, 256):
                    self.assertIn(f"--width={s} --height={s} --bit-depth=32", listing)

                # Version: 1.0.0.0 for file and product, a Chinese (PRC) string
                # table in code page 936.
                root, _ = version_tree(run(["wrestool", "-x", "-R", "-t", "16", path]))
                self.assertEqual(root[0], "VS_VERSION_INFO")
                signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", root[2])
                self.assertEqual(signature, 0xFEEF04BD)
                self.assertEqual((file_ms, file_ls, product_ms, product_ls), (0x00010000, 0, 0x00010000, 0))
                strings = child(root, "StringFileInfo")
                self.assertEqual([c[0] for c in strings[3]], ["080403a8"])
                table = {c[0]: c[2].decode("utf-16-le").rstrip("\0") for c in strings[3][0][3]}
                self.assertEqual(table.get("FileVersion"), "1.0.0.0")
                self.assertEqual(table.get("ProductVersion"), "1.0.0.0")
                self.assertEqual(table.get("ProductName"), "Nubeko")
                # What Explorer's properties and Task Manager show.
                self.assertEqual(table.get("FileDescription"), "Nubeko 图片画廊")
                self.assertEqual(table.get("CompanyName"), "Nubeko developers")
                self.assertIn("Nubeko developers", table.get("LegalCopyright", ""))
                # The block declares code page 936: the ANSI functions read each
                # string through it, so each must be written in it.
                for key, value in table.items():
                    try:
                        value.encode("cp936")
                    except UnicodeEncodeError as e:
                        self.fail(f"{key} {value!r}: {e.object[e.start:e.end]!r} is not in code page 936")
                self.assertEqual(table.get("OriginalFilename"), "Nubeko.exe")
                self.assertEqual(table.get("InternalName"), "Nubeko")
                translation = child(child(root, "VarFileInfo"), "Translation")
                self.assertEqual(struct.unpack("<HH", translation[2]), (0x0804, 936))

                # Manifest: themed common controls, no awareness of display scaling.
                manifest = ElementTree.fromstring(run(["wrestool", "-x", "-R", "-t", "24", path]))
                identities = [e.attrib for e in manifest.iter("{urn:schemas-microsoft-com:asm.v1}assemblyIdentity")]
                self.assertTrue(any(i.get("name") == "Microsoft.Windows.Common-Controls"
                                    and i.get("version") == "6.0.0.0" for i in identities), identities)
                scaling = [(e.tag.split("}")[1], (e.text or "").strip().lower()) for e in manifest.iter()
                           if e.tag.endswith(("}dpiAware", "}dpiAwareness"))]
                self.assertTrue(all(value == "false" for _, value in scaling), scaling)
                # The invoker's rights, without virtualisation; Windows 7 to 11.
                levels = [e.attrib for e in manifest.iter("{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")]
                self.assertEqual(levels, [{"level": "asInvoker", "uiAccess": "false"}])
                supported = {e.get("Id") for e in manifest.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")}
                self.assertEqual(supported, {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # 7
                                             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # 8
                                             "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # 8.1
                                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})  # 10 and 11


# ---------------------------------------------------------------- under Wine


class WineDesktop:
    """A Wine session for a Windows build's cases: one X server, one openbox,
    one Wine prefix and the site server, shared by the cases of a class. A
    Wine (EmulatedWine32, Wine64) runs one build: its prepare() sets env,
    program, the test builds given and probe_exe, as Wine sees them, and
    work, a folder Wine sees, and makes the prefix; its command() is the
    command line of a Win32 program."""

    root = "/"  # of the file system Wine runs in
    clock_preload = {}  # the fake clock's preloads, when not the host's libfaketime

    @classmethod
    def setUpClass(cls):
        cls.screen = desktop.Desktop.xvfb(SCREEN)
        cls.addClassCleanup(cls.screen.close)
        cls.tmp = cls.screen.tmp
        cls.prepare()
        cls.link_fonts()
        cls.site = desktop.Site(options.host, folders={},
                                routes={START_PATH: b"<html><body>Nubeko</body></html>"}).start()
        cls.addClassCleanup(cls.site.stop)
        # The caption cases see FAKE_START at the start of this session.
        cls.fake_offset = int(FAKE_START.replace(tzinfo=datetime.timezone.utc).timestamp() - time.time())

    @classmethod
    def link_fonts(cls):
        """Chinese glyphs for the dialog fonts, so that screenshots show the texts."""
        link = "wqy-microhei.ttc,WenQuanYi Micro Hei\0\0".encode("ascii").hex(",")
        faces = ("Tahoma", "Microsoft Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Segoe UI")
        reg = os.path.join(cls.work, "fontlink.reg")
        with open(reg, "w") as f:
            f.write("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\"
                    "FontLink\\SystemLink]\n" + "".join(f'"{face}"=hex(7):{link}\n' for face in faces))
        cls.wine(["reg", "import", cls.inside(reg)], cls.env)

    @classmethod
    def inside(cls, path):
        """A path of this machine as Wine sees it."""
        return os.path.join("/", os.path.relpath(path, cls.root))

    @classmethod
    def wine(cls, args, env, timeout=180, check=True):
        """Runs a Win32 program to its end and returns its output. Output goes
        through a file: Wine's services and desktop process, started by
        whichever program comes first, keep its standard handles open."""
        with tempfile.TemporaryFile(dir=cls.tmp) as out, tempfile.TemporaryFile(dir=cls.tmp) as err:
            process = subprocess.Popen(cls.command(args), env=env, stdout=out, stderr=err)
            try:
                status = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                status = None
            out.seek(0)
            err.seek(0)
            text, errors = out.read().decode(errors="replace"), err.read().decode(errors="replace")
        if status is None:
            raise AssertionError(f"{args} did not end within {timeout} s: {errors}")
        if check and status != 0:
            raise AssertionError(f"{args} failed with {status}: {errors}")
        return text

    @classmethod
    def x(cls, *args):
        return cls.screen.run(*args, check=False)

    # ---- programs and the probe

    def launch(self, fake_clock=False, program=None, args=(), **extra_env):
        if fake_clock:
            extra_env.update(self.fake_clock_env())
        # Started from another folder than the program's own.
        program = self.screen.launch(self.command([program or self.program, *args]), env=self.env, **extra_env)
        self.addCleanup(program.end)  # a failed case leaves no window to the next
        return program

    def asked(self):
        """(method, path, body length) of each request the site had."""
        return [(r.method, r.path, r.length) for r in self.site.requests]

    def fake_now(self):
        """The local time (UTC here) that a program under the fake clock reads."""
        return datetime.datetime.fromtimestamp(int(time.time()) + self.fake_offset, datetime.timezone.utc
                                               ).replace(tzinfo=None)

    def fake_clock_env(self):
        return dict(desktop.faked_clock("%+d" % self.fake_offset), NO_FAKE_STAT="1", **self.clock_preload)

    def probe(self, *args, fake_clock=False):
        env = dict(self.env, **(self.fake_clock_env() if fake_clock else {}))
        lines = self.wine([self.probe_exe, *args], env, check=False).strip().splitlines()
        self.assertTrue(lines, f"probe {args} printed nothing")
        return json.loads(lines[-1])

    def main_window(self, program, timeout_ms=120000):
        window = self.probe("window", WINDOW_CLASS, str(timeout_ms))
        self.assertTrue(window["found"], "no visible main window:\n" + program.output())
        return window

    def x_window(self, program):
        """The program's visible top-level X window."""
        def find():
            ids = self.screen.windows(program.pid)
            return ids[0] if ids else None
        return wait_for("the program's X window", find, 60)

    def keys(self, window, *keys):
        self.screen.keys(window, *keys)

    def save_screenshot(self, name):
        if options.artifacts:
            os.makedirs(options.artifacts, exist_ok=True)
            self.screen.save_screenshot(os.path.join(options.artifacts, name + ".png"))

    def x_icons(self, window):
        """The icons Wine hands to X: (width, height, ARGB pixels) each."""
        text = self.x("xprop", "-id", str(window), "-notype", "32c", "_NET_WM_ICON")
        values = [int(v) for v in text.split("=", 1)[1].replace(",", " ").split()] if "=" in text else []
        icons = []
        while len(values) >= 2:
            w, h = values[0], values[1]
            icons.append((w, h, values[2:2 + w * h]))
            values = values[2 + w * h:]
        return icons

    def caption_time(self, reading):
        """The local time a caption shows, checked against the clock: any second
        from 3 s before the probe read the caption up to the moment after."""
        t = datetime.datetime(*reading["before"]) - datetime.timedelta(seconds=3)
        allowed = {}
        while t <= datetime.datetime(*reading["after"]):
            allowed[caption(t)] = t
            t += datetime.timedelta(seconds=1)
        self.assertIn(reading["title"], allowed)
        return allowed[reading["title"]]


class UnderWine(WineDesktop):
    """The cases of a Windows build under Wine; each starts its own copy of
    the program."""

    def test_running_window(self):
        """Geometry, frame, icons, pane, focus, caption clock, start page and
        keys of one running copy."""
        self.site.clear()
        program = self.launch(fake_clock=True)
        window = self.main_window(program)
        # Wine's view of the display, which each of its processes reads as
        # it starts, once came out as its fallback of 1024x768 on this X
        # screen in the probe: a later probe is asked, within bounds, before
        # the geometry is judged.
        deadline = time.monotonic() + 30
        while window["screen"] != list(SCREEN) and time.monotonic() < deadline:
            time.sleep(1)
            window = self.main_window(program)

        with self.subTest("outer rectangle 788x716, centred on the primary display"):
            self.assertEqual(window["screen"], list(SCREEN))
            x, y = ((s - o) // 2 for s, o in zip(SCREEN, OUTER))
            self.assertEqual(window["outer"], [x, y, *OUTER])

        with self.subTest("fixed frame with window menu, minimise and close, no maximise; own taskbar button"):
            style = window["style"]
            self.assertEqual(style & (WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX), WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX)
            self.assertFalse(style & (WS_MAXIMIZEBOX | WS_THICKFRAME))
            self.assertFalse(window["exstyle"] & WS_EX_TOPMOST)
            self.assertFalse(window["owner"])

        with self.subTest("pane at (-8, 0) 792x688 in the client area, the web view covering it"):
            self.assertEqual(len(window["children"]), 1, window["children"])
            pane = window["children"][0]
            self.assertEqual(pane["rect"], list(PANE))
            self.assertTrue(pane["visible"])
            self.assertEqual([(c["class"], c["rect"], c["visible"]) for c in pane["children"]],
                             [("Shell Embedding", [0, 0, PANE[2], PANE[3]], True)])

        with self.subTest("working directory: the program's folder, not the one it was started from"):
            folder = "Z:" + os.path.dirname(self.program).replace("/", "\\")
            shown = self.probe("directory", WINDOW_CLASS)["directory"]
            self.assertIsNotNone(shown, "the program's process could not be read")
            self.assertEqual(shown.rstrip("\\").lower(), folder.lower())

        with self.subTest("shown activated, the focus in the web view"):
            self.assertTrue(window["active"])
            self.assertEqual(window["focus_path"][:2], ["NubekoPane", "Shell Embedding"])

        xwin = self.x_window(program)
        with self.subTest("large icon: DEFAULT_ICON's 32x32 image; small icon: its 16x16 one"):
            icons = self.x_icons(xwin)
            self.assertEqual(sorted((w, h) for w, h, _ in icons), [(16, 16), (32, 32)])
            with open(options.icon, "rb") as f:
                bitmaps = {w: image for w, _, _, image in icon_images(f.read())}
            for size in (32, 16):
                # Bottom-up BGRA rows after the 40-byte header, as X's ARGB words.
                rows = [struct.unpack_from(f"<{size}I", bitmaps[size], 40 + 4 * size * row) for row in range(size)]
                source = [p for row in reversed(rows) for p in row]
                self.assertEqual(next(p for w, _, p in icons if w == size), source, f"the {size} px icon")

        with self.subTest("the start page requested from the site by GET"):
            requests = wait_for("two requests for the start page",
                                lambda: (lambda r: r if len(r) >= 2 else None)(self.asked()), 60)
            self.assertEqual(requests[:2], [("GET", START_PATH, 0)] * 2)

        with self.subTest("caption: product line and the local date and time, ticking"):
            first = wait_for("the first tick", lambda: (lambda r: r if r["title"] else None)(
                self.probe("title", WINDOW_CLASS, fake_clock=True)), 30)
            shown = self.caption_time(first)
            self.assertEqual(shown.replace(minute=0, second=0), FAKE_START, "not the fake clock's hour")
            later = wait_for("the caption to change", lambda: (lambda r: r if r["title"] != first["title"] else None)(
                self.probe("title", WINDOW_CLASS, fake_clock=True)), 30)
            self.assertGreater(self.caption_time(later), shown)
            self.save_screenshot("wine-main-window")

        with self.subTest("the focus goes back into the web view when the window is activated again"):
            other = self.screen.spawn_helper(["xmessage", "-geometry", "+0+0", "another window"])
            other_window = wait_for("xmessage's window", lambda: self.x(
                "xdotool", "search", "--onlyvisible", "--class", "Xmessage").split(), 30)[0]
            self.screen.activate(other_window)
            wait_for("the main window to lose its activation",
                     lambda: not self.probe("window", WINDOW_CLASS, "0")["active"], 30)
            self.screen.activate(xwin)
            again = wait_for("the main window to be active again",
                             lambda: (lambda w: w if w["active"] else None)(self.probe("window", WINDOW_CLASS, "0")), 30)
            self.assertEqual(again["focus_path"][:2], ["NubekoPane", "Shell Embedding"])
            desktop.end_process_tree(other)

        with self.subTest("Shift+Escape does not close the window"):
            self.keys(xwin, "shift+Escape")
            # Timer messages come after input: two more ticks mean the key was handled.
            seen = self.probe("title", WINDOW_CLASS)["title"]
            for _ in range(2):
                seen = wait_for("a tick", lambda: (lambda t: t if t != seen else None)(
                    self.probe("title", WINDOW_CLASS)["title"]), 30)
            self.assertTrue(program.alive())
            self.assertTrue(self.probe("window", WINDOW_CLASS, "0")["found"])

        with self.subTest("a held key's repeats follow its first press"):
            # An input method's composition takes Escape (VK_PROCESSKEY in its
            # place); the key, held, then repeats as itself: never taken.
            for virtual_key, repeat in [(VK_PROCESSKEY, 0), (VK_ESCAPE, 1), (VK_ESCAPE, 1)]:
                self.probe("key", WINDOW_CLASS, hex(virtual_key), str(repeat))
            seen = self.probe("title", WINDOW_CLASS)["title"]
            for _ in range(2):
                seen = wait_for("a tick", lambda: (lambda t: t if t != seen else None)(
                    self.probe("title", WINDOW_CLASS)["title"]), 30)
            self.assertTrue(program.alive(), "a repeated Escape closed the window")

        with self.subTest("Escape closes the window and the program ends with status 0"):
            self.keys(xwin, "Escape")
            self.assertEqual(program.exit_status(), 0, program.output())

        with self.subTest("nothing more was asked of the site"):
            self.assertEqual(len(self.asked()), 2, self.asked())

    def test_close_requests(self):
        """Every way of closing the window ends the program with status 0."""
        closings = [
            ("close box (window menu's Close)", lambda xwin: self.probe("close", WINDOW_CLASS)),
            ("the window manager's close keystroke", lambda xwin: self.keys(xwin, "alt+F4")),
        ]
        for name, close in closings:
            with self.subTest(name):
                program = self.launch()
                self.main_window(program)
                close(self.x_window(program))
                try:
                    status = program.exit_status()
                except desktop.WaitTimeout:
                    self.fail(f"still running: {self.probe('window', WINDOW_CLASS, '0')}\n{program.output()}")
                self.assertEqual(status, 0, program.output())
                self.assertFalse(self.probe("window", WINDOW_CLASS, "0")["found"])

    @staticmethod
    def trace(program):
        return [line for line in (raw.strip() for raw in program.output().splitlines())
                if line in TRACE_LINES or line.startswith("fatal stop")]

    def test_quit_from_outside(self):
        """A quit message posted to the program's thread by another program
        ends it with status 0, the web view released before the component
        system (traced build)."""
        program = self.launch(program=self.traced)
        self.main_window(program)
        self.assertTrue(self.probe("post", WINDOW_CLASS, "quit")["found"])
        self.assertEqual(program.exit_status(), 0, program.output())
        self.assertEqual(self.trace(program), ["web view released", "component system shut down"])

    def test_close_requests_inside_modal_ui(self):
        """A close request, by WM_CLOSE (End task, taskkill without /F) or the
        close box, made while modal UI runs over the main window waits until
        that UI is over; the program then ends once, with status 0. The traced
        build makes each kind of modal UI the backend tells by a sign of its
        own; the dialogs' loops handle what is posted meanwhile."""
        for modal in ("page-dialog", "unowned-dialog", "modeless", "disabled"):
            with self.subTest(modal):
                dialog = modal.endswith("dialog")
                program = self.launch(program=self.traced, args=[modal])
                self.main_window(program)
                wait_for("the modal UI", lambda: "modal ui begins" in self.trace(program), 60)
                if dialog:
                    self.assertTrue(self.probe("dialog", TEST_DIALOG, "60000")["found"], program.output())
                for what in ("close", "sysclose"):
                    posted = self.probe("post", WINDOW_CLASS, what, *([TEST_DIALOG] if dialog else []))
                    self.assertTrue(posted["found"], "the main window went:\n" + program.output())
                    if dialog:
                        self.assertTrue(posted["handled"], "the dialog's loop handled nothing more")
                if dialog:
                    self.assertTrue(self.probe("dialog", TEST_DIALOG, "0", "ok")["found"], "the dialog went")
                else:
                    # Checked on ticks, which come only once what was posted
                    # before has been handled.
                    self.assertTrue(self.probe("signal", "NubekoTestEndModalUi")["found"], program.output())
                self.assertEqual(program.exit_status(), 0, program.output())
                self.assertEqual(self.trace(program), list(TRACE_LINES))

    def test_control_container(self):
        """The control's container, called as the control calls it, answers as
        COM and OLE document (tests/programs/win32_container_checks.cpp)."""
        output = self.wine([self.container_checks], self.env, check=False)
        self.assertIn("checked", output, "the checks did not run to their end:\n" + output)
        self.assertEqual([line for line in output.splitlines() if line.startswith("FAIL")], [], output)

    def test_releases_of_taken_keys(self):
        """The release of a key the window took never reaches its target, also
        while another taken key is held; other keys reach it whole. Tab is
        taken; so is Escape, whose close request waits meanwhile (the traced
        build's keys mode keeps its modal UI up until told)."""
        program = self.launch(program=self.traced, args=["keys"])
        self.main_window(program)
        wait_for("the modal UI", lambda: "modal ui begins" in self.trace(program), 60)
        for command, key in [("key", VK_TAB), ("key", VK_ESCAPE), ("keyup", VK_TAB), ("keyup", VK_ESCAPE),
                             ("key", VK_RETURN), ("keyup", VK_RETURN)]:
            self.assertTrue(self.probe(command, WINDOW_CLASS, hex(key), *(["0"] if command == "key" else []))["found"])
        self.assertTrue(self.probe("signal", "NubekoTestEndModalUi")["found"], program.output())
        self.assertEqual(program.exit_status(), 0, program.output())
        keys = [line for line in (raw.strip() for raw in program.output().splitlines()) if line.startswith("key ")]
        self.assertEqual(keys, ["key down 0xd", "key up 0xd"])

    def test_web_view_failure(self):
        """Without the WebBrowser control the window cannot be built: the
        fatal-error box, then status -1."""
        program = self.launch(WINEDLLOVERRIDES="ieframe=d")
        box = self.probe("dialog", ERROR_TITLE, "120000")
        self.assertTrue(box["found"], "no error box:\n" + program.output())
        self.save_screenshot("wine-error-box")
        self.assertEqual(box["texts"], [FATAL_TEXT])
        self.assertTrue(box["icon"], "no error icon")
        self.assertEqual(len(box["buttons"]), 1, box["buttons"])
        self.assertFalse(box["owner"])
        self.assertFalse(self.probe("window", WINDOW_CLASS, "0")["found"], "the main window is still there")
        self.assertTrue(program.alive(), "the program did not wait for the box")

        self.assertTrue(self.probe("dialog", ERROR_TITLE, "0", "ok")["found"])
        self.assertEqual(program.exit_status(), 255, program.output())  # -1, as Wine reports it

    def test_text_memory_failure(self):
        """A test build out of memory: the first tick's text cannot be made, nor
        anything after it through operator new. The fatal-error stop takes over
        while the window and its web view are up; its box names the bytes asked
        for the time text and stays, task-modal, until it is dismissed, also
        when the window is asked to close; after OK the program ends with -1,
        having released the control before OLE, without a crash."""
        before = self.fake_now()
        program = self.launch(fake_clock=True, program=self.text_alloc_fails)
        box = self.probe("dialog", ERROR_TITLE, "120000")
        after = self.fake_now()
        self.assertTrue(box["found"], "no error box:\n" + program.output())
        asked = {len(time_text(before + datetime.timedelta(seconds=s)).encode()) + 1
                 for s in range(int((after - before).total_seconds()) + 2)}
        self.assertEqual(len(box["texts"]), 1, box["texts"])
        self.assertIn(box["texts"][0], {FATAL_PREFIX + f"分配 {n} 字节内存失败!\r\n" for n in asked})
        self.assertTrue(box["icon"], "no error icon")
        self.assertEqual(len(box["buttons"]), 1, box["buttons"])
        self.assertFalse(box["owner"])
        window = self.probe("title", WINDOW_CLASS)
        self.assertTrue(window["found"], "the main window went before the box")
        self.assertEqual(window["title"], "", "a caption was written")
        self.assertTrue(self.probe("window", WINDOW_CLASS, "0")["style"] & WS_DISABLED,
                        "the main window takes input under the box: it is not task-modal")

        for what in ("sysclose", "close"):
            with self.subTest("the window asked to close under the box", by=what):
                posted = self.probe("post", WINDOW_CLASS, what, ERROR_TITLE)
                self.assertTrue(posted["found"], "the main window went before the box")
                self.assertTrue(posted["handled"], "the box's loop handled nothing more:\n" + program.output())
                self.assertTrue(self.probe("dialog", ERROR_TITLE, "0")["found"], "the box went")
                self.assertTrue(self.probe("title", WINDOW_CLASS)["found"], "the main window went")
                self.assertTrue(program.alive())

        self.assertTrue(self.probe("dialog", ERROR_TITLE, "0", "ok")["found"])
        self.assertEqual(program.exit_status(), 255, program.output())
        for crash in ("Unhandled", "winedbg", "Backtrace"):
            self.assertNotIn(crash, program.output())


class EmulatedWine32:
    """wine32 in the i386 Debian root that emulation/setup.sh makes and
    qemu-i386 runs, for the shipped 32-bit build. The programs, the probe, the
    prefix and the homes are in a folder of this run inside the root."""

    # Wine's i386 libraries read the clock through glibc's 64-bit time calls,
    # which the root's libfaketime needs handed over (emulation/faketime_time64.c).
    clock_preload = {"LD_PRELOAD": "/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1:"
                                   "/usr/local/lib/i386-linux-gnu/nubeko-faketime_time64.so"}

    @classmethod
    def prepare(cls):
        # Processes started for this run carry the session in their
        # environment; teardown.sh ends them, and after the last run the mounts
        # and the registration too. Also after a set-up cut short, and at exit
        # when a signal stopped the run before the class cleanups.
        cls.session = str(os.getpid())
        cls.folder = None
        cls.addClassCleanup(cls.end_session)
        atexit.register(cls.end_session)
        setup = subprocess.run([os.path.join(options.emulation, "setup.sh"), cls.session], capture_output=True,
                               timeout=3600)
        if setup.returncode != 0:
            raise AssertionError("emulation/setup.sh failed: " + setup.stderr.decode(errors="replace"))
        cls.root = setup.stdout.decode().strip()
        cls.folder = cls.work = tempfile.mkdtemp(prefix="nubeko-wine32-", dir=os.path.join(cls.root, "tmp"))

        program_folder = os.path.join(cls.folder, "program")
        os.makedirs(program_folder)
        cls.program = cls.inside(shutil.copy2(options.win32, program_folder))
        for name in ("text_alloc_fails", "traced", "container_checks"):  # those given
            setattr(cls, name, getattr(options, name) and cls.inside(shutil.copy2(getattr(options, name),
                                                                                  program_folder)))
        cls.probe_exe = cls.inside(shutil.copy2(options.probe, cls.folder))
        env = desktop.fresh_env(os.path.join(cls.folder, "home"), DISPLAY=cls.screen.display, TZ="UTC",
                                WINEPREFIX=os.path.join(cls.folder, "prefix"), WINEDEBUG="-all",
                                NUBEKO_EMU_SESSION=cls.session)
        cls.env = {k: cls.inside(v) if v.startswith(cls.folder) else v for k, v in env.items()}
        # The set-up's ready prefix.
        shutil.copytree(os.path.join(cls.root, "opt/nubeko-prefix"), os.path.join(cls.folder, "prefix"),
                        symlinks=True)

    @classmethod
    def end_session(cls):
        if cls.session:
            subprocess.run([os.path.join(options.emulation, "teardown.sh"), cls.session], capture_output=True,
                           timeout=300)
            cls.session = None
        if cls.folder:
            shutil.rmtree(cls.folder, ignore_errors=True)
            cls.folder = None

    @classmethod
    def command(cls, args):
        return ["chroot", cls.root, "/usr/bin/wine", *args]


class Wine64:
    """The host's wine64, for the x86_64 build of the same source."""

    @classmethod
    def prepare(cls):
        cls.work = cls.tmp
        cls.program = os.path.abspath(options.win64)
        for name in ("text_alloc_fails", "traced", "container_checks"):  # those given
            setattr(cls, name, getattr(options, name) and os.path.abspath(getattr(options, name)))
        cls.probe_exe = os.path.abspath(options.probe)
        cls.env = desktop.fresh_env(os.path.join(cls.tmp, "home"), DISPLAY=cls.screen.display, TZ="UTC",
                                    WINEPREFIX=os.path.join(cls.tmp, "prefix"), WINEDEBUG="-all")
        # Ends every Wine process of the prefix: services, explorer, leftovers.
        cls.addClassCleanup(subprocess.run, [options.wineserver, "-k"], env=cls.env, capture_output=True,
                            timeout=60)
        # Without Mono and Gecko: nothing offers to download them.
        cls.wine(["wineboot", "-u"], dict(cls.env, WINEDLLOVERRIDES="mscoree,mshtml="), timeout=600)

    @classmethod
    def command(cls, args):
        return [options.wine64, *args]


class UnderEmulatedWine32(EmulatedWine32, UnderWine, unittest.TestCase):
    """The shipped 32-bit build, under wine32 in the emulated i386 root."""


class UnderWine64(Wine64, UnderWine, unittest.TestCase):
    """The x86_64 build of the same source, under the host's wine64."""


if __name__ == "__main__":
    suite.main(__doc__, required=("icon",))
