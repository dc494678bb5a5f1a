#!/usr/bin/env python3
"""Checks of the arm64 Linux program, run by qemu-aarch64 in the emulated arm64
root (setup.sh beside this file): on a private Xvfb with openbox on the host,
whose socket the root sees, against the sample gallery on loopback.

- Program: the cross-built program in the root: its window centred at its
  outer size, its caption showing the time, the start page asked for
  and drawn, Escape ending it with status 0 and nothing of it left running;
- Package: cpack's Debian package of the arm64 build, for arm64 with the
  root's libraries as its dependencies, installed into the root with the
  root's own dpkg, and the program started from it;
- StartsAgainInPlace: the test build whose first page process dies as it
  launches starts again in place under emulation, where the kernel hands the
  program to qemu, and then shows its page.

The web engine under emulation takes about ten seconds to draw a page: every
wait is generous. The programs run on the real clock: with libfaketime
preloaded, a thread that the engine's libraries start as they load can call
one of its functions before its own start has looked up the one it stands
for, and jump to address 0; under emulation that start is slow enough for
about one run of a check in twenty to die so.

Usage: arm64_checks.py --nubeko PATH --pages-die-at-launch PATH --build DIR --setup DIR
                       --host HOST:PORT [--artifacts DIR] [unittest args]
"""

import argparse
import atexit
import contextlib
import datetime
import fcntl
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from desktop import OPENBOX, SITE_ROOT, Desktop, Site, wait_for  # noqa: E402
from desktop.nubeko import OUTER, RESTARTED, START_PATH, caption, caption_time, centred  # noqa: E402
from desktop.suite import require_built, run_tests  # noqa: E402

options = None  # the parsed command line

SCREEN = (1280, 1024)
SESSION = str(os.getpid())  # the emulated root's session: this process
MULTIARCH = "aarch64-linux-gnu"
EM_AARCH64 = 183  # ELF machine number
CAPTION_LAG = datetime.timedelta(seconds=10)  # a caption's time behind the clock, at most, under emulation
PROGRAM_MARK = "NUBEKO_ARM64_PROGRAM"  # in the environment of the programs a check starts, and their children
WINDOW_WAIT = 180  # the window of a program started under emulation
PAGE_WAIT = 240  # its page drawn


def elf_machine(path):
    with open(path, "rb") as f:
        header = f.read(20)
    if header[:4] != b"\x7fELF":
        return None
    return int.from_bytes(header[18:20], "little")


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f"{pid} " + f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return f"{pid} (gone)"


class EmulatedRoot:
    """The arm64 root, set up for this process's session and taken down with
    it, also when a signal ends the run: what the session started in the root
    ends with it."""

    def __init__(self):
        self.setup = os.path.join(options.setup, "setup.sh")
        self.teardown = os.path.join(options.setup, "teardown.sh")
        result = subprocess.run([self.setup, SESSION], capture_output=True, text=True, timeout=3600)
        if result.returncode != 0:
            raise AssertionError(f"setup.sh failed ({result.returncode}):\n{result.stderr}")
        self.path = result.stdout.strip().splitlines()[-1]
        self.up = True
        atexit.register(self.close)
        self.cache = os.path.dirname(self.path)
        # The session's own folder in the root's /tmp, which the teardown removes.
        self.tmp = f"/tmp/nubeko-{SESSION}"
        os.makedirs(self.outside(self.tmp), exist_ok=True)
        self.homes = 0
        self.bus = None

    def close(self):
        if self.up:
            self.up = False
            subprocess.run([self.teardown, SESSION], timeout=600, check=False)

    def outside(self, path):
        """Where a path of the root lies on the host."""
        return self.path + path

    def copy_in(self, source):
        """Copies a file into the session's folder; returns its path in the root."""
        inside = f"{self.tmp}/{os.path.basename(source)}"
        shutil.copy2(source, self.outside(inside))
        return inside

    def run(self, *command, timeout=600):
        """Runs a command in the root, as root; returns its output, fails with it."""
        result = subprocess.run(["chroot", self.path, "/usr/bin/env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                 "LC_ALL=C.UTF-8", f"NUBEKO_EMU_SESSION={SESSION}", *command],
                                capture_output=True, text=True, timeout=timeout)
        if result.returncode != 0:
            raise AssertionError(f"{command} in the root failed ({result.returncode}):\n{result.stdout}{result.stderr}")
        return result.stdout

    def in_root(self, env, command):
        """The command line that runs a command in the root, in an environment
        of its own that carries the session."""
        env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "NUBEKO_EMU_SESSION": SESSION, **env}
        return ["chroot", self.path, "/usr/bin/env", "-i", *(f"{k}={v}" for k, v in env.items()), *command]

    def start_bus(self, desktop):
        """The desktop session's bus, as a desktop has one (else GLib starts
        one of its own for the first program, which outlives it); ended with
        the desktop."""
        address = f"{self.tmp}/bus"
        desktop.spawn_helper(self.in_root({}, ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                                f"--address=unix:path={address}"]),
                             env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})
        wait_for("the session bus", lambda: os.path.exists(self.outside(address)), 120)
        self.bus = f"unix:path={address}"

    def launch(self, desktop, program, **extra):
        """Starts a program of the root on the desktop, with a HOME and XDG
        folders of its own in the root and the session's bus; its processes
        carry the session and a mark of their own."""
        home = f"{self.tmp}/home-{self.homes}"
        self.homes += 1
        os.makedirs(self.outside(home + "/run"), mode=0o700)
        env = {"HOME": home, "XDG_CONFIG_HOME": home + "/.config", "XDG_CACHE_HOME": home + "/.cache",
               "XDG_DATA_HOME": home + "/.local/share", "XDG_STATE_HOME": home + "/.local/state",
               "XDG_RUNTIME_DIR": home + "/run", "NO_AT_BRIDGE": "1", "DBUS_SESSION_BUS_ADDRESS": self.bus,
               PROGRAM_MARK: "1", **desktop.session_env, **extra}
        return desktop.launch(self.in_root(env, [program]), env={"PATH": os.environ.get("PATH", "/usr/bin:/bin")})

    def processes(self):
        """The processes in the root that programs of this session started
        (not the bus, nor what it started)."""
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{name}/root") != self.path:
                    continue
                with open(f"/proc/{name}/environ", "rb") as f:
                    env = f.read().split(b"\0")
                if f"NUBEKO_EMU_SESSION={SESSION}".encode() in env and f"{PROGRAM_MARK}=1".encode() in env:
                    found.append(int(name))
            except OSError:
                pass
        return found


