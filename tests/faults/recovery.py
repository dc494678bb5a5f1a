#!/usr/bin/env python3
"""The program lasts: a page process that ends or hangs is replaced, a page
that keeps ending its process is given up until the user asks for it, a page
process that dies as it launches starts the program again in place, page
processes run confined, and a window manager slow to answer never holds up
start-up.

Usage: recovery.py --nubeko PATH --late-frame-wm PATH --loses-navigation PATH
                   --pages-die-at-launch PATH --host HOST:PORT
                   [--artifacts DIR] [unittest args]
"""

import contextlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from desktop import Desktop, OwnWindowManager, TitleSpy, fresh_env, wait_for  # noqa: E402
from desktop import suite  # noqa: E402
from desktop.nubeko import GIVEN_UP, OUTER, RESTARTED, START_PATH, centred, page_processes  # noqa: E402
from fault_test import FaultTest, options, serve  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SHOWN_PATH = os.path.dirname(START_PATH) + "/shown.html"
SANDBOX_NOTICE = "nubeko: 系统不能为网页进程建立沙箱，网页进程不受隔离地运行"
SECRET = "notes/secret.txt"
ASKED_AGAIN = "nubeko: 页面没有载入，再次请求"
SHOWN_FOLDER = os.path.dirname(START_PATH) + "/"
PAGE_BLUE = (0x20, 0x50, 0xC0)


def cpu_seconds(pid):
    """The user and system CPU time a process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def threads(pid):
    """How many threads a process has (0 once it is gone)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            return int(next(line.split()[1] for line in f if line.startswith("Threads:")))
    except (OSError, StopIteration):
        return 0


def answer_slowly(site, handler):
    """Answers 15 s later (or as soon as the site stops)."""
    site.stop_stalling.wait(15)
    handler.reply(200, b"slow", kind="text/plain")


def no_user_namespaces(command):
    """The command as an ordinary user in a user namespace that may make no
    further one: a system where the engine cannot sandbox its pages."""
    return [sys.executable, os.path.join(HERE, "no_user_namespaces.py"), "1000", *command]


class ProgramTest(FaultTest):
    """Each case: a home of its own, the site with the case's start page, and
    the program, all ended at the end of the case."""

    def start(self, page, command=None, owner=None, plant=(), cwd=None, **extra_env):
        """Serves page as the start page and starts the program in a new home
        with the files planted (paths relative to it), owned by owner if
        given, with extra_env in its environment, from the folder cwd if
        given."""
        self.site = self.start_site(serve(page))
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.desktop.tmp)
        env = fresh_env(self.home, DISPLAY=self.desktop.display, **extra_env)
        for name in plant:
            os.makedirs(os.path.dirname(os.path.join(self.home, name)), exist_ok=True)
            with open(os.path.join(self.home, name), "w") as f:
                f.write("the user's own\n")
        if owner is not None:
            os.chmod(self.desktop.tmp, 0o711)  # the way to the home
            for folder, folders, files in os.walk(self.home):
                for name in [folder, *(os.path.join(folder, f) for f in files)]:
                    os.chown(name, owner, owner)
        self.program = self.desktop.launch(command or [options.nubeko], env=env, cwd=cwd)
        self.addCleanup(self.program.end)
        self.window = self.desktop.toplevel(self.program, visible=True)
        self.titles = TitleSpy(self.desktop, self.window)

    def copy_for_anyone(self, program):
        """A copy of a program that any user may run: the build folder may lie
        where only its owner can go (a clone in root's home)."""
        folder = tempfile.mkdtemp(prefix="bin-", dir=self.desktop.tmp)
        os.chmod(self.desktop.tmp, 0o711)
        os.chmod(folder, 0o755)
        copy = os.path.join(folder, os.path.basename(program))
        shutil.copy2(program, copy)
        os.chmod(copy, 0o755)
        return copy

    def loads(self, **match):
        """The page loads reported so far (each load has an id of its own)."""
        return {r.query["page"] for r in self.site.logged("loaded", **match)}

    def wait_loads(self, count, timeout=60, **match):
        return self.wait_loaded(f"{count} loads of the page", lambda: len(self.loads(**match)) >= count,
                                self.site, self.program, timeout)

    def holds(self, seconds, check):
        """What the program does by itself for a while: check passes
        throughout."""
        since = time.monotonic()
        while time.monotonic() - since < seconds:
            check()
            time.sleep(0.2)

    def keeps_page_process(self, process, seconds):
        self.holds(seconds, lambda: self.assertEqual(page_processes(self.program), [process],
                                                     "the page's process was ended"))

    def page_process(self):
        return wait_for("the page process", lambda: next(iter(page_processes(self.program)), None))

    def wait_dimmed(self):
        """The web view dims the page (blue) under its own dialog."""
        x, y, _, _ = self.desktop.geometry(self.window)
        wait_for("the page's dialog",
                 lambda: self.desktop.screenshot().pixel(x + 400, y + 100) not in (PAGE_BLUE, (0xFF, 0xFF, 0xFF)))

    def ticks_and_closes(self):
        """The caption ticks on, and Escape ends the program and all of it."""
        self.captions_after(self.titles, time.monotonic(), self.program)
        self.close_with_escape(self.program, self.window)


