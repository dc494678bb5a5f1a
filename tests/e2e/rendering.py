#!/usr/bin/env python3
"""End-to-end check of the program's rendering path: where the machine has no
GPU the program draws on the web engine's software path, and the sample
gallery looks there as it does on the engine's default path. The default
path is the bare window (bench/e2e/floor) at the size of the program's pane,
on the same page, the same steps taken in both: the gallery as it opens,
scrolled to its end, and a picture page opened from a thumbnail.

Usage: rendering.py --nubeko PATH --floor PATH --host HOST:PORT
                    [--artifacts DIR] [unittest args]
"""

import argparse
import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
import desktop  # noqa: E402
from desktop import SITE_ROOT, Site, wait_for  # noqa: E402
from desktop.nubeko import PANE, START_PATH, page_processes  # noqa: E402
from desktop import suite  # noqa: E402

options = suite.options
floor_path = None  # the bare window, from --floor

SCREEN = (1024, 768)
PICTURE_PAGE = "/images/nubeko/dawn-clouds.html"  # the page the first thumbnail opens
THUMBNAIL = (140, 200)  # the first thumbnail in the page at the top, in page coordinates
FUZZ = 8  # of 255 in any colour channel, about 3 %
MOST_DIFFERING = 0.001  # of the pixels, beyond the fuzz
# The page's overlay scroll bar, at its right edge: its indicator shows and
# fades with the pointer, focus and time, on either path.
SCROLL_BAR = 16
GL_LIBRARY_NAMES = ("libEGL", "libGL", "libgbm", "_dri.so", "gallium")
# What the page tells the site: /log/loaded once every picture is decoded and
# a frame drawn with them, /log/scrolled?to=top|end once a frame is drawn at
# the top or the end. The load event comes before the pictures are decoded:
# on a busy machine a picture was still blank over two equal looks at the pane,
# and the look after End then differed from it by that picture alone.
BEACON = b"""<script>
const drawn = () => new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));
addEventListener('load', () => Promise.all([...document.images].map(image => image.decode().catch(() => {})))
  .then(drawn).then(() => fetch('/log/loaded')));
let at = 'top';
addEventListener('scroll', () => {
  const end = scrollY > 0 && scrollY + innerHeight >= document.documentElement.scrollHeight - 1;
  const where = scrollY === 0 ? 'top' : end ? 'end' : null;
  if (where && where !== at) drawn().then(() => fetch('/log/scrolled?to=' + where));
  at = where;
});
</script></body>"""


def site_page(path):
    with open(os.path.join(SITE_ROOT, path.lstrip("/")), encoding="utf-8") as f:
        return f.read()


def tall_gallery():
    """The gallery's start page with its list of pictures three times, so
    that it scrolls in the pane."""
    page = site_page(START_PATH)
    start, end = page.index("<ul>"), page.index("</ul>") + len("</ul>")
    return (page[:end] + page[start:end] * 2 + page[end:]).encode()


def machine_has_gpu():
    """The program's rule: a DRM render node this user may open for reading and writing."""
    return any(os.access(node, os.R_OK | os.W_OK) for node in glob.glob("/dev/dri/renderD*"))


def gl_libraries(pid):
    """The GL libraries a process has mapped (by file name)."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            files = {line.split()[-1].rsplit("/", 1)[-1] for line in f if "/" in line}
    except OSError:
        return frozenset()
    return frozenset(name for name in files if any(part in name for part in GL_LIBRARY_NAMES))


class Picture:
    """The page's part of a window: the rectangle of the pane that shows,
    with the page's own coordinate of its left edge."""

    def __init__(self, shot, x, width, height, page_x):
        self.width, self.height, self.page_x = width, height, page_x
        self.data = shot.crop(x, 0, width, height)

    def colours(self):
        return len({self.data[i:i + 3] for i in range(0, len(self.data), 3)})

    def differing(self, other):
        """The pixels beyond the fuzz in any channel, the two lined up by the
        page's coordinates; the scroll bar left out."""
        shift = self.page_x - other.page_x
        count = 0
        for y in range(self.height):
            for x in range(self.width):
                ox = x + shift
                if not 0 <= ox < other.width - SCROLL_BAR:
                    continue
                a = (y * self.width + x) * 3
                b = (y * other.width + ox) * 3
                if max(abs(self.data[a + i] - other.data[b + i]) for i in range(3)) > FUZZ:
                    count += 1
        return count

    def save(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (self.width, self.height) + self.data)


