#!/usr/bin/env python3
"""End-to-end tests of the Linux program: real windows on a private Xvfb, with
openbox or without a window manager, against a request-logging server that
serves a start page which reports its loads and keydowns back.

Usage: e2e.py --nubeko PATH --no-web-view PATH --text-alloc-fails PATH
              --probe PATH --host HOST:PORT [--artifacts DIR] [unittest args]
"""

import collections
import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
import desktop  # noqa: E402
from desktop import NO_WM, OPENBOX, TitleSpy, faked_clock, wait_for  # noqa: E402
from desktop.nubeko import (CAPTION, ERROR_TITLE, FATAL_PREFIX, OUTER, PANE, START_PATH,  # noqa: E402
                            caption, centred, moment, time_text, wait_ticking)
from desktop import suite  # noqa: E402
from start_page import PAGE_BLUE, start_page_site  # noqa: E402

options = suite.options
GTK_RESPONSE_OK = -5
GTK_MESSAGE_ERROR = 3


def save_screenshot(screen, name):
    if options.artifacts:
        screen.save_screenshot(os.path.join(options.artifacts, name + ".png"))


# ---------------------------------------------------------------- scenarios


class DesktopTest(unittest.TestCase):
    """A test class sharing one desktop and one site."""

    screen = (1920, 1080)
    wm = OPENBOX

    @classmethod
    def setUpClass(cls):
        cls.desktop = desktop.Desktop.xvfb(cls.screen, cls.wm)
        cls.addClassCleanup(cls.desktop.close)
        cls.site = start_page_site(options.host).start()
        cls.addClassCleanup(cls.site.stop)
        cls.addClassCleanup(lambda: save_screenshot(cls.desktop, cls.__name__))