class EndedPageProcess(ProgramTest):
    def test_the_page_on_show_is_loaded_again(self):
        """A page process that crashes or is killed: the page that was on
        show, not the start page, is loaded again in a new process."""
        for name, sig in (("SIGKILL", signal.SIGKILL), ("SIGABRT", signal.SIGABRT), ("SIGTERM", signal.SIGTERM)):
            with self.subTest(name), contextlib.ExitStack() as cleanups:
                cleanups.callback(self.doCleanups)
                self.start("goes_on.html")
                self.wait_loads(1, name="shown")
                start_page_asked = self.site.count(START_PATH)
                ended = self.page_process()
                os.kill(ended, sig)
                killed = time.monotonic()
                self.wait_loads(2, name="shown")
                print(f"\n    {name}: the page loaded again {time.monotonic() - killed:.2f} s after", end=" ",
                      flush=True)
                self.assertNotIn(ended, page_processes(self.program))
                self.assertEqual(self.site.count(START_PATH), start_page_asked, "the start page instead")
                self.ticks_and_closes()

    def test_a_page_that_keeps_ending_is_left_until_the_user_asks(self):
        """A page that grows past the memory bound on every load: it is
        loaded again three times, then the program's notice stays, loading
        nothing, until the user presses its button. Should the notice's own
        page process end, the notice stays all the same, without the engine."""
        for notice_ends in (False, True):
            with self.subTest(notice_ends=notice_ends), contextlib.ExitStack() as cleanups:
                cleanups.callback(self.doCleanups)
                self.start("memory_hog.html")
                self.wait_loads(4, timeout=180)  # the first and three more
                # The fourth load's process ends too; the notice takes its place.
                fourth = set(page_processes(self.program))
                notice = wait_for("the notice's page process",
                                  lambda: next(iter(set(page_processes(self.program)) - fourth), None), 120)
                left = [notice]
                if notice_ends:
                    # Once it has started up: one that dies before it has told the
                    # engine its PID starts the program again (PageDiesAtLaunch).
                    wait_for("the notice's page process to start up", lambda: threads(notice) >= 8, 60)
                    os.kill(notice, signal.SIGKILL)
                    wait_for("the notice's page process to end",
                             lambda: notice not in page_processes(self.program), 30)
                    left = []
                def nothing_by_itself():
                    self.assertTrue(self.program.alive(), self.program.output())
                    self.assertEqual(page_processes(self.program), left, "a page process started or ended")
                    self.assertEqual(len(self.loads()), 4, "the page was loaded again by itself")
                self.holds(10, nothing_by_itself)
                with contextlib.suppress(Exception):
                    name = "page-stopped-native-notice.png" if notice_ends else "page-stopped-notice.png"
                    self.desktop.save_screenshot(os.path.join(options.artifacts or self.desktop.tmp, name))
                self.desktop.keys(self.window, "Return")  # the notice's one button has the focus
                self.wait_loads(5)
                self.ticks_and_closes()


