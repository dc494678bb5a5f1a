#!/usr/bin/env python3
"""Fault tests of the Linux program on Xvfb: broken answers and misbehaving
pages, random input, and the caption while the fatal error box is up.

Usage: faults.py --nubeko PATH --no-web-view PATH --text-alloc-fails PATH
                 --probe PATH --host HOST:PORT [--artifacts DIR] [--seed N]
                 [unittest args]
"""

import collections
import contextlib
import os
import random
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from desktop import NO_WM, OPENBOX, Desktop, TitleSpy, faked_clock, process_name, wait_for  # noqa: E402
from desktop.nubeko import ERROR_TITLE, UNREACHABLE  # noqa: E402
from desktop import suite  # noqa: E402
from fault_test import SITE_FOLDER, FaultSite, FaultTest, options, page, serve, session_processes  # noqa: E402

STALL_SECONDS = 10.0


# Ways of answering the start page.

def answer_500(site, handler):
    handler.reply(500, b"<!doctype html><h1>500 Internal Server Error</h1>")
    site.mark("answered")


def split_gallery():
    body = page("gallery.html")
    cut = body.index(b"<!-- the rest -->")
    return body, cut


def answer_stalled(site, handler):
    """Headers and the first part of the page, then nothing for a while, then
    the rest."""
    body, cut = split_gallery()
    handler.headers_for(200, len(body))
    handler.wfile.write(body[:cut])
    site.mark("stall-begins")
    site.stop_stalling.wait(STALL_SECONDS)
    site.mark("stall-ends")
    handler.wfile.write(body[cut:])


def answer_cut_off(site, handler):
    """Promises more than it sends, then hangs up."""
    body, cut = split_gallery()
    handler.headers_for(200, len(body) + 100_000)
    handler.wfile.write(body[:cut])
    handler.wfile.flush()
    handler.connection.shutdown(socket.SHUT_RDWR)
    handler.close_connection = True
    site.mark("cut-off")


def answer_garbage(site, handler):
    """Bytes that are no HTTP answer at all, then hangs up."""
    handler.wfile.write(random.Random(0).randbytes(4096))
    handler.connection.shutdown(socket.SHUT_RDWR)
    handler.close_connection = True
    site.mark("answered")


# ---------------------------------------------------------------- broken pages


# A case: how the site answers the start page (None: nothing listens), when
# the fault is there, what else to check after the caption ticked on, and
# the window manager (a case with another than the class's runs on a
# desktop of its own).
Case = collections.namedtuple("Case", "name answer fault then wm", defaults=(None, OPENBOX))


def text_shown(test, run):
    """The pane shows dark text in its top left corner: the 500 page on white."""
    x, y, _, _ = test.desktop.geometry(run.window)
    shot = test.desktop.screenshot()
    return any(max(shot.pixel(x + i, y + j)) < 0x80 for i in range(0, 400, 2) for j in range(2, 40, 2))


def when_text_shown(test, run):
    wait_for("text in the pane", lambda: text_shown(test, run))
    return time.monotonic()


def when_unreachable_shown(test, run):
    """The program's own page for a site it cannot reach (unreachable.py has
    the page itself)."""
    wait_for("the program's page for a site it cannot reach",
             lambda: UNREACHABLE in run.program.output())
    return time.monotonic()


def after(*moments):
    """The last of several moments, taken in order."""
    return lambda test, run: max(moment(test, run) for moment in moments)


def when_marked(name):
    return lambda test, run: wait_for(f"the site to mark {name}", lambda: run.site.marked(name))


def when_logged(what, **match):
    return lambda test, run: wait_for(f"the page to report {what}", lambda: run.site.first(what, **match)).time


def stall_then_finish(test, run, ticked):
    """The two captions came while the server sat on the answer; afterwards
    the page completes and the caption still ticks."""
    ended = run.site.marked("stall-ends")
    test.assertTrue(ended is None or ended > ticked, "the caption ticked only once the stall was over")
    ended = wait_for("the stall to end", lambda: run.site.marked("stall-ends"), STALL_SECONDS + 30)
    loaded = when_logged("loaded")(test, run)
    test.captions_after(run.titles, max(ended, loaded), run.program)