class MainWindowTest(DesktopTest):
    """One copy of the program for the whole class, and a second one for a
    while; the tests run in the order of their names."""

    page = None  # the first copy's page, known once a key reached it

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.program = cls.desktop.launch([options.nubeko])
        cls.window = cls.desktop.toplevel(cls.program)
        cls.titles = TitleSpy(cls.desktop, cls.window)
        cls.desktop.toplevel(cls.program, visible=True)

    def test_0_working_directory_is_the_program_folder(self):
        self.assertEqual(os.readlink(f"/proc/{self.program.pid}/cwd"),
                         os.path.dirname(os.path.realpath(options.nubeko)))

    def test_1_title_is_empty_until_the_first_tick_then_ticks(self):
        wait_for("three captions", lambda: len({v for _, v in self.titles.seen() if v}) >= 3, 30)
        values = [v for _, v in self.titles.seen()]
        self.assertEqual(values[0], "", "the title before the first tick")
        for value in values[1:]:
            self.assertTrue(CAPTION.fullmatch(value), f"not a caption: {value!r}")
        self.assertGreaterEqual(len(set(values[1:])), 3, "the caption changes every second")

    def test_2_outer_rectangle_is_centred_and_fixed(self):
        d = self.desktop
        self.assertEqual(d.geometry(d.frame(self.window)), centred(d.size, OUTER) + OUTER)
        hints = d.xprop(self.window, "WM_NORMAL_HINTS")
        minimum = re.search(r"minimum size: (\d+) by (\d+)", hints)
        maximum = re.search(r"maximum size: (\d+) by (\d+)", hints)
        self.assertTrue(minimum and maximum, hints)
        self.assertEqual(minimum.groups(), maximum.groups(), "a fixed frame has min = max size")
        self.assertEqual(tuple(map(int, minimum.groups())), d.geometry(self.window)[2:])
        if self.wm.manages:
            actions = d.xprop(self.window, "_NET_WM_ALLOWED_ACTIONS")
            self.assertIn("_NET_WM_ACTION_MINIMIZE", actions)
            self.assertIn("_NET_WM_ACTION_CLOSE", actions)
            for action in ("_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT",
                           "_NET_WM_ACTION_RESIZE"):
                self.assertNotIn(action, actions)

    def assert_pane_shown(self):
        """The page fills the pane at (-8, 0) 792x688 of the client area: its
        8-pixel red left edge is hidden, and the pane ends at 784, 688."""
        d = self.desktop
        cx, cy, cw, ch = d.geometry(self.window)
        y = max(0, -cy) + 100  # a row on screen
        wait_for("the page in the window", lambda: d.screenshot().pixel(cx, cy + y) == PAGE_BLUE)
        shot = d.screenshot()
        right, bottom = PANE[0] + PANE[2], PANE[1] + PANE[3]
        for x, y, inside in [(0, y, True), (right - 1, y, True), (right, y, False),
                             (400, 0, True), (400, bottom - 1, True), (400, bottom, False)]:
            if x < cw and y < ch and shot.on_screen(cx + x, cy + y):
                colour = shot.pixel(cx + x, cy + y)
                if inside:
                    self.assertEqual(colour, PAGE_BLUE, f"client pixel {x},{y} lies in the pane")
                else:
                    self.assertNotEqual(colour, PAGE_BLUE, f"client pixel {x},{y} lies outside the pane")

    def test_3_start_page_is_requested_and_shown(self):
        wait_for("the start page request", lambda: self.site.count(START_PATH) >= 1)
        wait_for("the start page to load", lambda: self.site.logged("loaded"))
        self.assert_pane_shown()

    def keys_before(self, entry):
        """The keys that reached the same page before a logged key, in order,
        once all of their reports are in."""
        n = int(entry["n"])

        def earlier():
            found = {int(r.query["n"]): r.query["key"] for r in self.site.logged("key", page=entry["page"])}
            return [found[i] for i in range(1, n)] if all(i in found for i in range(1, n)) else None
        wait_for("the earlier keys' reports", lambda: earlier() is not None)
        return earlier()

    def test_4_tab_is_taken_enter_and_shift_escape_reach_the_page(self):
        d = self.desktop
        d.keys(self.window, "Tab", "shift+Tab", "Return")
        enter = wait_for("Enter in the page", lambda: self.site.first("key", key="Enter")).query
        # Shift on its own is an ordinary key and reaches the page.
        self.assertEqual(self.keys_before(enter), ["Shift"], "what reached the page before Enter")
        type(self).page = enter["page"]
        d.keys(self.window, "shift+Escape")
        escape = wait_for("Shift+Escape in the page", lambda: self.site.first("key", key="Escape", shift=1)).query
        self.assertEqual(self.keys_before(escape), ["Shift", "Enter", "Shift"])
        self.assertTrue(self.program.alive(), "Shift+Escape must not close the window")

    def test_5_second_copy_runs_beside_and_closes_alone(self):
        if self.page is None:
            self.skipTest("needs the key test's page")
        d = self.desktop
        loads = len(self.site.logged("loaded"))
        # The command line is ignored, also what GTK would take for itself.
        second = d.launch([options.nubeko, "--display=:9999", "--help", "http://example.invalid/"])
        other = d.toplevel(second, visible=True)
        self.assertNotEqual(other, self.window)
        wait_ticking(d, other)
        wait_for("the second copy's page", lambda: len(self.site.logged("loaded")) > loads)
        d.activate(other)
        # Activated again, the first window puts the focus back into its page.
        d.keys(self.window, "Return")
        wait_for("Enter in the first copy's page",
                 lambda: len(self.site.logged("key", key="Enter", page=self.page)) == 2)
        d.close_window(other)
        self.assertEqual(second.exit_status(), 0)
        self.assertTrue(self.program.alive(), "closing one copy ended the other")
        closed = time.monotonic()
        wait_for("the first copy's caption to tick on",
                 lambda: len({v for t, v in self.titles.seen() if t > closed}) >= 2, 30)

    def test_6_minimise_and_restore_change_nothing(self):
        if not self.wm.manages:
            self.skipTest("without a window manager nothing can minimise")
        d = self.desktop
        frame = d.frame(self.window)
        # Moved first: a restore keeps the place the user gave the window.
        x, y = d.geometry(frame)[:2]
        d.run("xdotool", "windowmove", "--sync", str(self.window), str(x + 40), str(y + 30))
        wait_for("the window to move", lambda: d.geometry(frame)[:2] == (x + 40, y + 30), 10)
        before = (d.geometry(frame), d.geometry(self.window))
        d.run("xdotool", "windowminimize", "--sync", str(self.window))
        wait_for("the window to be iconic", lambda: "Iconic" in d.xprop(self.window, "WM_STATE"))
        d.activate(self.window)
        wait_for("the window to be normal", lambda: "Normal" in d.xprop(self.window, "WM_STATE"))
        # The window manager animates the restore; then all must be as before.
        try:
            wait_for("the restored rectangles", lambda: (d.geometry(frame), d.geometry(self.window)) == before, 10)
        finally:
            self.assertEqual((d.geometry(frame), d.geometry(self.window)), before)
        self.assert_pane_shown()

    def test_7_escape_ends_the_program_with_status_0(self):
        self.desktop.keys(self.window, "Escape")
        self.assertEqual(self.program.exit_status(), 0)


class Openbox1920x1080(MainWindowTest):
    screen, wm = (1920, 1080), OPENBOX


class Openbox800x600(MainWindowTest):
    screen, wm = (800, 600), OPENBOX


class NoWm1920x1080(MainWindowTest):
    screen, wm = (1920, 1080), NO_WM


class NoWm800x600(MainWindowTest):
    screen, wm = (800, 600), NO_WM


class LateWindowManager(DesktopTest):
    """A window manager that answers the program's question about its frame
    only once the program has made its window and gone on building."""

    def test_window_is_centred_at_its_size_all_the_same(self):
        d = self.desktop
        with d.window_manager_paused():
            program = d.launch([options.nubeko])
            d.toplevel(program)  # a window made: the program has asked, and builds on
        window = d.toplevel(program, visible=True)
        self.assertEqual(d.geometry(d.frame(window)), centred(d.size, OUTER) + OUTER)
        wait_for("the start page to load", lambda: self.site.logged("loaded"))
        d.keys(window, "Escape")
        self.assertEqual(program.exit_status(), 0)