class HungPage(ProgramTest):
    def test_a_page_that_never_yields_is_ended_and_loaded_again(self):
        """A script that never yields: its process is ended once it has not
        answered for 10 s, and the page is loaded again."""
        self.start("busy_loop.html")
        self.wait_loads(1)
        hung = self.page_process()
        wait_for("the busy page to burn its core", lambda: cpu_seconds(hung) > 2.0, 30)
        spent = cpu_seconds(hung)
        wait_for("the hung page process to be ended", lambda: hung not in page_processes(self.program), 60)
        print(f"\n    the hung page process was ended after {spent:.1f} s of CPU", end=" ", flush=True)
        self.wait_loads(2)
        self.ticks_and_closes()

    def test_a_page_that_answers_or_waits_for_its_dialog_is_not_hung(self):
        """A page that answers, one whose process waits longer than 10 s for
        the user to answer its alert, and one whose worker burns a core
        beside its open alert, are left alone."""
        for page in ("shown.html", "alert.html", "alert_beside_worker.html"):
            with self.subTest(page=page), contextlib.ExitStack() as cleanups:
                cleanups.callback(self.doCleanups)
                self.start(page)
                self.wait_loads(1)
                process = self.page_process()
                self.keeps_page_process(process, 20)  # a hang would be ended within 15 s
                self.assertEqual(len(self.loads()), 1)
                if page != "shown.html":  # Escape closes the alert first, then the window
                    self.desktop.keys(self.window, "Escape")
                    wait_for("the page to go on", lambda: self.site.first("alert-closed"))
                self.ticks_and_closes()

    def test_a_page_hung_on_a_crowded_core_is_ended(self):
        """A script that never yields on a core it shares with two other busy
        processes: it runs a third of the time and waits to run the rest,
        which counts as busy too. It is ended and loaded again."""
        self.start("busy_loop.html")
        self.wait_loads(1)
        hung = self.page_process()
        core = min(os.sched_getaffinity(hung))
        for _ in range(2):
            burner = subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                      preexec_fn=lambda: os.sched_setaffinity(0, {core}))
            self.addCleanup(burner.wait)
            self.addCleanup(burner.kill)
        os.sched_setaffinity(hung, {core})  # its main thread, which runs the script
        wait_for("the hung page process to be ended", lambda: hung not in page_processes(self.program), 90)
        self.wait_loads(2)
        self.ticks_and_closes()

    def test_a_page_that_hangs_after_each_load_is_given_up(self):
        """A page that hangs 6 s after each load, a cycle slower than any
        minute's count: loaded again three times, then the notice stays."""
        self.start("hangs_later.html")
        self.wait_loads(4, timeout=240)
        wait_for("the notice", lambda: GIVEN_UP in self.program.output(), 90)
        # Three cycles' worth: nothing more.
        self.holds(30, lambda: self.assertEqual(len(self.loads()), 4, "the page was loaded again by itself"))
        self.ticks_and_closes()

    def test_a_closed_alert_lets_a_hang_be_seen(self):
        """An alert that the user reads for longer than 10 s, then closes
        with Return, after which the script never yields: ended once it has
        burnt its core for 10 s, and loaded again."""
        self.start("alert_then_busy.html")
        self.wait_loads(1)
        process = self.page_process()
        self.keeps_page_process(process, 12)  # the user reads the alert
        self.desktop.keys(self.window, "Return")
        wait_for("the page to burn its core", lambda: cpu_seconds(process) > 2.0, 30)
        wait_for("the hung page process to be ended", lambda: process not in page_processes(self.program), 60)
        self.wait_loads(2)
        # The page asks again: Escape closes its alert first, then the window.
        self.wait_dimmed()
        self.desktop.keys(self.window, "Escape")
        self.ticks_and_closes()


