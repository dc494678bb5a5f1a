#!/usr/bin/env python3
"""Checks of the desktop the end-to-end tests run on: Xorg's outputs as
xrandr reports them, openbox's readiness, weston's sessions, the site's
request log, that nothing started is left behind, also when the command
line is signalled, that a suite names a program it was handed that is not
built, and the caption's oracle that the suites share."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import unittest
import urllib.request

TOOLS = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "tools")
sys.path.insert(0, TOOLS)
import desktop  # noqa: E402
from desktop import nubeko  # noqa: E402
from desktop.suite import run_tests  # noqa: E402

COMMAND_LINE = os.path.join(TOOLS, "desktop")
# A shell that starts a child and an orphan (its parent gone), writes the
# three PIDs to {folder}/pids, then does {then}.
LEAVES_PROCESSES = ("sleep 1000 & child=$!; (sleep 1000 & echo $! > {folder}/orphan); "
                    'echo "$$ $child $(cat {folder}/orphan)" > {folder}/pids.new; mv {folder}/pids.new {folder}/pids; '
                    "{then}")


def started_processes(folder, timeout=60):
    """The PIDs a LEAVES_PROCESSES shell wrote, once it wrote them."""
    path = os.path.join(folder, "pids")
    desktop.wait_for("the shell to start its processes", lambda: os.path.exists(path), timeout)
    with open(path) as f:
        return [int(p) for p in f.read().split()]


def alive(pid):
    stat = desktop.process_stat(pid)
    return stat is not None and stat[2] != "Z"


def xrandr_outputs(screen):
    """(name, primary, width, height, x, y) of each connected output that is
    on, as programs find them: without probing the outputs again."""
    return [(name, bool(primary), *map(int, rest)) for name, primary, *rest in re.findall(
        r"^(DUMMY\d+) connected( primary)? (\d+)x(\d+)\+(\d+)\+(\d+)", screen.run("xrandr", "--current"),
        re.M)]


class XorgOutputs(unittest.TestCase):
    def test_outputs_are_sized_placed_and_primary_as_asked(self):
        cases = ["1280x1024+0+0*,1024x768+1280+0",          # two side by side, the left one primary
                 "800x600+0+0,1920x1080+800+100*",          # the larger one primary, lower down
                 "1024x768+0+0*",                           # back to one: the other one goes off
                 "640x480+0+768,1024x768+0+0*,800x600+1024+0"]
        with desktop.Desktop.xorg(desktop.parse_outputs(cases[0]), desktop.OPENBOX) as screen:
            for layout in cases:
                with self.subTest(layout):
                    outputs = desktop.parse_outputs(layout)
                    screen.arrange(outputs)
                    self.assertEqual(xrandr_outputs(screen),
                                     [(f"DUMMY{i}", o.primary, o.width, o.height, o.x, o.y)
                                      for i, o in enumerate(outputs)])
                    width, height = screen.size
                    self.assertIn(f"dimensions:    {width}x{height} pixels", screen.run("xdpyinfo"))

    def test_bad_output_layouts_are_refused(self):
        for layout in ["1280x1024", "1280x1024+0", "1280x1024+0+0+", "axb+0+0"]:
            with self.subTest(layout), self.assertRaises(ValueError):
                desktop.parse_outputs(layout)


# Connects to the Wayland display named in the environment and stays.
WAYLAND_CLIENT = ("import ctypes, time\n"
                  "client = ctypes.CDLL('libwayland-client.so.0')\n"
                  "client.wl_display_connect.restype = ctypes.c_void_p\n"
                  "print('connected' if client.wl_display_connect(None) else 'refused', flush=True)\n"
                  "time.sleep(1000)\n")


class WestonSession(unittest.TestCase):
    def test_headless_session_and_its_wayland_clients(self):
        with desktop.Desktop.weston((800, 600)) as screen:
            self.assertIn("800x600 pixels", screen.run("xdpyinfo"))
            client = screen.launch([sys.executable, "-c", WAYLAND_CLIENT])
            other = screen.launch(["sleep", "1000"])
            desktop.wait_for("the client to connect", lambda: client.output(), 60)
            self.assertEqual(client.output(), "connected\n")
            clients = screen.wayland_clients()
            self.assertIn(client.pid, clients)
            self.assertNotIn(other.pid, clients)
            with self.assertRaises(AssertionError):
                screen.keys(0, "a")  # no seat

    def test_keys_through_the_seat_reach_the_focused_window(self):
        with desktop.Desktop.weston((800, 600), seat=True) as screen:
            xev = screen.launch(["xev", "-event", "keyboard"])
            window = desktop.wait_for("xev's window", lambda: screen.run(
                "xdotool", "search", "--onlyvisible", "--name", "Event Tester", check=False).split(), 60)[0]
            screen.keys(int(window), "a", "shift+b")
            desktop.wait_for("the keys in xev", lambda: "(keysym 0x42, B)" in xev.output(), 30)
            self.assertIn("(keysym 0x61, a)", xev.output())


class XvfbDesktop(unittest.TestCase):
    def test_openbox_manages_and_everything_ends_with_the_desktop(self):
        screen = desktop.Desktop.xvfb((800, 600))
        try:
            self.assertIn("800x600 pixels", screen.run("xdpyinfo"))
            with desktop.Xlib(screen.display) as x:
                self.assertTrue(x.selection_owner("WM_S0"), "no window manager owns the screen")
            program = screen.launch(["sh", "-c", LEAVES_PROCESSES.format(folder=screen.tmp, then="wait")])
            started = started_processes(screen.tmp)
            self.assertEqual(started[0], program.pid)
            helpers = [h.pid for h in screen.helpers]
            tmp = screen.tmp
            for key in ("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
                self.assertTrue(screen.env[key].startswith(tmp), key)
        finally:
            screen.close()
        for pid in helpers + started:
            self.assertFalse(alive(pid), f"process {pid} outlived the desktop")
        self.assertFalse(os.path.exists(tmp))

    def test_programs_get_homes_of_their_own(self):
        with desktop.Desktop.xvfb((640, 480), desktop.NO_WM) as screen:
            homes = []
            for _ in range(2):
                program = screen.launch(["sh", "-c", 'echo "$HOME $DISPLAY $LD_PRELOAD"'])
                self.assertEqual(program.exit_status(), 0)
                homes.append(program.output().split())
            self.assertNotEqual(homes[0][0], homes[1][0])
            self.assertEqual([h[1:] for h in homes], [[screen.display]] * 2, "DISPLAY set, nothing preloaded")


class SiteLog(unittest.TestCase):
    def test_routes_reports_files_and_the_log(self):
        with tempfile.TemporaryDirectory() as folder:
            with open(os.path.join(folder, "a.html"), "wb") as f:
                f.write(b"<p>a</p>")
            log = open(os.path.join(folder, "requests.log"), "w")
            self.addCleanup(log.close)
            site = desktop.Site("127.0.0.1:0", folders={"/files/": folder}, log=log,
                                routes={"/page": b"<p>page</p>", "/teapot": lambda s, h: h.reply(418, b"")})
            with site:
                cases = [("/page", 200, b"<p>page</p>"), ("/files/a.html", 200, b"<p>a</p>"),
                         ("/log/key?n=1&key=a", 204, b""), ("/teapot", 418, None), ("/a.html", 404, None),
                         ("/files/../requests.log", 403, None)]
                for path, status, body in cases:
                    with self.subTest(path):
                        try:
                            with urllib.request.urlopen(f"http://127.0.0.1:{site.port}{path}", timeout=60) as r:
                                got = (r.status, r.read())
                        except urllib.error.HTTPError as e:
                            got = (e.code, None)
                        self.assertEqual(got, (status, body))
                self.assertEqual([r.path for r in site.requests], [p.split("?")[0] for p, _, _ in cases])
                self.assertEqual(site.first("key", key="a").query, {"n": "1", "key": "a"})
                self.assertIsNone(site.first("key", key="b"))
                self.assertEqual(site.wait_request("/page", timeout=1).path, "/page")
                with self.assertRaises(desktop.WaitTimeout):
                    site.wait_request("/page", since=site.requests[-1].time, timeout=0.5)
            log.flush()
            with open(log.name) as f:
                self.assertEqual(f.read().splitlines(), [f"GET {p}" for p, _, _ in cases])


class CommandLine(unittest.TestCase):
    def command(self, *args, **kwargs):
        return subprocess.Popen([sys.executable, COMMAND_LINE, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, **kwargs)

    def test_run_passes_the_status_and_leaves_nothing(self):
        cases = [("the command ends", "exit 7", 7), ("SIGTERM", "wait", 128 + signal.SIGTERM),
                 ("SIGINT", "wait", 128 + signal.SIGINT)]
        for how, then, expected in cases:
            with self.subTest(how), tempfile.TemporaryDirectory() as folder:
                script = 'xprop -root _NET_SUPPORTING_WM_CHECK; echo "$HOME"; ' + \
                    LEAVES_PROCESSES.format(folder=folder, then=then)
                cli = self.command("run", "--screen", "640x480", "--", "sh", "-c", script)
                started = started_processes(folder)
                started += [cli.pid, *desktop.family(cli.pid)]  # the X server and openbox too
                if how != "the command ends":
                    cli.send_signal(getattr(signal, how))
                out, err = cli.communicate(timeout=120)
                self.assertEqual(cli.returncode, expected, err)
                self.assertIn("window id", out)
                self.assertIn("/nubeko-desktop-", out)
                for pid in started:
                    self.assertFalse(alive(pid), f"process {pid} outlived the command line")


class CaptionOracle(unittest.TestCase):
    """The suites' oracle of the caption (desktop.nubeko) against worked
    examples: a fault in it would pass a program with the same fault."""

    def test_worked_examples_and_their_reading_back(self):
        cases = [("2016-01-22 15:32:25", "2016年1月22日15时32分25秒"),
                 ("2016-01-22 15:00:00", "2016年1月22日15时"),
                 ("2016-01-22 15:32:00", "2016年1月22日15时32分"),
                 ("2016-01-22 00:00:00", "2016年1月22日"),
                 ("2016-12-31 23:59:59", "2016年12月31日23时59分59秒"),
                 ("2016-01-22 00:00:07", "2016年1月22日0时0分7秒"),
                 ("2016-01-22 00:07:00", "2016年1月22日0时7分")]
        for at, text in cases:
            with self.subTest(at):
                shown = "Nubeko2.0" + " " * 46 + "时间：" + text
                self.assertEqual(nubeko.caption(nubeko.moment(at)), shown)
                self.assertEqual(nubeko.caption_time(shown), nubeko.moment(at))
        for other in ["", "Nubeko2.0 时间：2016年1月22日", "Nubeko2.0" + " " * 46 + "时间：2016年1月22日15时32分25",
                      "Nubeko2.0" + " " * 46 + "时间：2016年1月22日15时32分25秒 "]:
            with self.subTest(other):
                self.assertIsNone(nubeko.caption_time(other))


# A suite with one test that passes, run through the suites' command line;
# --floor stands for a suite's own option that names a built file.
TINY_SUITE = """
import argparse, sys, unittest
sys.path.insert(0, {tools!r})
from desktop import suite

