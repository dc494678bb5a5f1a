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
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from desktop import Desktop, faked_clock, fresh_env, wait_for  # noqa: E402
from desktop import suite  # noqa: E402
from desktop.fake_clock import libfaketime  # noqa: E402
from desktop.nubeko import CAPTION_PREFIX, page_processes, time_text  # noqa: E402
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
                expected = CAPTION_PREFIX + time_text(at)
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


if __name__ == "__main__":
    suite.main(__doc__, required=("nubeko", "environment_reader", "host"))