def report_cut_off(test, run, ticked):
    print(f"\n    cut off: first part parsed: {bool(run.site.first('first-part'))},"
          f" load event: {bool(run.site.first('loaded'))}", end=" ", flush=True)


PAGE_BLUE = (0x20, 0x50, 0xC0)
WHITE = (0xFF, 0xFF, 0xFF)


def pane_pixel(test, run):
    """A pixel of the pane above where a dialog in the middle of it would be."""
    x, y, _, _ = test.desktop.geometry(run.window)
    return test.desktop.screenshot().pixel(x + 400, y + 100)


def when_alert_shown(test, run):
    """The web view dims the page under its own alert dialog: the pane shows
    neither the page's blue nor the white of an empty view."""
    when_logged("loaded")(test, run)
    wait_for("the alert to dim the page", lambda: pane_pixel(test, run) not in (PAGE_BLUE, WHITE))
    return time.monotonic()


def alert_left_open_until_escape(test, run, ticked):
    """The alert stays until the user closes it: Escape closes the alert, not
    the window (the next Escape does)."""
    test.assertNotIn(pane_pixel(test, run), (PAGE_BLUE, WHITE), "the alert went away by itself")
    test.assertIsNone(run.site.first("alert-closed"), "the page came back from alert()")
    windows = test.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(run.program.pid), check=False)
    print(f"\n    alert: visible windows of the program: {len(windows.split())}", end=" ", flush=True)
    test.desktop.keys(run.window, "Escape")
    when_logged("alert-closed")(test, run)
    test.assertTrue(run.program.alive(), "Escape in the alert closed the window")


def busy_seconds(pid):
    """How long the main thread of a process, which runs a page's scripts,
    ran or waited to run (/proc/PID/schedstat): a thread that never yields
    does one or the other all the time, however crowded the machine; the
    processor time alone is a share of the core that falls with the load."""
    with open(f"/proc/{pid}/schedstat") as f:
        ran, waited = f.read().split()[:2]
    return (int(ran) + int(waited)) / 1e9


def when_looping(test, run):
    """The page's engine spins: its process is busy."""
    when_logged("loaded")(test, run)
    engines = [pid for pid in session_processes(run.program) if process_name(pid) == "WebKitWebProces"]
    test.assertTrue(engines, "no page engine process in the program's session")
    run.engines = {pid: (time.monotonic(), busy_seconds(pid)) for pid in engines}
    return time.monotonic()


def engine_kept_spinning(test, run, ticked):
    busy = max((busy_seconds(pid) - before) / (time.monotonic() - t) for pid, (t, before) in run.engines.items())
    print(f"\n    endless loop: the page's engine was busy {busy:.0%} of the time", end=" ", flush=True)
    test.assertGreater(busy, 0.5, "the page's engine was not looping while the caption ticked")


def keys_stay_out(test, run, ticked):
    """Tab and Shift+Tab never reach the page, however it listens."""
    loaded = run.site.first("loaded").query["page"]
    test.desktop.keys(run.window, "Tab", "shift+Tab", "a", "Tab", "Return")
    enter = wait_for("Enter in the page", lambda: run.site.first("key", key="Enter"))
    keys = [r.query["key"] for r in run.site.logged("key") if r.time <= enter.time]
    test.assertEqual(keys, ["Shift", "a", "Enter"])
    test.assertEqual({r.query["page"] for r in run.site.logged("key")}, {loaded})


def new_window_left_alone(test, run, ticked):
    """window.open on load and from a key press: the pane keeps its page."""
    loaded = run.site.first("loaded").query["page"]
    test.desktop.keys(run.window, "o")
    opened = wait_for("window.open from a key", lambda: run.site.first("opened", when="key")).query
    test.desktop.keys(run.window, "a")
    wait_for("a key in the page", lambda: run.site.first("key", key="a"))
    test.assertEqual({r.query["page"] for r in run.site.logged("key")}, {loaded}, "the keys reached another page")
    test.assertEqual({r.query["page"] for r in run.site.logged("loaded")}, {loaded}, "another page loaded in the pane")
    windows = test.desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(run.program.pid), check=False)
    on_load = run.site.first("opened", when="load").query["result"]
    print(f"\n    window.open on load: {on_load}; on a key: {opened['result']};"
          f" popup requested: {run.site.count(SITE_FOLDER + 'popup.html')},"
          f" loaded: {len(run.site.logged('popup-loaded'))}; visible windows: {len(windows.split())}",
          end=" ", flush=True)