class Arm64Test(unittest.TestCase):
    """A desktop, the gallery's site and the root for a test class."""

    @classmethod
    def setUpClass(cls):
        cls.root = EmulatedRoot()
        cls.addClassCleanup(cls.root.close)
        cls.desktop = Desktop.xvfb(SCREEN, wm=OPENBOX)
        cls.addClassCleanup(cls.desktop.close)
        cls.root.start_bus(cls.desktop)
        cls.site = Site(options.host, folders={"/": SITE_ROOT}).start()
        cls.addClassCleanup(cls.site.stop)

    @classmethod
    def start(cls, program, **extra):
        """Starts a program of the root in UTC, with extra in its environment."""
        return cls.root.launch(cls.desktop, program, TZ="UTC", **extra)

    @classmethod
    def window_of(cls, program):
        try:
            return cls.desktop.toplevel(program, visible=True, timeout=WINDOW_WAIT)
        except AssertionError:
            print(program.output(), file=sys.stderr)
            raise

    def assert_caption_of_the_time(self, window):
        """The caption, exactly as the oracle writes it, of a moment of the
        UTC clock between a little before it was read and its reading."""
        def utc_now():
            return datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None, microsecond=0)
        earliest = utc_now() - CAPTION_LAG
        title = wait_for("a caption", lambda: self.desktop.title(window), 60)
        latest = utc_now()
        shown = caption_time(title)
        self.assertIsNotNone(shown, f"not a caption: {title!r}")
        self.assertEqual(title, caption(shown))
        self.assertTrue(earliest <= shown <= latest, f"{title!r} is not of a time from {earliest} to {latest}")

    def assert_page_drawn(self, window, name):
        """The gallery in the window: a picture's worth of colours in the pane,
        the same in two looks one after the other; saved as an artifact."""
        d = self.desktop
        looks = []

        def settled():
            looks.append(d.window_picture(window).data)
            colours = len({looks[-1][i:i + 3] for i in range(0, len(looks[-1]), 3)})
            return colours > 200 and len(looks) > 1 and looks[-2] == looks[-1]
        wait_for("the gallery drawn in the window", settled, PAGE_WAIT, 1.0)
        if options.artifacts:
            d.save_screenshot(os.path.join(options.artifacts, name + ".png"), crop=d.geometry(d.frame(window)))

    def assert_ends_on_escape(self, program, window):
        self.desktop.keys(window, "Escape")
        self.assertEqual(program.exit_status(120), 0)
        try:
            wait_for("the program's processes in the root to end", lambda: not self.root.processes(), 60)
        except AssertionError:
            self.fail("left running in the root: " + "; ".join(map(command_line, self.root.processes())))


