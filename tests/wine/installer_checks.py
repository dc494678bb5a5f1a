#!/usr/bin/env python3
"""The Windows installers under Wine, as a user installs, starts, upgrades
and removes the program: the installer that cpack makes in a Windows build
folder (cpack -G External, cmake/WindowsInstaller.cmake), installed for the
user by msiexec without questions; its Start-menu shortcut read back and
opened, and the program's window and caption; the entry of Programs and
Features; the upgrades; and msiexec /x, by the entry's own command, leaving
no file behind. In a session of wine_checks.py (X server, prefix, site,
probe), for each build on its Wine:
- InstallerUnderEmulatedWine32: the shipped 32-bit build's installer under
  wine32 in the emulated i386 root (emulation/setup.sh);
- InstallerUnderWine64: the x86_64 build's under wine64, where the 32-bit
  installer of the same version is also replaced by it.

Usage: installer_checks.py --icon ICO --probe EXE --older-msi MSI --host HOST:PORT
                           [--artifacts DIR] [unittest args]
       with InstallerUnderWine64:         --win64 EXE [--win32 EXE] --wine64 PATH --wineserver PATH
       with InstallerUnderEmulatedWine32: --win32 EXE --emulation DIR
  --older-msi: an installer of an older version of the same build
  (nubeko-test-older.msi, whose Nubeko.exe is the traced test build); the
  installers themselves are made with cpack in the folders of the given
  Nubeko.exe files.
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_checks import WINDOW_CLASS, EmulatedWine32, Wine64, WineDesktop  # noqa: E402
from desktop import suite, wait_for  # noqa: E402
from desktop.nubeko import START_PATH  # noqa: E402

options = suite.options

FILES = ("LICENSE", "Nubeko.exe", "README.txt")  # what the installer puts in the program's folder
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall"
# The folders of Windows Installer's own cache, which it makes once and keeps.
INSTALLER_FOLDERS = ("drive_c/windows/Installer", "drive_c/users/{user}/AppData/Roaming/Microsoft/Installer")
# A shell link's flags (MS-SHLLINK 2.1.1) and the strings that follow its
# header and link info, in their order.
HAS_ID_LIST, HAS_LINK_INFO, IS_UNICODE = 0x1, 0x2, 0x80
LINK_STRINGS = ((0x4, "name"), (0x8, "relative path"), (0x10, "working folder"), (0x20, "arguments"),
                (0x40, "icon"))


def read_shortcut(data):
    """The target, strings and icon index of a shell link (.lnk)."""
    header_size, = struct.unpack_from("<I", data, 0)
    assert header_size == 0x4C, f"not a shell link: header of {header_size} bytes"
    flags, = struct.unpack_from("<I", data, 0x14)
    icon_index, = struct.unpack_from("<i", data, 0x38)
    position = header_size
    if flags & HAS_ID_LIST:
        position += 2 + struct.unpack_from("<H", data, position)[0]
    link = {"icon index": icon_index, "target": None}
    if flags & HAS_LINK_INFO:
        size, info_header, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, position)
        if info_flags & 1:  # on a local volume: its base path and the common suffix
            if info_header >= 0x24:
                base, suffix = struct.unpack_from("<2I", data, position + 28)
                # UTF-16 strings end at an aligned pair of zero bytes.
                text = lambda at: next(data[at:end].decode("utf-16-le") for end in range(at, len(data), 2)
                                       if data[end:end + 2] == b"\0\0")
            else:
                text = lambda at: data[at:data.index(b"\0", at)].decode("latin-1")
            link["target"] = text(position + base) + text(position + suffix)
        position += size
    for bit, name in LINK_STRINGS:
        if flags & bit:
            count, = struct.unpack_from("<H", data, position)
            position += 2
            width = 2 if flags & IS_UNICODE else 1
            raw = data[position:position + width * count]
            # Wine counts a terminating zero, which the format has not.
            link[name] = raw.decode("utf-16-le" if width == 2 else "latin-1").rstrip("\0")
            position += width * count
    return link


def reg_values(text):
    """reg query's output as {key: {value name: value}}."""
    keys = {}
    key = None
    for line in text.splitlines():
        if line.startswith("HKEY_"):
            key = keys.setdefault(line.strip(), {})
        elif key is not None and line.startswith("    "):
            parts = line.strip().split("    ", 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                key[parts[0]] = parts[2] if len(parts) == 3 else ""
    return keys


def log_end(log):
    return "\n".join(log.splitlines()[-30:])


def build_version(exe):
    with open(os.path.join(os.path.dirname(exe), "CMakeCache.txt")) as f:
        return re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.*)$", f.read(), re.M).group(1)


