#!/usr/bin/env python3
"""End-to-end tests of the Linux program on desktops as users have them:
several displays (Xorg with the dummy driver), the system's time zone changed
under the running program, daylight-saving changes, a Wayland session
(weston with XWayland), a window manager that tells its frame late, and a
display at twice the usual density.

Usage: desktops.py --nubeko PATH --late-frame-wm PATH --host HOST:PORT
                   [--artifacts DIR] [unittest args]
"""

import datetime
import os
import signal
import subprocess
import sys
import time
import unittest
import zoneinfo

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
import desktop  # noqa: E402
from desktop import NO_WM, OPENBOX, OwnWindowManager, TitleSpy, faked_clock, wait_for  # noqa: E402
from desktop import suite  # noqa: E402
from desktop.nubeko import OUTER, PANE, caption_time, centred, wait_ticking  # noqa: E402
from start_page import PAGE_BLUE, start_page_site  # noqa: E402

options = suite.options
ZONEINFO = "/usr/share/zoneinfo"
UTC = datetime.timezone.utc


def instants(local, zone):
    """The moments (POSIX seconds) at which a zone's clocks show a local time:
    none in a spring-forward gap, two in a fall-back hour."""
    found = set()
    for fold in (0, 1):
        moment = local.replace(tzinfo=zone, fold=fold)
        if moment.astimezone(UTC).astimezone(zone).replace(tzinfo=None) == local:
            found.add(moment.timestamp())
    return found


def moment_shown(title, zone, seen, offset=0.0):
    """The moment whose local time in a zone a caption seen at wall time seen
    (POSIX seconds) shows, the clock moved by offset seconds (a faked clock):
    at most 10 s before it was seen, never after. None when it shows none."""
    local = caption_time(title)
    if local is None:
        return None
    return next((t for t in instants(local, zone) if -1.5 <= seen + offset - t <= 10.0), None)


def shows_zone_time(title, zone, seen):
    return moment_shown(title, zone, seen) is not None


def settle(condition, timeout=10.0):
    """Gives the window manager time to carry out what the program asked;
    what is then true is asserted after."""
    try:
        wait_for("the window manager", condition, timeout)
    except desktop.WaitTimeout:
        pass


def wall_time(monotonic):
    """A monotonic time as POSIX seconds."""
    return time.time() - (time.monotonic() - monotonic)


def captions(spy, since=0.0):
    """(wall time seen, caption) for the captions a spy saw after since (monotonic)."""
    return [(wall_time(t), v) for t, v in spy.seen() if t > since and v]


