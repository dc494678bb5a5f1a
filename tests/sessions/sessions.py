#!/usr/bin/env python3
"""The program in the sessions it may be started from: a wall clock far past
2106, a library reading the environment on a thread of its own while the
program starts, and the states a desktop session's buses and folders are
found in.

Usage: sessions.py --nubeko PATH --environment-reader PATH --host HOST:PORT
                   [--artifacts DIR] [unittest args]
"""

import calendar
import datetime
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from desktop import Desktop, faked_clock, family, fresh_env, wait_for  # noqa: E402
from desktop import suite  # noqa: E402
from desktop.processes import make_scratch, remove_scratch  # noqa: E402
from desktop.nubeko import GIVEN_UP, caption, page_processes  # noqa: E402
from start_page import start_page_site  # noqa: E402

options = suite.options
EPOCH = datetime.datetime(1970, 1, 1)


def moment(seconds):
    """A moment in UTC, seconds after the epoch, by Python's own calendar."""
    return EPOCH + datetime.timedelta(seconds=seconds)


def read_lines(path):
    try:
        with open(path) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class SessionTest(unittest.TestCase):
    """One desktop with openbox and the start page's site for a class."""

    @classmethod
    def setUpClass(cls):
        cls.site = start_page_site(options.host).start()
        cls.addClassCleanup(cls.site.stop)
        cls.desktop = Desktop.xvfb((1280, 1024))
        cls.addClassCleanup(cls.desktop.close)

    def launch(self, env=None, **extra):
        program = self.desktop.launch([options.nubeko], env=env, **extra)
        self.addCleanup(program.end)
        return program

    def close_with_escape(self, program, window):
        self.desktop.keys(window, "Escape")
        self.assertEqual(program.exit_status(60), 0, program.output())
        wait_for("the engine's processes to end", lambda: not page_processes(program), 60)


class FarClock(SessionTest):
    """Started again and again under a faked wall clock past 2106-02-07 (past
    32 bits of seconds), the program shows its window every time, captioned
    with the date and time Python's calendar gives for that moment."""

    MOMENTS = [2**32, 2**32 + 1, calendar.timegm((2108, 2, 29, 23, 59, 59)),
               calendar.timegm((2126, 7, 23, 9, 52, 7)), calendar.timegm((2200, 3, 1, 0, 0, 0)),
               calendar.timegm((2400, 2, 29, 12, 0, 0)), 2**33, calendar.timegm((3000, 1, 1, 0, 0, 7))]
    STARTS = 20

    def test_window_and_exact_caption_at_every_start(self):
        for n in range(self.STARTS):
            seconds = self.MOMENTS[n % len(self.MOMENTS)]
            at = moment(seconds)
            self.assertGreaterEqual(seconds, 2**32)
            with self.subTest(start=n, moment=str(at)):
                program = self.launch(**faked_clock(at.strftime("%Y-%m-%d %H:%M:%S"), "UTC"))
                window = self.desktop.toplevel(program, visible=True, timeout=120)
                expected = caption(at)
                wait_for(f"the caption {expected!r}", lambda: self.desktop.title(window) == expected, 60)
                self.close_with_escape(program, window)