class SlowPage(ProgramTest):
    def test_a_slow_page_that_works_is_left_alone(self):
        """A page that works hard for 12 s, yielding between slices, and one
        whose synchronous request the server answers only 15 s later (silent
        meanwhile, but idle): neither is ended."""
        for page in ("works_hard.html", "slow_request.html"):
            with self.subTest(page=page), contextlib.ExitStack() as cleanups:
                cleanups.callback(self.doCleanups)
                self.start(page)
                self.site.routes[SHOWN_FOLDER + "slow-answer"] = answer_slowly
                self.wait_loads(1)
                process = self.page_process()
                self.keeps_page_process(process, 25)  # a hang would be ended within 12 s
                if page == "works_hard.html":
                    self.assertTrue(self.site.logged("worked"), "the page did not finish its work")
                self.assertEqual(len(self.loads()), 1)
                self.assertNotIn("nubeko: 网页进程", self.program.output())
                self.ticks_and_closes()


class LostNavigation(ProgramTest):
    def test_a_navigation_the_engine_loses_is_asked_for_again(self):
        """The engine ends the page process as the first start-up navigation
        starts, without a crash to report: nothing commits, fails or loads.
        10 s later the program asks for the page again, and it loads."""
        self.start("shown.html", command=[options.loses_navigation])
        started = time.monotonic()
        self.wait_loads(1)
        print(f"\n    the page loaded {time.monotonic() - started:.1f} s after the window showed", end=" ",
              flush=True)
        self.assertEqual(self.program.output().count(ASKED_AGAIN), 1, self.program.output())
        self.ticks_and_closes()


class PageDiesAtLaunch(ProgramTest):
    def test_the_program_starts_again_in_place(self):
        """A page process that dies as it launches, before it has told the
        engine its PID, makes the engine end the whole program: it starts
        again in place instead (the same process), and the death counts
        against the page's reloads. Should every launch fail, three starts
        load again, the fourth shows the notice, whose own death leaves the
        notice without the engine, which starts nothing until the user
        presses its button."""
        for fail, restarts in (("the first launch", 1), ("every launch", 5)):
            with self.subTest(fail), contextlib.ExitStack() as cleanups:
                cleanups.callback(self.doCleanups)
                extra = {}
                if fail == "the first launch":
                    extra["NUBEKO_TEST_LAUNCHES_TO_FAIL"] = os.path.join(self.desktop.tmp, "launches-to-fail")
                    with open(extra["NUBEKO_TEST_LAUNCHES_TO_FAIL"], "w") as f:
                        f.write("1\n")
                started = time.monotonic()
                self.start("shown.html", command=[options.pages_die_at_launch], **extra)
                pid = self.program.pid
                wait_for(f"{restarts} restarts", lambda: self.program.output().count(RESTARTED) >= restarts, 180)
                if fail == "the first launch":
                    self.wait_loads(1)
                    shown = "the page loaded"
                else:
                    wait_for("the notice without the engine", lambda: self.program.output().count(GIVEN_UP) >= 2,
                             60)
                    shown = "the notice without the engine shown"
                print(f"\n    {fail}: {shown} {time.monotonic() - started:.1f} s after the program started", end=" ",
                      flush=True)
                if fail == "every launch":
                    def nothing_by_itself():
                        self.assertTrue(self.program.alive(), self.program.output())
                        self.assertEqual(page_processes(self.program), [], "a page process started")
                    self.holds(10, nothing_by_itself)
                    self.assertEqual(self.program.output().count(RESTARTED), restarts, self.program.output())
                    self.assertFalse(self.loads(), "the page loaded")
                self.assertEqual(self.program.pid, pid)
                self.assertEqual(self.program.output().count(RESTARTED), restarts, self.program.output())
                self.window = self.desktop.toplevel(self.program, visible=True)
                self.titles = TitleSpy(self.desktop, self.window)
                if fail == "every launch":
                    self.desktop.keys(self.window, "Return")  # the notice's one button has the focus
                    wait_for("the same round again", lambda: self.program.output().count(GIVEN_UP) >= 4, 180)
                    self.assertEqual(self.program.output().count(RESTARTED), 2 * restarts, self.program.output())
                    self.window = self.desktop.toplevel(self.program, visible=True)
                    self.titles = TitleSpy(self.desktop, self.window)
                self.ticks_and_closes()