def in_zone_file_namespace(zone_file, command):
    """The command in a mount namespace of its own where /etc/localtime is
    zone_file (bind-mounted; rewriting it changes the system's zone there)."""
    return ["unshare", "-m", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /etc/localtime && exec "$@"', zone_file, *command]


def write_zone(path, zone, mtime):
    """Rewrites a zone file in place (the bind mount holds its inode) with a
    zone's rules; the modification time is set, since it is what tells the
    C library that the file changed."""
    with open(os.path.join(ZONEINFO, zone), "rb") as f:
        data = f.read()
    with open(path, "r+b" if os.path.exists(path) else "wb") as f:
        f.write(data)
        f.truncate()
    os.utime(path, (mtime, mtime))


def save_picture(d, window, name):
    if options.artifacts:
        frame = d.frame(window)
        d.save_screenshot(os.path.join(options.artifacts, name + ".png"), crop=d.geometry(frame))


class Scenario(unittest.TestCase):
    """The start page's site for the whole class."""

    @classmethod
    def setUpClass(cls):
        cls.site = start_page_site(options.host).start()
        cls.addClassCleanup(cls.site.stop)

    def end_with_escape(self, d, program, window):
        d.keys(window, "Escape")
        self.assertEqual(program.exit_status(), 0)

    def assert_pane_drawn(self, picture):
        """The page fills the pane at (-8, 0) 792x688 of the client area, in a
        picture of the client area: its hidden red edge, then blue up to 784."""
        y = 100
        right = PANE[0] + PANE[2]
        self.assertEqual(picture.pixel(0, y), PAGE_BLUE, "the page's first column on show")
        self.assertEqual(picture.pixel(right - 1, y), PAGE_BLUE, "the page's last column on show")
        if right < picture.width:
            self.assertNotEqual(picture.pixel(right, y), PAGE_BLUE, "right of the pane")


class MultipleDisplays(Scenario):
    """Xorg with the dummy driver: the window's outer frame is centred on the
    primary output, wherever that lies on the desktop."""

    CASES = [
        ("primary left of a larger display", "1366x768+0+0*,1920x1080+1366+0"),
        ("primary right of a smaller display", "1280x1024+0+0,1920x1080+1280+0*"),
        ("primary below another display", "1920x1080+0+0,1280x1024+320+1080*"),
        ("primary not the first output", "1920x1080+1024+0,1024x768+0+0*"),
        ("primary smaller than the window, lower down", "1024x768+0+0,800x600+1024+84*"),
        ("one display", "1920x1080+0+0*"),
    ]

    def test_outer_frame_is_centred_on_the_primary_display(self):
        for name, layout in self.CASES:
            with self.subTest(name, outputs=layout):
                outputs = desktop.parse_outputs(layout)
                primary = next(o for o in outputs if o.primary)
                left, top = centred((primary.width, primary.height), OUTER)
                expected = (primary.x + left, primary.y + top) + OUTER
                with desktop.Desktop.xorg(outputs, OPENBOX) as d:
                    program = d.launch([options.nubeko])
                    window = d.toplevel(program, visible=True)
                    frame = d.frame(window)
                    self.assertNotEqual(frame, window, "openbox frames the window")
                    settle(lambda: d.geometry(frame) == expected)
                    save_picture(d, window, "displays-" + name.replace(" ", "-").replace(",", ""))
                    self.assertEqual(d.geometry(frame), expected)
                    if primary.width >= OUTER[0] and primary.height >= OUTER[1]:
                        x, y, w, h = d.geometry(frame)
                        self.assertTrue(primary.x <= x and x + w <= primary.x + primary.width and
                                        primary.y <= y and y + h <= primary.y + primary.height,
                                        f"the frame {x},{y} {w}x{h} lies on the primary display {primary}")
                    self.end_with_escape(d, program, window)


class TimeZoneChange(Scenario):
    """The system's zone file is rewritten under two running copies: the one
    without TZ follows at once, the one with TZ keeps it."""

    def test_caption_follows_the_system_zone_unless_tz_is_set(self):
        self.assertTrue(os.path.exists("/etc/localtime"), "the system has no zone file to bind over")
        with desktop.Desktop.xvfb((1280, 1024), NO_WM) as d:
            zone_file = os.path.join(d.tmp, "localtime")
            write_zone(zone_file, "Asia/Tokyo", 1_000_000_000)
            command = in_zone_file_namespace(zone_file, [options.nubeko])
            system = d.launch(command)                          # TZ unset
            fixed = d.launch(command, TZ="America/Sao_Paulo")  # TZ set
            spies = {}
            for program in (system, fixed):
                window = d.toplevel(program, visible=True)
                spies[program] = TitleSpy(d, window)
            tokyo, kolkata, sao_paulo = (zoneinfo.ZoneInfo(z) for z in
                                         ("Asia/Tokyo", "Asia/Kolkata", "America/Sao_Paulo"))
            for program, zone in ((system, tokyo), (fixed, sao_paulo)):
                wait_for(f"a caption in {zone}", lambda: any(
                    shows_zone_time(v, zone, t) for t, v in captions(spies[program])), 60)

            # Held while the file is rewritten, so that no tick reads it half-written.
            held = time.time()
            for program in (system, fixed):
                os.kill(program.pid, signal.SIGSTOP)
            try:
                write_zone(zone_file, "Asia/Kolkata", 1_000_000_100)
                changed = time.monotonic()
            finally:
                for program in (system, fixed):
                    os.kill(program.pid, signal.SIGCONT)

            after = lambda program: captions(spies[program], since=changed)  # noqa: E731
            wait_for("a caption in the new zone", lambda: any(
                shows_zone_time(v, kolkata, t) for t, v in after(system)), 30)
            wait_for("three captions of the copy with TZ", lambda: len(after(fixed)) >= 3, 30)
            # Seen after the change, but written before it, some captions may
            # still show the old zone; every one written since shows the new.
            for t, v in after(system):
                old = moment_shown(v, tokyo, t)
                self.assertTrue(shows_zone_time(v, kolkata, t) or (old is not None and old <= held),
                                f"after the change: {v!r}")
            for t, v in after(fixed):
                self.assertTrue(shows_zone_time(v, sao_paulo, t), f"TZ is honoured: {v!r}")
            for program in (system, fixed):
                self.end_with_escape(d, program, d.toplevel(program, visible=True))


class DaylightSaving(Scenario):
    """The wall clock faked (libfaketime) to run across a daylight-saving
    change: every caption is the local time of its moment, on both sides."""

    # zone, the change (UTC), how the program learns the zone
    CASES = [
        ("Europe/Berlin", datetime.datetime(2024, 3, 31, 1, 0, tzinfo=UTC), "zone file"),  # spring forward
        ("America/New_York", datetime.datetime(2024, 11, 3, 6, 0, tzinfo=UTC), "TZ"),       # fall back
    ]
    LEAD = 60  # seconds of faked clock before the change, for the program to start

    def test_caption_is_local_wall_time_across_the_change(self):
        with desktop.Desktop.xvfb((1280, 1024), NO_WM) as d:
            started = []
            for zone, change, how in self.CASES:
                offset = change.timestamp() - self.LEAD - time.time()
                env = faked_clock("%+d" % round(offset))
                if how == "TZ":
                    program = d.launch([options.nubeko], TZ=zone, **env)
                else:
                    zone_file = os.path.join(d.tmp, zone.replace("/", "-"))
                    write_zone(zone_file, zone, 1_000_000_000)
                    program = d.launch(in_zone_file_namespace(zone_file, [options.nubeko]), **env)
                started.append((zone, change, how, offset, program))
            # Every caption from the first on, for each copy.
            watched = [(program, d.toplevel(program, visible=True)) for *_, program in started]
            spies = [TitleSpy(d, window) for _, window in watched]
            for (zone, change, how, offset, program), (_, window), spy in zip(started, watched, spies):
                with self.subTest(zone, change=change.isoformat(), via=how):
                    local = zoneinfo.ZoneInfo(zone)
                    wait_for("captions well past the change", lambda: any(
                        t + offset > change.timestamp() + 4 for t, _ in captions(spy)), self.LEAD + 120)
                    moments = []
                    for t, v in captions(spy):
                        moments.append(moment_shown(v, local, t, offset))
                        self.assertIsNotNone(moments[-1],
                                             f"{v!r} seen at {datetime.datetime.fromtimestamp(t + offset, local)}")
                    self.assertTrue(any(m < change.timestamp() for m in moments), "a caption before the change")
                    self.assertTrue(any(m >= change.timestamp() for m in moments), "a caption after the change")
                    self.end_with_escape(d, program, window)


class WaylandSession(Scenario):
    """weston with XWayland as the session: the whole program, WebKit's
    processes included, on X11, and no process of it a Wayland client."""

    def run_in_session(self, d):
        program = d.launch([options.nubeko])
        window = d.toplevel(program, visible=True)
        wait_ticking(d, window, 60)
        wait_for("the start page", lambda: self.site.logged("loaded"), 120)
        wait_for("the page drawn in the window", lambda: d.window_picture(window).pixel(0, 100) == PAGE_BLUE, 60)
        self.assert_pane_drawn(d.window_picture(window))
        processes = {program.pid, *desktop.family(program.pid)}
        self.assertGreater(len(processes), 1, "WebKit's processes")
        self.assertFalse(processes & d.wayland_clients(), "processes of the program connected to weston")
        # weston's window manager tells no frame: the client area takes the outer size.
        self.assertEqual(d.geometry(window)[2:], OUTER)
        return program, window

    def test_headless_window_page_and_caption_without_gdk_criticals(self):
        # No seat: nothing types here, weston's window manager closes the window.
        with desktop.Desktop.weston((1280, 1024)) as d:
            program, window = self.run_in_session(d)
            if options.artifacts:
                os.makedirs(options.artifacts, exist_ok=True)
                d.run("import", "-silent", "-window", str(window), os.path.join(options.artifacts, "wayland.png"))
            d.close_window(window)
            self.assertEqual(program.exit_status(), 0)
            self.assertNotIn("Gdk-CRITICAL", program.output())

    def test_escape_through_the_seat_ends_the_program(self):
        with desktop.Desktop.weston((1280, 1024), seat=True) as d:
            program, window = self.run_in_session(d)
            self.end_with_escape(d, program, window)
            self.assertNotIn("Gdk-CRITICAL", program.output())


class LateFrameExtents(Scenario):
    """A window manager that frames the window at once but tells the frame's
    size only after mapping it: the window is resized once then, to an outer
    size of 788 x 716."""

    EXTENTS = (6, 6, 28, 6)  # left, right, top, bottom
    DELAY_MS = 500

    def test_outer_size_is_corrected_when_the_frame_is_told(self):
        left, right, top, bottom = self.EXTENTS
        wm = OwnWindowManager([options.late_frame_wm, *map(str, self.EXTENTS), str(self.DELAY_MS)])
        with desktop.Desktop.xvfb((1280, 1024), wm) as d:
            program = d.launch([options.nubeko])
            window = d.toplevel(program, visible=True)
            frame = d.frame(window)
            self.assertNotEqual(frame, window, "the window manager frames the window")
            wait_for("_NET_FRAME_EXTENTS", lambda: "=" in d.xprop(window, "_NET_FRAME_EXTENTS"), 30)
            expected = centred(d.size, OUTER) + OUTER
            settle(lambda: d.geometry(frame) == expected, 30)
            self.assertEqual(d.geometry(frame), expected)
            x, y = expected[:2]
            self.assertEqual(d.geometry(window),
                             (x + left, y + top, OUTER[0] - left - right, OUTER[1] - top - bottom))
            wait_for("the page", lambda: self.site.logged("loaded"), 120)
            with desktop.Xlib(d.display) as xlib:
                xlib.send_delete_window(window)
            self.assertEqual(program.exit_status(), 0)


class HighDensity(Scenario):
    """GDK_SCALE=2, GDK_DPI_SCALE=2 and Xft.dpi 192 change nothing: outer size,
    place and the page's scale are as at 100 %."""

    def test_outer_size_and_page_scale_stay_at_1(self):
        with desktop.Desktop.xvfb((1920, 1080), OPENBOX) as d:
            subprocess.run(["xrdb", "-merge"], input=b"Xft.dpi: 192\n", env=d.env, check=True, timeout=60)
            self.assertIn("192", d.run("xrdb", "-query"))
            program = d.launch([options.nubeko], GDK_SCALE="2", GDK_DPI_SCALE="2")
            window = d.toplevel(program, visible=True)
            frame = d.frame(window)
            expected = centred(d.size, OUTER) + OUTER
            settle(lambda: d.geometry(frame) == expected)
            self.assertEqual(d.geometry(frame), expected)
            loaded = wait_for("the start page", lambda: self.site.first("loaded"), 120).query
            self.assertEqual((loaded["ratio"], loaded["width"], loaded["height"]),
                             ("1", str(PANE[2]), str(PANE[3])), "device pixel ratio and page size")
            cx, cy, cw, ch = d.geometry(window)
            wait_for("the page in the window", lambda: d.screenshot().pixel(cx, cy + 100) == PAGE_BLUE, 60)
            shot = d.screenshot()
            client = desktop.Screenshot(cw, ch, shot.crop(cx, cy, cw, ch))
            self.assert_pane_drawn(client)
            self.end_with_escape(d, program, window)


if __name__ == "__main__":
    suite.main(__doc__, required=("nubeko", "late_frame_wm", "host"))