class EnvironmentReadOnThreads(SessionTest):
    """A preloaded library reads the environment on a thread of its own from
    before main: the program never changes its environment, also where it
    must start in another one, and under a far clock."""

    def test_environment_never_changes_under_a_reading_thread(self):
        states = [
            ("as the desktop has it", {}, False),
            ("a scale the program starts again without", {"GDK_SCALE": "2"}, False),
            ("a session bus that is gone", {"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"}, True),
            ("a clock past 2106", faked_clock("2126-07-23 09:52:07", "UTC"), False),
            ("the state a start in place carries", {"NUBEKO_RESTARTED": "0:0"}, False),
        ]
        program_file = os.path.realpath(options.nubeko)
        for name, extra, notice in states:
            with self.subTest(name):
                log = os.path.join(self.desktop.tmp, f"reader-{name.replace(' ', '-')}.log")
                loads = len(self.site.logged("loaded"))
                preload = " ".join(p for p in (extra.get("LD_PRELOAD"), options.environment_reader) if p)
                program = self.launch(**dict(extra, LD_PRELOAD=preload, NUBEKO_TEST_READER_PROGRAM=program_file,
                                             NUBEKO_TEST_READER_LOG=log))
                try:
                    window = self.desktop.toplevel(program, visible=True, timeout=120)
                    wait_for("the start page", lambda: len(self.site.logged("loaded")) > loads, 120)
                    self.assertTrue(page_processes(program), "the engine's page processes run")
                    self.close_with_escape(program, window)
                finally:
                    lines = read_lines(log)
                    self.assertEqual([line for line in lines if line.startswith("changed")], [], program.output())
                self.assertIn(f"reading {program.pid}", lines, "the reader ran in the program")
                self.assertEqual("nubeko: 会话总线" in program.output(), notice, program.output())


def start_bus(desktop, folder, user=None, runtime=None):
    """A session bus of its own, listening in folder (made here), run as the
    given user (uid) or this one; returns its address once it listens."""
    os.makedirs(folder, exist_ok=True)
    socket = os.path.join(folder, "bus")
    env = dict(desktop.env, XDG_RUNTIME_DIR=runtime or folder)
    command = ["dbus-daemon", "--session", "--nofork", f"--address=unix:path={socket}"]
    if user is not None:
        os.chown(folder, user, user)
        command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--", *command]
    desktop.spawn_helper(command, env=env)
    wait_for(f"a bus listening on {socket}", lambda: os.path.exists(socket), 30)
    return f"unix:path={socket}"


def start_silent_socket(desktop, path):
    """A socket that takes connections and never says a word; returns its address."""
    desktop.spawn_helper([sys.executable, "-c", SILENT_SOCKET, path])
    wait_for(f"a socket on {path}", lambda: os.path.exists(path), 30)
    return f"unix:path={path}"


SILENT_SOCKET = """
import socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
server.listen(16)
held = []
while True:
    held.append(server.accept())
"""


NOBODY = 65534
SESSION_BUS, ACCESSIBILITY_BUS = "会话总线", "无障碍总线"


def namespaces(pid):
    """The mount and user namespaces a process runs in."""
    return tuple(os.readlink(f"/proc/{pid}/ns/{kind}") for kind in ("mnt", "user"))


