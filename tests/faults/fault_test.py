"""What the fault suites share: the site whose start page each case answers
in its own way, the test pages (pages/), one desktop with openbox for a test
class, the program started on it, and how it must tick on and close."""

import os
import threading
import time
import unittest

from desktop import OPENBOX, Desktop, Site, WaitTimeout, family, wait_for
from desktop import suite
from desktop.nubeko import CAPTION, START_PATH

options = suite.options
HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
SITE_FOLDER = os.path.dirname(START_PATH) + "/"


class FaultSite(Site):
    """The picture site's server. The start page is answered by the case's
    answer routine; the other files of the site folder come from pages/.
    Every request and every moment an answer routine marks is logged."""

    def __init__(self, host, answer):
        super().__init__(host, folders={SITE_FOLDER: PAGES}, routes={START_PATH: answer})
        self.marks = []  # (time, name)
        self.stop_stalling = threading.Event()

    def stop(self):
        self.stop_stalling.set()
        super().stop()

    def mark(self, name):
        with self.changed:
            self.marks.append((time.monotonic(), name))

    def marked(self, name):
        """When an answer routine first marked this, or None."""
        with self.changed:
            return next((t for t, n in self.marks if n == name), None)


def page(name):
    with open(os.path.join(PAGES, name), "rb") as f:
        return f.read()


def serve(name):
    def answer(site, handler):
        handler.reply(200, page(name))
    return answer


def session_processes(program):
    """PIDs of the processes left in a program's session (it starts its own,
    and WebKit's helper processes stay in it)."""
    return list(family(program.pid, below=False))


class FaultTest(unittest.TestCase):
    """One desktop with openbox for the class; each case starts its own site
    (or none) and its own copy of the program."""

    screen, wm = (1280, 1024), OPENBOX

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop.xvfb(cls.screen, cls.wm)
        cls.addClassCleanup(cls.desktop.close)

    def start_site(self, answer, cleanups=None):
        site = FaultSite(options.host, answer).start()
        self.on_cleanup(cleanups, site.stop)
        return site

    def launch(self, path=None, cleanups=None, **env):
        program = self.desktop.launch([path or options.nubeko], **env)
        self.on_cleanup(cleanups, program.end)
        return program

    def wait_loaded(self, what, loaded, site, program, timeout=60.0):
        """Waits for a page's load as loaded() tells; a page that does not
        load fails the case with the requests the site saw and what the
        program said."""
        try:
            return wait_for(what, loaded, timeout)
        except WaitTimeout:
            self.fail(f"{what}: not within {timeout:.0f} s; requests: {[r.path for r in site.requests]}; "
                      f"the program's output:\n{program.output()}")

    def on_cleanup(self, cleanups, routine):
        """At the end of a case when given its cleanups, else of the test."""
        if cleanups:
            cleanups.callback(routine)
        else:
            self.addCleanup(routine)

    def captions_after(self, titles, since, program, count=2, timeout=30.0):
        """Waits for count different captions written after a moment; returns
        when the last of them was seen."""
        def seen():
            if not program.alive():
                raise AssertionError(f"the program ended with {program.process.returncode}:\n"
                                     + program.output())
            first = {}
            for t, value in titles.seen():
                if t > since and value and CAPTION.fullmatch(value):
                    first.setdefault(value, t)
            return sorted(first.values())[count - 1] if len(first) >= count else None
        return wait_for(f"{count} captions after the fault", seen, timeout)

    def close_with_escape(self, program, window):
        self.desktop.keys(window, "Escape")
        self.assertEqual(program.exit_status(), 0, program.output())
        # The page's engine and WebKit's other helpers end with the program.
        wait_for("WebKit's helper processes to end", lambda: not session_processes(program), 60)