def stream_target(pid, fd):
    return os.readlink(f"/proc/{pid}/fd/{fd}")


def environment_names(pid):
    """The names in a process's environment as its executable was started."""
    with open(f"/proc/{pid}/environ", "rb") as f:
        return {entry.split(b"=", 1)[0].decode() for entry in f.read().split(b"\0") if entry}


# What the desktop hands a program it starts, used up by the first start.
STARTUP = {"DESKTOP_STARTUP_ID": "openbox-1234-host-nubeko-0_TIME42", "XDG_ACTIVATION_TOKEN": "token-42"}


def remove_folder(case):
    os.rmdir(case.launch_folder)


def replace_executable(case):
    """As a package upgrade does: the new version renamed over the old."""
    new = case.executable + ".new"
    shutil.copy2(options.nubeko, new)
    os.rename(new, case.executable)


def remove_executable(case):
    os.unlink(case.executable)


# The edges of a start in place: how the program was started, what changed
# while it ran, and how many starts in place follow.
EDGES = [
    # name, the shell's redirections, environment, change, starts in place
    ("standard error closed", "2>&-", {}, None, 1),
    ("standard input, output and error closed", "<&- >&- 2>&-", {}, None, 1),
    ("a startup ID and activation token, used by the first start", "", STARTUP, None, 1),
    ("its launch folder removed", "", {}, remove_folder, 1),
    ("its executable replaced by a new version, then twice in place", "", {}, replace_executable, 2),
    ("its executable removed", "", {}, remove_executable, 1),
]


class StartInPlaceEdges(ProgramTest):
    def test_a_start_in_place_starts_as_the_program_was_started(self):
        """The program, started from a folder of its own and not the
        executable's, starts again in place: the new start runs in that
        folder (the same one, should it have been removed meanwhile), with the
        standard streams the program was started with (/dev/null where they
        were closed, for the page processes too), without what the desktop
        handed the first start for its startup, and from the executable the
        program was started from, even once an upgrade has replaced or
        removed it. It shows its page again, and ends on Escape."""
        for name, closing, startup, change, restarts in EDGES:
            with self.subTest(name), contextlib.ExitStack() as cleanups:
                cleanups.callback(self.doCleanups)
                self.executable = self.copy_for_anyone(options.pages_die_at_launch)
                self.launch_folder = tempfile.mkdtemp(prefix="launch-", dir=self.desktop.tmp)
                counter = os.path.join(self.desktop.tmp, f"launches-to-fail-{time.monotonic_ns()}")
                starts = counter + ".starts"
                with open(counter, "w") as f:
                    f.write("0\n")
                command = ["sh", "-c", f'exec "$0" {closing}', self.executable] if closing else [self.executable]
                self.start("shown.html", command=command, cwd=self.launch_folder,
                           NUBEKO_TEST_LAUNCHES_TO_FAIL=counter, NUBEKO_TEST_STARTS=starts, **startup)
                pid = self.program.pid
                closed = [fd for fd, way in enumerate(("<&-", ">&-", "2>&-")) if way in closing.split()]
                stderr = "/dev/null" if 2 in closed else os.path.realpath(self.program.log)
                self.wait_loads(1)
                if change:
                    change(self)

                def folders():
                    with open(starts) as f:
                        return f.read().splitlines()
                # The next launches die: each one's start in place loads the
                # page again, the last one's shows it.
                with open(counter, "w") as f:
                    f.write(f"{restarts}\n")
                os.kill(self.page_process(), signal.SIGKILL)
                wait_for(f"{restarts} starts in place", lambda: len(folders()) > restarts, 120)
                self.wait_loads(2)
                self.assertEqual(self.program.pid, pid)
                if stderr != "/dev/null":
                    self.assertEqual(self.program.output().count(RESTARTED), restarts, self.program.output())

                launched = os.path.realpath(self.launch_folder)
                removed = " (deleted)" if change is remove_folder else ""
                self.assertEqual(folders(), [launched] + [launched + removed] * restarts)
                for process in [pid, self.page_process()]:
                    self.assertEqual(stream_target(process, 2), stderr, f"process {process}'s standard error")
                    for fd in closed:
                        self.assertEqual(stream_target(process, fd), "/dev/null", f"process {process}, fd {fd}")
                left = environment_names(pid) & set(STARTUP)
                self.assertFalse(left, "the new start was handed the first one's startup")
                self.assertIn("NUBEKO_TEST_STARTS", environment_names(pid))
                replaced = " (deleted)" if change in (replace_executable, remove_executable) else ""
                self.assertEqual(os.readlink(f"/proc/{pid}/exe"), self.executable + replaced)

                self.window = self.desktop.toplevel(self.program, visible=True)
                self.titles = TitleSpy(self.desktop, self.window)
                self.ticks_and_closes()