class SessionStates(SessionTest):
    """The states a session is found in, each on a display of its own with its
    own buses: the page shows, its processes in their sandbox; where a part of
    the session was left out, one line on standard error names it; nothing
    is left running after Escape."""

    @classmethod
    def setUpClass(cls):
        cls.site = start_page_site(options.host).start()
        cls.addClassCleanup(cls.site.stop)

    # Each state: (what the program gets: environment changes, None to unset,
    # and optionally "user", "cwd", "after_start"), from a display, a scratch
    # folder only this user may enter, and one any user may.

    def state_no_session_bus(self, d, own, shared):
        return {}

    def state_session_bus_gone(self, d, own, shared):
        # A terminal that outlived its login: the runtime folder went with it.
        return {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={own}/run-ended/bus"}

    def state_accessibility_bus_gone(self, d, own, shared):
        return {"DBUS_SESSION_BUS_ADDRESS": start_bus(d, f"{own}/bus"),
                "AT_SPI_BUS_ADDRESS": f"unix:path={own}/run-ended/at-spi/bus"}

    def state_accessibility_bus_of_a_removed_runtime_folder(self, d, own, shared):
        # A first start of the session's accessibility bus ran in a runtime
        # folder that has since gone; the session bus still names it.
        first = f"{own}/run-first"
        os.makedirs(first, mode=0o700)
        address = start_bus(d, f"{own}/bus", runtime=first)
        named = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                "org.a11y.Bus.GetAddress"], env=dict(d.env, DBUS_SESSION_BUS_ADDRESS=address),
                               capture_output=True, text=True, timeout=60)
        self.assertIn(first, named.stdout, named.stderr)
        shutil.rmtree(first)
        return {"DBUS_SESSION_BUS_ADDRESS": address}

    def state_display_names_an_accessibility_bus_not_here(self, d, own, shared):
        # ssh -X: the display's property names a socket of the other machine.
        d.run("xprop", "-root", "-f", "AT_SPI_BUS", "8s", "-set", "AT_SPI_BUS", f"unix:path={own}/remote/at-spi/bus")
        return {}

    def state_runtime_folder_missing(self, d, own, shared):
        return {"DBUS_SESSION_BUS_ADDRESS": start_bus(d, f"{own}/bus"), "XDG_RUNTIME_DIR": f"{own}/run-missing"}

    def state_runtime_folder_unset(self, d, own, shared):
        return {"DBUS_SESSION_BUS_ADDRESS": start_bus(d, f"{own}/bus"), "XDG_RUNTIME_DIR": None}

    def state_temporary_folder_missing(self, d, own, shared):
        return {"TMPDIR": f"{own}/tmp-missing"}

    def state_session_bus_of_another_user(self, d, own, shared):
        return {"DBUS_SESSION_BUS_ADDRESS": start_bus(d, f"{shared}/other-bus", user=NOBODY)}

    def state_session_bus_never_answers(self, d, own, shared):
        return {"DBUS_SESSION_BUS_ADDRESS": start_silent_socket(d, f"{own}/silent-bus")}

    def state_accessibility_bus_refuses(self, d, own, shared):
        return {"DBUS_SESSION_BUS_ADDRESS": start_bus(d, f"{own}/bus"),
                "AT_SPI_BUS_ADDRESS": start_bus(d, f"{shared}/other-accessibility-bus", user=NOBODY)}

    def unprivileged(self, shared, writable_home):
        """A home, runtime folder and working folder for the unprivileged
        user: the home its own, or the folders read-only to it."""
        home = f"{shared}/home"
        env = fresh_env(home)
        runtime = f"{shared}/run"
        os.makedirs(runtime, mode=0o700)
        os.chown(runtime, NOBODY, NOBODY)
        if writable_home:
            for folder, _, _ in os.walk(home):
                os.chown(folder, NOBODY, NOBODY)
        else:
            for folder in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
                os.makedirs(env[folder], exist_ok=True)
        folders = {k: v for k, v in env.items() if k == "HOME" or k.startswith("XDG_")}
        return dict(folders, user=NOBODY, cwd=shared, XDG_RUNTIME_DIR=runtime)

    def state_unprivileged_user(self, d, own, shared):
        return self.unprivileged(shared, writable_home=True)

    def state_home_read_only(self, d, own, shared):
        return self.unprivileged(shared, writable_home=False)

    def state_started_from_a_folder_later_removed(self, d, own, shared):
        folder = f"{own}/launch"
        os.makedirs(folder)
        return {"cwd": folder, "after_start": lambda: shutil.rmtree(folder)}

    STATES = [
        ("no session bus at all", state_no_session_bus, None),
        ("the session bus's socket is gone", state_session_bus_gone, SESSION_BUS),
        ("the accessibility bus's socket is gone", state_accessibility_bus_gone, ACCESSIBILITY_BUS),
        ("the session bus names an accessibility bus whose runtime folder was removed",
         state_accessibility_bus_of_a_removed_runtime_folder, ACCESSIBILITY_BUS),
        ("the display names an accessibility bus that is not here, no session bus",
         state_display_names_an_accessibility_bus_not_here, None),
        ("the runtime folder is missing", state_runtime_folder_missing, None),
        ("the runtime folder is unset", state_runtime_folder_unset, None),
        ("the temporary folder is missing", state_temporary_folder_missing, None),
        ("a session bus of another user", state_session_bus_of_another_user, SESSION_BUS),
        ("a session bus that never answers", state_session_bus_never_answers, SESSION_BUS),
        ("an accessibility bus that refuses the connection", state_accessibility_bus_refuses, ACCESSIBILITY_BUS),
        ("an unprivileged user", state_unprivileged_user, None),
        ("home and its folders read-only", state_home_read_only, None),
        ("started from a folder that is later removed", state_started_from_a_folder_later_removed, None),
    ]

    def test_page_shown_sandboxed_in_every_state(self):
        for name, state, left_out in self.STATES:
            with self.subTest(name), Desktop.xvfb((1280, 1024)) as d:
                shared = make_scratch("nubeko-session-")
                os.chmod(shared, 0o755)
                self.addCleanup(remove_scratch, shared)
                arranged = state(self, d, d.tmp, shared)
                user, cwd, after_start = (arranged.pop(k, None) for k in ("user", "cwd", "after_start"))
                env = fresh_env(os.path.join(d.tmp, "home"), **d.session_env)
                env.pop("NO_AT_BRIDGE")  # as a desktop has it: the toolkit's accessibility on
                for key, value in arranged.items():
                    if value is None:
                        env.pop(key, None)
                    else:
                        env[key] = value
                command = [options.nubeko]
                if user is not None:
                    command = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", "--", *command]
                loads = len(self.site.logged("loaded"))
                program = d.launch(command, env=env, cwd=cwd)
                if after_start:
                    after_start()
                window = d.toplevel(program, visible=True, timeout=120)
                try:
                    wait_for("the start page", lambda: len(self.site.logged("loaded")) > loads, 120)
                except AssertionError as e:
                    raise AssertionError(f"{e}; the program's output:\n{program.output()}") from None
                pages = page_processes(program)
                self.assertTrue(pages, "page processes")
                for page in pages:
                    self.assertNotEqual(namespaces(page), namespaces(program.pid), "a page process in its sandbox")
                d.keys(window, "Escape")
                self.assertEqual(program.exit_status(60), 0, program.output())
                wait_for("the program's processes to end", lambda: not family(program.pid, below=False), 60)
                notices = [line for line in program.output().splitlines() if line.startswith("nubeko: ")]
                if left_out:
                    self.assertEqual(len(notices), 1, program.output())
                    self.assertTrue(notices[0].startswith("nubeko: " + left_out), notices[0])
                else:
                    self.assertEqual(notices, [], program.output())