class Program(Arm64Test):
    """One copy of the cross-built program, run from the session's folder in
    the root; the tests run in the order of their names."""

    @classmethod
    def setUpClass(cls):
        if elf_machine(options.nubeko) != EM_AARCH64:
            raise AssertionError(f"{options.nubeko} is not an arm64 program")
        super().setUpClass()
        cls.program = cls.start(cls.root.copy_in(options.nubeko))
        cls.window = cls.window_of(cls.program)

    def test_0_runs_emulated(self):
        # The kernel hands the program to the registered qemu-aarch64.
        self.assertTrue(os.path.basename(os.readlink(f"/proc/{self.program.pid}/exe")).startswith("qemu-aarch64"))

    def test_1_outer_rectangle_is_centred(self):
        # Placed again once the window manager has told its frame, which
        # under emulation may come after the window is shown.
        d = self.desktop
        expected = centred(d.size, OUTER) + OUTER
        try:
            wait_for("the window centred", lambda: d.geometry(d.frame(self.window)) == expected, 60)
        finally:
            self.assertEqual(d.geometry(d.frame(self.window)), expected)

    def test_2_caption_of_the_time(self):
        self.assert_caption_of_the_time(self.window)

    def test_3_start_page_is_asked_for_and_drawn(self):
        # Asked twice at start-up; the second navigation replaces the first,
        # which may end before it reaches the server.
        wait_for("the start page request", lambda: self.site.count(START_PATH) >= 1, PAGE_WAIT)
        self.assert_page_drawn(self.window, "arm64-program")
        self.assertIn(self.site.count(START_PATH), (1, 2))

    def test_4_escape_ends_it_with_status_0_and_nothing_left(self):
        self.assert_ends_on_escape(self.program, self.window)


class StartsAgainInPlace(Arm64Test):
    def test_a_page_process_that_dies_as_it_launches(self):
        # The engine ends the program; it runs its own executable again in
        # the same process, which the kernel hands to qemu again.
        counter = f"{self.root.tmp}/launches-to-fail"
        with open(self.root.outside(counter), "w") as f:
            f.write("1\n")
        program = self.start(self.root.copy_in(options.pages_die_at_launch),
                                  NUBEKO_TEST_LAUNCHES_TO_FAIL=counter)
        wait_for("the program to start again", lambda: RESTARTED in program.output() or not program.alive(),
                 WINDOW_WAIT, told=program.output)
        self.assertIn(RESTARTED, program.output(), f"it ended instead, status {program.process.returncode}")
        window = self.window_of(program)
        self.assert_caption_of_the_time(window)
        self.assert_page_drawn(window, "arm64-started-again")
        # One start in place, for the one launch made to fail.
        self.assertEqual(program.output().count(RESTARTED), 1, program.output())
        self.assert_ends_on_escape(program, window)


@contextlib.contextmanager
def locked(path):
    """Holds a lock file: one run at a time installs into the shared root."""
    with open(path, "w") as f:
        fcntl.flock(f, fcntl.LOCK_EX)
        yield


class Package(Arm64Test):
    def test_package_installs_into_the_root_and_its_program_runs(self):
        out = os.path.join(self.desktop.tmp, "package")
        made = subprocess.run(["cpack", "-G", "DEB", "-B", out], cwd=options.build, capture_output=True, text=True,
                              timeout=600)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        deb = os.path.join(out, "nubeko_2.0_arm64.deb")
        self.assertTrue(os.path.exists(deb), f"no {os.path.basename(deb)} in {os.listdir(out)}")

        def field(name):
            return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                                  check=True).stdout.strip()
        self.assertEqual(field("Architecture"), "arm64")
        depends = [d.strip().split()[0] for d in field("Depends").split(",")]
        for library in ("libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0"):
            self.assertIn(library, depends)

        with locked(os.path.join(self.root.cache, "package.lock")):
            inside = self.root.copy_in(deb)
            # dpkg refuses a package whose dependencies the root lacks.
            self.root.run("dpkg", "-i", inside)
            try:
                self.assertIn("/usr/bin/nubeko", self.root.run("dpkg", "-L", "nubeko").split())
                self.assertEqual(elf_machine(self.root.outside("/usr/bin/nubeko")), EM_AARCH64)
                program = self.start("nubeko")
                window = self.window_of(program)
                self.assert_caption_of_the_time(window)
                self.assert_page_drawn(window, "arm64-package")
                self.assert_ends_on_escape(program, window)
            finally:
                self.root.run("dpkg", "--purge", "nubeko")


def main():
    global options
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("--nubeko", "--pages-die-at-launch", "--build", "--setup", "--host"):
        parser.add_argument(name, required=True)
    parser.add_argument("--artifacts")
    options, rest = parser.parse_known_args()
    require_built({"--nubeko": options.nubeko, "--pages-die-at-launch": options.pages_die_at_launch})
    run_tests([sys.argv[0], *rest])


if __name__ == "__main__":
    main()