class BackToBackStarts(DesktopTest):
    """Copies started one right after the other ended (by Escape, SIGTERM or
    SIGKILL), while another process keeps a core busy: every start shows its
    start page, which reports that it loaded, not only that it was asked for."""

    starts = 30

    def test_every_start_shows_its_start_page(self):
        busy = desktop.spawn([sys.executable, "-c", "while True: pass"])
        self.addCleanup(desktop.end_process_tree, busy)
        endings = ["Escape", signal.SIGTERM, signal.SIGKILL]
        asked = []
        for n in range(self.starts):
            loaded_before = len(self.site.logged("loaded"))
            asked_before = self.site.count(START_PATH)
            program = self.desktop.launch([options.nubeko])
            self.addCleanup(program.end)
            window = self.desktop.toplevel(program, visible=True)
            try:
                wait_for(f"start {n}: the start page to load",
                         lambda: len(self.site.logged("loaded")) > loaded_before, 60)
            except desktop.WaitTimeout:
                self.fail(f"start {n}: the start page did not load; asked for "
                          f"{self.site.count(START_PATH) - asked_before} times; the program's output:\n"
                          + program.output())
            asked.append(self.site.count(START_PATH) - asked_before)
            ending = endings[n % len(endings)]
            if ending == "Escape":
                self.desktop.keys(window, "Escape")
                self.assertEqual(program.exit_status(), 0, program.output())
            else:
                os.kill(program.pid, ending)
                program.exit_status()
        print(f"\n    the start page asked for per start: {collections.Counter(asked)}", end=" ", flush=True)


class FixedClock(DesktopTest):
    wm = NO_WM

    def test_caption_for_a_fixed_clock(self):
        # Each shortened form, a year's last second, and a midnight's first seconds.
        cases = ["2016-01-22 15:32:25", "2016-01-22 15:00:00", "2016-01-22 00:00:00", "2016-12-31 23:59:59",
                 "2016-01-22 00:00:07"]
        started = [(self.desktop.launch([options.nubeko], **faked_clock(at, "UTC")), at) for at in cases]
        for program, at in started:
            with self.subTest(moment=at):
                window = self.desktop.toplevel(program, visible=True)
                title = wait_for("a caption", lambda: self.desktop.title(window), 30)
                self.assertEqual(title, caption(moment(at)))
                self.desktop.keys(window, "Escape")
                self.assertEqual(program.exit_status(), 0)


class FatalErrorBox(DesktopTest):
    def test_error_box_then_status_255(self):
        at = "2016-01-22 15:32:25"
        cases = [
            ("the web view cannot be made", options.no_web_view, {}, "载入启动窗口失败"),
            ("no memory for a text", options.text_alloc_fails, faked_clock(at, "UTC"),
             f"分配 {len(time_text(moment(at)).encode()) + 1} 字节内存失败!"),
        ]
        for name, path, env, message in cases:
            with self.subTest(name):
                log = os.path.join(self.desktop.tmp, name.replace(" ", "-") + ".log")
                program = self.desktop.launch([path], GTK_MODULES=options.probe, NUBEKO_E2E_DIALOG_LOG=log,
                                              **env)
                box = wait_for("the error box", lambda: self.find_box(program), 60,
                               told=lambda: self.windows_and_output(program))
                report = wait_for("the box's report", lambda: read_box_report(log), 30)
                self.assertEqual(report["title"], ERROR_TITLE)
                self.assertEqual(report["type"], GTK_MESSAGE_ERROR)
                self.assertEqual(report["icon"], ["dialog-error"])
                self.assertEqual(report["label"], [FATAL_PREFIX + message + "\r\n"])
                self.assertEqual(report["button"], [GTK_RESPONSE_OK])
                if path == options.no_web_view:
                    self.assertEqual(self.visible_windows(program), [box], "only the box is shown")
                self.desktop.keys(box, "Return")
                self.assertEqual(program.exit_status(), 0xFF)

    def windows_and_output(self, program):
        titles = [self.desktop.title(w) for w in self.visible_windows(program)]
        return f"its windows' titles: {titles}; its output:\n{program.output()}"

    def visible_windows(self, program):
        return self.desktop.windows(program.pid)

    def find_box(self, program):
        if not program.alive():
            raise AssertionError(f"ended with {program.process.returncode} before showing the box")
        return next((w for w in self.visible_windows(program) if self.desktop.title(w) == ERROR_TITLE), None)


def read_box_report(path):
    """What the probe module saw in the first message box: title and type, and
    lists of icons, label texts and button responses."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    if "end" not in lines:
        return None
    report = {"title": None, "type": None, "icon": [], "label": [], "button": []}
    for line in lines[:lines.index("end")]:
        key, _, value = line.partition(" ")
        if key in ("title", "label"):
            value = bytes.fromhex(value).decode()
        elif key in ("type", "button"):
            value = int(value)
        if isinstance(report[key], list):
            report[key].append(value)
        else:
            report[key] = value
    return report


if __name__ == "__main__":
    suite.main(__doc__, required=("nubeko", "no_web_view", "text_alloc_fails", "probe", "host"))