class Run:
    """One program on the desktop, taken through the steps, its pictures kept."""

    def __init__(self, screen, site, command, pane):
        self.screen, self.site, self.pane = screen, site, pane
        self.pictures = {}
        start = time.monotonic()
        screen.run("xdotool", "mousemove", str(SCREEN[0] - 1), str(SCREEN[1] - 1))  # no hover anywhere
        self.program = screen.launch(command)
        self.window = screen.toplevel(self.program, visible=True)
        self.reported("loaded", since=start)
        self.pictures["gallery"] = self.settled()
        self.libraries = frozenset().union(*(gl_libraries(pid) for pid in page_processes(self.program)))

    def picture(self):
        x, width, height, page_x = self.pane
        return Picture(self.screen.window_picture(self.window), x, width, height, page_x)

    def reported(self, what, since, **match):
        """Waits for the page's report after since (a monotonic time)."""
        wait_for(f"the page to report {what} {match or ''}",
                 lambda: any(r.time > since for r in self.site.logged(what, **match)), 120, 0.2)

    def settled(self, unlike=None):
        """The picture once it shows a page (colours of pictures) and stays the
        same over two looks half a second apart; unlike a given one, if any."""
        looks = []

        def still():
            looks.append(self.picture())
            latest = looks[-1]
            return (len(looks) > 1 and latest.data == looks[-2].data and latest.colours() > 200 and
                    (unlike is None or latest.data != unlike.data))
        wait_for("the page's picture to settle", still, 90, 0.5)
        return looks[-1]

    def take_steps(self):
        for key, to, step in (("End", "end", "scrolled"), ("Home", "top", None)):
            pressed = time.monotonic()
            self.screen.keys(self.window, key)
            self.reported("scrolled", pressed, to=to)
            picture = self.settled(unlike=self.pictures["gallery"] if to == "end" else self.pictures["scrolled"])
            if step:
                self.pictures[step] = picture
        clicked = time.monotonic()
        x, y = THUMBNAIL[0] - self.pane[3], THUMBNAIL[1]
        self.screen.run("xdotool", "mousemove", "--window", str(self.window), str(x), str(y), "click", "1")
        self.reported("loaded", since=clicked)
        self.pictures["picture page"] = self.settled(unlike=self.pictures["gallery"])

    def end(self):
        self.program.end()


class SoftwarePath(unittest.TestCase):
    """The program and the bare window one after the other on one desktop,
    the same steps in each."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = desktop.Desktop.xvfb(SCREEN)
        cls.addClassCleanup(cls.desktop.close)
        routes = {START_PATH: tall_gallery(), PICTURE_PAGE: site_page(PICTURE_PAGE).encode()}
        cls.site = Site(options.host, routes={path: page.replace(b"</body>", BEACON)
                                              for path, page in routes.items()}).start()
        cls.addClassCleanup(cls.site.stop)
        cls.address = f"http://{options.host}{START_PATH}"
        cls.runs = {}

    def run_of(self, name):
        """The program ("nubeko"), or the bare window on the default path
        ("default") or the software path ("software"), taken through the steps
        once; the page lies at (-8, 0) in the program's client area."""
        if isinstance(self.runs.get(name), Exception):
            raise self.runs[name]  # failed for an earlier test: not taken again
        if name not in self.runs:
            if name == "nubeko":
                pane_x, _, pane_width, pane_height = PANE
                command, pane = [options.nubeko], (0, pane_width + pane_x, pane_height, -pane_x)
            else:
                size = f"{PANE[2]}x{PANE[3]}"
                flags = ["--software"] if name == "software" else []
                command, pane = [floor_path, *flags, "--size", size, self.address], (0, PANE[2], PANE[3], 0)
            try:
                run = Run(self.desktop, self.site, command, pane)
                try:
                    if name != "software":
                        run.take_steps()
                finally:
                    run.end()
            except Exception as e:
                self.runs[name] = e
                raise
            self.runs[name] = run
        return self.runs[name]

    def assert_drawn_alike(self, step):
        ours, default = self.run_of("nubeko").pictures[step], self.run_of("default").pictures[step]
        differing = ours.differing(default)
        if differing > MOST_DIFFERING * ours.width * ours.height and options.artifacts:
            for name, picture in (("nubeko", ours), ("default", default)):
                picture.save(os.path.join(options.artifacts, f"rendering-{step.replace(' ', '-')}-{name}.ppm"))
        self.assertLessEqual(differing, MOST_DIFFERING * ours.width * ours.height,
                             f"{step}: {differing} pixels differ beyond the fuzz")

    def test_gallery_is_drawn_as_on_the_default_path(self):
        self.assert_drawn_alike("gallery")

    def test_scrolled_gallery_is_drawn_as_on_the_default_path(self):
        self.assert_drawn_alike("scrolled")

    def test_picture_page_is_drawn_as_on_the_default_path(self):
        self.assert_drawn_alike("picture page")

    def test_page_process_takes_the_path_of_the_machine(self):
        """Without a GPU the program's page process is on the software path,
        with one on the engine's default: the GL libraries it maps are those
        of the bare window on that path."""
        software, default = self.run_of("software").libraries, self.run_of("default").libraries
        if software == default:
            self.skipTest(f"both paths map the same GL libraries here: {sorted(software)}")
        expected, path = (default, "default") if machine_has_gpu() else (software, "software")
        self.assertEqual(self.run_of("nubeko").libraries, expected, f"the program is not on the {path} path")


def main():
    global floor_path
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--floor", required=True)
    parsed, rest = parser.parse_known_args()
    floor_path = os.path.abspath(parsed.floor)
    sys.argv[1:] = rest
    suite.main(__doc__, required=("nubeko", "host"), built={"--floor": floor_path})


if __name__ == "__main__":
    main()