class Passes(unittest.TestCase):
    def test_runs(self):
        print("the test ran", file=sys.stderr)

parser = argparse.ArgumentParser(add_help=False)
parser.add_argument("--floor")
parsed, sys.argv[1:] = parser.parse_known_args()
suite.main("a tiny suite", required=("nubeko",), built={{"--floor": parsed.floor}})
"""


class SuiteCommandLine(unittest.TestCase):
    def test_a_program_that_is_not_built_is_named_before_any_test_runs(self):
        cases = [  # name, files built, arguments, status, what stderr says
            ("every program built", ["p/nubeko", "bench/floor"], ["--nubeko", "p/nubeko", "--floor", "bench/floor"],
             0, ["the test ran"]),
            ("the program missing", [], ["--nubeko", "p/nubeko"], 2,
             ["the Linux program (--nubeko) is not built: {b}/p/nubeko", "cmake --build {b}"]),
            ("a test build missing", ["p/nubeko"], ["--nubeko", "p/nubeko", "--no-web-view", "p/no-web-view"], 2,
             ["(--no-web-view) is not built: {b}/p/no-web-view"]),
            ("the suite's own program missing", ["p/nubeko"], ["--nubeko", "p/nubeko", "--floor", "bench/floor"], 2,
             ["floor (--floor) is not built: {b}/bench/floor"]),
        ]
        for name, built, args, status, says in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as build:
                open(os.path.join(build, "CMakeCache.txt"), "w").close()
                for path in built:
                    os.makedirs(os.path.dirname(os.path.join(build, path)), exist_ok=True)
                    open(os.path.join(build, path), "w").close()
                script = os.path.join(build, "tiny_suite.py")
                with open(script, "w") as f:
                    f.write(TINY_SUITE.format(tools=TOOLS))
                run = subprocess.run([sys.executable, script, *[a if a.startswith("--") else os.path.join(build, a)
                                                                for a in args]],
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, status, run.stderr)
                for text in says:
                    self.assertIn(text.format(b=build), run.stderr)
                if status:
                    self.assertNotIn("the test ran", run.stderr)


if __name__ == "__main__":
    run_tests(sys.argv)