class Sandbox(ProgramTest):
    def test_the_page_process_sees_none_of_the_users_files(self):
        self.start("gallery.html", plant=[SECRET])
        page = self.page_process()
        secret = os.path.join(self.home, SECRET)
        self.assertTrue(os.path.exists(f"/proc/{self.program.pid}/root{secret}"))
        self.assertFalse(os.path.exists(f"/proc/{page}/root{secret}"), "the page process sees the user's file")
        self.assertFalse(os.path.exists(f"/proc/{page}/root{self.home}/{os.path.dirname(SECRET)}"))
        self.ticks_and_closes()
        self.assertNotIn(SANDBOX_NOTICE, self.program.output())

    def test_where_the_system_cannot_sandbox_the_program_says_so_and_runs(self):
        self.start("shown.html", command=no_user_namespaces([self.copy_for_anyone(options.nubeko)]), owner=1000,
                   plant=[SECRET])
        self.wait_loads(1)
        page = self.page_process()
        self.assertTrue(os.path.exists(f"/proc/{page}/root{os.path.join(self.home, SECRET)}"), "unconfined")
        self.ticks_and_closes()
        self.assertEqual(self.program.output().count(SANDBOX_NOTICE), 1, self.program.output())


class SlowWindowManager(FaultTest):
    """A window manager that answers the program's question about its frame
    only 2 s later, as one still starting up: the window does not wait for
    the answer, and ends at its outer size, centred."""

    EXTENTS = (5, 5, 24, 5)  # left, right, top, bottom
    DELAY_MS = 2000

    @classmethod
    def setUpClass(cls):
        wm = OwnWindowManager([options.late_frame_wm, *map(str, cls.EXTENTS), str(cls.DELAY_MS), "answers"])
        cls.desktop = Desktop.xvfb(cls.screen, wm)
        cls.addClassCleanup(cls.desktop.close)

    def test_the_window_shows_before_the_frame_is_told(self):
        d = self.desktop
        self.start_site(serve("gallery.html"))
        started = time.monotonic()
        program = self.launch()
        window = d.toplevel(program, visible=True)
        self.assertNotIn("=", d.xprop(window, "_NET_FRAME_EXTENTS"), "the window waited for its frame")
        print(f"\n    the window showed {time.monotonic() - started:.2f} s after the start", end=" ", flush=True)
        expected = centred(d.size, OUTER) + OUTER
        wait_for("the window at its outer size, centred", lambda: d.geometry(d.frame(window)) == expected, 30)
        left, right, top, bottom = self.EXTENTS
        x, y = expected[:2]
        self.assertEqual(d.geometry(window), (x + left, y + top, OUTER[0] - left - right, OUTER[1] - top - bottom))
        self.close_with_escape(program, window)


if __name__ == "__main__":
    suite.main(__doc__, required=("nubeko", "late_frame_wm", "host"))