class Installer(WineDesktop):
    """The cases of one build's installer on one Wine. A subclass names the
    build (built) and, where its Wine installs both, the other
    architecture's build (other)."""

    views = ((),)  # reg's options for each view of the registry it reads

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Without the menu builder, which mirrors the Start menu into the
        # desktop's own menus on the Linux side, outside Windows' files.
        cls.env = dict(cls.env, WINEDLLOVERRIDES="winemenubuilder.exe=d")
        folder = os.path.join(cls.work, "installers")
        cls.msi = cls.inside(cls.make_installer(cls.built(), os.path.join(folder, "this")))
        cls.older_msi = cls.inside(shutil.copy2(options.older_msi, folder))
        other = cls.other()
        cls.other_msi = other and cls.inside(cls.make_installer(other, os.path.join(folder, "other")))
        cls.version = build_version(cls.built())
        cls.prefix = cls.host(cls.env["WINEPREFIX"])
        users = [u for u in os.listdir(os.path.join(cls.prefix, "drive_c/users")) if u != "Public"]
        assert len(users) == 1, f"users of the prefix: {users}"
        cls.user = users[0]
        cls.user_folder = "C:\\users\\" + cls.user

    @classmethod
    def make_installer(cls, exe, out):
        """The installer cpack makes in exe's build folder, in out."""
        build = os.path.dirname(os.path.abspath(exe))
        made = subprocess.run(["cpack", "-G", "External", "-B", out], cwd=build, capture_output=True, timeout=300)
        assert made.returncode == 0, f"cpack -G External in {build} failed:\n{made.stdout.decode()}{made.stderr.decode()}"
        found = glob.glob(os.path.join(out, "*.msi"))
        assert len(found) == 1, f"cpack made {found}"
        return found[0]

    @classmethod
    def host(cls, path):
        """A path as Wine sees it, on this machine."""
        return os.path.join(cls.root, path.lstrip("/"))

    def on_disk(self, windows_path):
        """A path on the prefix's drive C: as this machine sees it."""
        self.assertRegex(windows_path, r"^[cC]:\\", "not on drive C:")
        return os.path.join(self.prefix, "drive_c", *windows_path[3:].rstrip("\\").split("\\"))

    def program_folder(self):
        return self.user_folder + r"\AppData\Local\Programs\Nubeko"

    def start_menu_shortcut(self):
        return self.user_folder + r"\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Nubeko.lnk"

    # ---- what Wine does

    def msiexec(self, *args):
        """msiexec, quiet, with a log: its exit status and the log."""
        log = os.path.join(self.work, "msiexec.log")
        if os.path.exists(log):
            os.remove(log)
        status = subprocess.run(self.command(["msiexec", *args, "/qn", "/l*", self.inside(log)]), env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=900).returncode
        try:
            with open(log, "rb") as f:
                raw = f.read()
            text = raw.decode("utf-16" if raw.startswith(b"\xff\xfe") else "latin-1", errors="replace")
        except FileNotFoundError:
            text = "(no log)"
        return status, text

    def install(self, msi):
        status, log = self.msiexec("/i", msi)
        self.assertEqual(status, 0, f"msiexec /i {msi}:\n{log_end(log)}")

    def registry(self, key):
        """Every subkey's values of key, in each view of the registry."""
        found = {}
        for view in self.views:
            text = self.wine(["reg", "query", key, "/s", *view], self.env, check=False)
            found.update(reg_values(text))
        return found

    def entries(self):
        """The uninstall entries named Nubeko: {key: values}, the user's and the machine's."""
        found = {}
        for hive in ("HKCU", "HKLM"):
            found.update({k: v for k, v in self.registry(f"{hive}\\{UNINSTALL}").items()
                          if v.get("DisplayName") == "Nubeko"})
        return found

    def the_entry(self):
        entries = self.entries()
        self.assertEqual(len(entries), 1, f"uninstall entries: {entries}")
        return next(iter(entries.values()))

    def uninstall_all(self):
        """Runs each entry's uninstall command, as Programs and Features does."""
        for entry in self.entries().values():
            command = entry.get("UninstallString", "")
            self.assertRegex(command, r"^MsiExec\.exe /X\{[0-9A-F-]{36}\}$", entry)
            status, log = self.msiexec(*command.split(" ", 1)[1:])
            self.assertEqual(status, 0, f"{command}:\n{log_end(log)}")

    def listing(self):
        """Every file and folder of Windows' drive C:, by path. (Not the
        prefix's registry files, which Wine's server writes when it likes: the
        registry is read with reg.)"""
        paths = set()
        for folder, folders, files in os.walk(os.path.join(self.prefix, "drive_c")):
            paths.update(os.path.join(folder, name) for name in folders + files)
        return paths

    def assert_nothing_left(self, before, made_meanwhile=frozenset()):
        """Nothing is there that was not there before, but Windows Installer's
        own cache folders and what was made meanwhile, outside the installer
        (the program's web view's data)."""
        kept = {os.path.join(self.prefix, folder.format(user=self.user)) for folder in INSTALLER_FOLDERS}
        left = sorted(self.listing() - before - made_meanwhile - kept)
        self.assertEqual(left, [], "left behind")
        self.assertEqual(self.entries(), {}, "uninstall entries left")
        self.assertEqual(self.registry(r"HKCU\Software\Nubeko"), {}, "the program's registry key left")

    def assert_installed(self, exe):
        """One entry, of this build's version; its files in the program's
        folder, its Nubeko.exe the one given; one Start-menu shortcut."""
        entry = self.the_entry()
        self.assertEqual(entry.get("DisplayVersion"), self.version, entry)
        folder = self.on_disk(self.program_folder())
        self.assertEqual(sorted(os.listdir(folder)), sorted(FILES))
        with open(os.path.join(folder, "Nubeko.exe"), "rb") as installed, open(exe, "rb") as built:
            self.assertTrue(installed.read() == built.read(), f"the installed Nubeko.exe is not {exe}")
        menu = os.path.dirname(self.on_disk(self.start_menu_shortcut()))
        self.assertEqual([n for n in os.listdir(menu) if n.lower().startswith("nubeko")], ["Nubeko.lnk"])
        return entry

    # ---- cases

    def test_install_start_and_uninstall(self):
        """msiexec /i installs for the user: the program's files, the entry
        with the version, the shortcut with the icon; the shortcut starts the
        program, which shows its caption and page; the entry's uninstall
        command removes everything the installer put there."""
        before = self.listing()
        self.install(self.msi)
        built = os.path.join(os.path.dirname(self.built()), "packaging")

        with self.subTest("the files in %LOCALAPPDATA%\\Programs\\Nubeko"):
            entry = self.assert_installed(self.built())
            for name in ("LICENSE", "README.txt"):
                with open(os.path.join(self.on_disk(self.program_folder()), name), "rb") as installed, \
                        open(os.path.join(built, name), "rb") as archived:
                    self.assertTrue(installed.read() == archived.read(), f"{name} is not the archive's")

        with self.subTest("the entry of Programs and Features"):
            self.assertEqual(entry.get("Publisher"), "Nubeko developers", entry)
            self.assertEqual(entry.get("NoModify"), "0x1", entry)
            products = {k: v for k, v in self.registry(r"HKCU\Software\Microsoft\Installer\Products").items()
                        if v.get("ProductName") == "Nubeko"}
            self.assertEqual(len(products), 1, f"the user's products: {products}")
            product_icon = next(iter(products.values())).get("ProductIcon", "")
            with open(self.on_disk(product_icon), "rb") as icon, open(options.icon, "rb") as built_icon:
                self.assertTrue(icon.read() == built_icon.read(), f"{product_icon} is not the program's icon")

        with self.subTest("the Start-menu shortcut: the program, in its folder, with its icon"):
            with open(self.on_disk(self.start_menu_shortcut()), "rb") as f:
                link = read_shortcut(f.read())
            self.assertEqual(link["target"].lower(), (self.program_folder() + r"\Nubeko.exe").lower(), link)
            self.assertEqual(link.get("working folder", "").rstrip("\\").lower(), self.program_folder().lower(), link)
            self.assertEqual(link.get("arguments", ""), "", link)
            self.assertEqual(link.get("name"), "Nubeko", link)
            self.assertEqual((link.get("icon", "").lower(), link["icon index"]), (product_icon.lower(), 0), link)

        with self.subTest("the shortcut opened starts the program: its window, caption and page"):
            self.site.clear()
            before_start = self.listing()
            program = self.launch(program="start", args=["/wait", self.start_menu_shortcut()])
            self.main_window(program)
            reading = wait_for("the caption", lambda: (lambda r: r if r["title"] else None)(
                self.probe("title", WINDOW_CLASS)), 60)
            self.caption_time(reading)
            shown = self.probe("directory", WINDOW_CLASS)["directory"] or ""
            self.assertEqual(shown.rstrip("\\").lower(), self.program_folder().lower())
            wait_for("the start page to be asked for", lambda: [r for r in self.asked() if r[1] == START_PATH], 60)
            self.save_screenshot("installed-" + type(self).__name__)
            self.assertTrue(self.probe("close", WINDOW_CLASS)["found"])
            self.assertEqual(program.exit_status(timeout=60), 0, program.output())
            made_by_program = self.listing() - before_start

        with self.subTest("the entry's uninstall command leaves nothing behind"):
            self.uninstall_all()
            self.assert_nothing_left(before, made_by_program)

    def test_asks_for_no_administrator(self):
        """The installer tells Windows that it needs no administrator: the
        summary's word count has bit 8 (elevated privileges not required),
        and no ALLUSERS makes it a machine's install. Windows then installs
        it without asking; Wine, where every user is one, cannot show that."""
        msiinfo = lambda *args: subprocess.run(["msiinfo", *args], capture_output=True, timeout=60,
                                               check=True).stdout.decode()
        summary = msiinfo("suminfo", self.host(self.msi))
        self.assertTrue(int(re.search(r"^Source: (\d+)", summary, re.M).group(1)) & 8, summary)
        properties = dict(line.split("\t", 1) for line in msiinfo("export", self.host(self.msi), "Property").splitlines()
                          if "\t" in line)
        self.assertNotIn("ALLUSERS", properties)

    def test_upgrades(self):
        """A newer installer replaces an older version, and the other
        architecture's of the same version: one entry, this build's files. An
        older one does not install over this one, which stays whole."""
        cases = [
            ("an older version, then this one", self.older_msi, self.msi, True),
            ("this one, then an older version", self.msi, self.older_msi, False),
        ]
        if self.other_msi:
            cases.append(("the other architecture's of this version, then this one", self.other_msi, self.msi, True))
        for name, first, second, second_installs in cases:
            with self.subTest(name):
                before = self.listing()
                try:
                    self.install(first)
                    status, log = self.msiexec("/i", second)
                    if second_installs:
                        self.assertEqual(status, 0, f"msiexec /i {second}:\n{log_end(log)}")
                    else:
                        self.assertNotEqual(status, 0, f"msiexec /i {second} installed:\n{log_end(log)}")
                        # Refused for the newer product it found.
                        self.assertRegex(log, r"WIX_DOWNGRADE_DETECTED = \{[0-9A-F-]{36}\}", log_end(log))
                    self.assert_installed(self.built())
                finally:
                    self.uninstall_all()
                self.assert_nothing_left(before)


class InstallerUnderEmulatedWine32(EmulatedWine32, Installer, unittest.TestCase):
    """The shipped 32-bit build's installer, under wine32 in the emulated
    i386 root."""

    @staticmethod
    def built():
        return options.win32

    @staticmethod
    def other():
        return None


class InstallerUnderWine64(Wine64, Installer, unittest.TestCase):
    """The x86_64 build's installer, under wine64; the 32-bit build's, when
    given, is the other architecture's."""

    views = (("/reg:64",), ("/reg:32",))

    @staticmethod
    def built():
        return options.win64

    @staticmethod
    def other():
        return options.win32


if __name__ == "__main__":
    suite.main(__doc__, required=("icon", "probe", "older_msi"))