CASES = [
    Case("site down", None, when_unreachable_shown),
    Case("500 answer", answer_500, after(when_marked("answered"), when_text_shown)),
    Case("site down, no window manager", None, when_unreachable_shown, wm=NO_WM),
    Case("500 answer, no window manager", answer_500, after(when_marked("answered"), when_text_shown), wm=NO_WM),
    Case("answer that is not HTTP", answer_garbage, after(when_marked("answered"), when_unreachable_shown)),
    Case("answer stalls", answer_stalled, after(when_marked("stall-begins"), when_logged("first-part")),
         stall_then_finish),
    Case("answer cut off", answer_cut_off, after(when_marked("cut-off"), when_logged("first-part")), report_cut_off),
    Case("window.open", serve("opens_window.html"), when_logged("opened", when="load"), new_window_left_alone),
    Case("script errors", serve("script_errors.html"), when_logged("loaded")),
    Case("alert()", serve("alert.html"), when_alert_shown, alert_left_open_until_escape),
    Case("endless loop", serve("busy_loop.html"), when_looping, engine_kept_spinning),
    Case("keys grabbed", serve("key_grabber.html"), when_logged("loaded"), keys_stay_out),
    Case("beforeunload", serve("asks_to_stay.html"), when_logged("loaded")),
]


class Run:
    """One case's site, program, window and title spy."""


class BrokenPages(FaultTest):
    """Whatever the site answers and whatever its page does, the caption
    ticks on and Escape ends the program with all of it."""

    def test_program_ticks_on_and_closes(self):
        for case in CASES:
            with self.subTest(case.name), contextlib.ExitStack() as cleanups:
                started = time.monotonic()
                self.run_case(case, cleanups)
                print(f"\n    {case.name}: {time.monotonic() - started:.1f} s", end=" ", flush=True)

    def run_case(self, case, cleanups):
        run = Run()
        if case.wm is not self.wm:
            own = Desktop.xvfb(self.screen, case.wm)
            cleanups.callback(own.close)
            self.desktop = own  # for this case, over the class's
            cleanups.callback(delattr, self, "desktop")
        if case.answer:
            run.site = self.start_site(case.answer, cleanups)
        else:
            with socket.socket() as probe:
                self.assertNotEqual(probe.connect_ex(FaultSite(options.host, None).address), 0,
                                    "something listens on the site's port")
        run.program = self.launch(cleanups=cleanups)
        run.window = self.desktop.toplevel(run.program)
        run.titles = TitleSpy(self.desktop, run.window)
        self.desktop.toplevel(run.program, visible=True)
        fault = case.fault(self, run)
        ticked = self.captions_after(run.titles, fault, run.program)
        if case.then:
            case.then(self, run, ticked)
        self.close_with_escape(run.program, run.window)


# ---------------------------------------------------------------- input fuzz


FUZZ_EVENTS = 1000
FUZZ_BATCH = 50
FUZZ_KEYS = ([chr(c) for c in range(ord("a"), ord("z") + 1)] + [str(d) for d in range(10)]
             + ["Return", "Tab", "shift+Tab", "shift+Escape"]
             + [f"ctrl+{c}" for c in "abcdefghijklmnoprstuvxyz0123456789"])  # no ctrl+q, ctrl+w