class LaunchRefused(SessionTest):
    """The engine cannot launch its page process's D-Bus proxy (the session
    bus went after the program looked at the session) and ends the program
    with a fatal error: the program starts again in place, tries once more,
    for its notice, and on the same refusal shows the notice without the
    engine, which starts nothing by itself; Escape still ends it."""

    REFUSED = "nubeko: 网页引擎不能启动它的进程（Failed to fully launch dbus-proxy"

    def test_a_repeated_refusal_ends_in_the_notice_without_the_engine(self):
        # A start the session rules settled looks at the session no more: the
        # bus it names is gone by the time the engine launches.
        program = self.launch(NUBEKO_SESSION="", DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.desktop.tmp}/gone/bus")
        pid = program.pid
        wait_for("two starts in place", lambda: program.output().count(self.REFUSED) >= 2 or not program.alive(), 180)
        wait_for("the notice without the engine", lambda: program.output().count(GIVEN_UP) >= 1
                 or not program.alive(), 60)
        self.assertTrue(program.alive(), program.output())
        self.assertEqual(program.pid, pid)
        window = self.desktop.toplevel(program, visible=True, timeout=60)
        end = time.monotonic() + 10
        while time.monotonic() < end:
            self.assertTrue(program.alive(), program.output())
            self.assertEqual(page_processes(program), [], "a page process started by itself")
            time.sleep(0.5)
        self.assertEqual(program.output().count(self.REFUSED), 2, program.output())
        self.assertNotIn("ERROR", program.output())
        self.close_with_escape(program, window)
        wait_for("the program's processes to end", lambda: not family(pid, below=False), 60)


if __name__ == "__main__":
    suite.main(__doc__, required=("nubeko", "environment_reader", "host"))