class InputFuzz(FaultTest):
    def test_random_keys_and_clicks(self):
        seed = options.seed if options.seed is not None else random.randrange(2 ** 32)
        print(f"\n    seed {seed}", end=" ", flush=True)
        rng = random.Random(seed)
        site = self.start_site(serve("fuzz.html"))
        program = self.launch()
        window = self.desktop.toplevel(program, visible=True)
        wait_for("the page to load", lambda: site.first("loaded"))
        x, y, w, h = self.desktop.geometry(window)
        started = time.monotonic()
        sent = collections.Counter()
        for batch in range(0, FUZZ_EVENTS, FUZZ_BATCH):
            args = ["xdotool", "windowactivate", "--sync", str(window)]
            for _ in range(min(FUZZ_BATCH, FUZZ_EVENTS - batch)):
                if rng.random() < 0.8:
                    key = rng.choice(FUZZ_KEYS)
                    args += ["key", "--delay", "5", key]
                    sent[key] += 1
                else:
                    args += ["mousemove", str(x + rng.randrange(w)), str(y + rng.randrange(h)), "click", "1"]
                    sent["click"] += 1
            self.desktop.run(*args)
            self.assertTrue(program.alive(), f"the program ended after {batch + FUZZ_BATCH} events:\n"
                            + program.output())
        fuzzed = time.monotonic() - started
        titles = TitleSpy(self.desktop, window)
        self.captions_after(titles, time.monotonic(), program)
        # Reports may still be on their way: wait for the last ones to settle.
        settled = wait_for("the page's key reports to settle", self.reports_settled(site), 30, 0.5)
        reached = collections.Counter(r.query["key"] for r in site.logged("key"))
        self.assertGreater(sum(reached.values()), 0, "no key reached the page")
        self.assertNotIn("Tab", reached, "Tab reached the page")
        self.close_with_escape(program, window)
        print(f"\n    {sum(sent.values())} events ({sent['click']} clicks) in {fuzzed:.1f} s;"
              f" {settled} keydowns reached the page(s)", end=" ", flush=True)

    @staticmethod
    def reports_settled(site):
        last = [-1, 0.0]

        def settled():
            n = len(site.logged("key"))
            now = time.monotonic()
            if n != last[0]:
                last[:] = [n, now]
                return None
            return n if now - last[1] >= 2.0 else None  # no new report for 2 s
        return settled


# ---------------------------------------------------------------- caption under the error box


TICKS_OBSERVED = 3.5  # seconds: more than three ticks


class CaptionUnderErrorBox(FaultTest):
    """The build whose text allocation fails takes the fatal stop at the first
    tick. While its box is up no tick may reach the handler: the caption
    stays as it was, and no further tick runs into the fatal stop again (a
    second box)."""

    def test_caption_stands_still_while_the_box_is_up(self):
        program = self.launch(options.text_alloc_fails, **faked_clock("2016-01-22 15:32:25", "UTC"))
        window = self.main_window(program)
        titles = TitleSpy(self.desktop, window)
        box = wait_for("the error box", lambda: self.boxes(program), 60)[0]
        shown = time.monotonic()
        caption = self.desktop.title(window)
        # Observing for a while is the point here: nothing may happen.
        while time.monotonic() - shown < TICKS_OBSERVED:
            self.assertTrue(program.alive(), "the program ended while the box was up")
            self.assertEqual(self.desktop.title(window), caption, "the caption changed under the box")
            self.assertEqual(self.boxes(program), [box], "a second box came up")
            time.sleep(0.2)
        self.assertEqual([v for t, v in titles.seen() if t > shown], [], "the caption changed under the box")
        self.desktop.keys(box, "Return")
        self.assertEqual(program.exit_status(), 0xFF)

    def main_window(self, program):
        def find():
            for w in self.windows(program, visible=False):
                if "_NET_WM_WINDOW_TYPE_NORMAL" in self.desktop.xprop(w, "_NET_WM_WINDOW_TYPE"):
                    return w
            return None
        return wait_for("the main window", find, 60, 0.02)

    def windows(self, program, visible=True):
        if not program.alive():
            raise AssertionError(f"ended with {program.process.returncode}:\n" + program.output())
        return self.desktop.windows(program.pid, visible)

    def boxes(self, program):
        return [w for w in self.windows(program) if self.desktop.title(w) == ERROR_TITLE]


if __name__ == "__main__":
    suite.main(__doc__, required=("nubeko", "no_web_view", "text_alloc_fails", "probe", "host"))
