"""The installed package's program as a user meets it, run by the source
package's autopkgtest (debian/tests) in the source tree's top folder, as
root, on a system where the package was installed with its dependencies:

- the fonts for the Chinese text: fontconfig knows fonts for zh-cn, and those
  fonts come from the packages the package depends on, not from anything the
  test itself brought in;
- the program on a private X display with openbox, on a fake wall clock,
  opening the gallery on the host it was built for (its manual page says
  which): the start page and its pictures asked for, the window showing a
  picture's worth of colours, the caption the one for that moment;
- the title bar showing the caption's Chinese characters as glyphs: openbox
  draws it once with the system's fonts and once with DejaVu alone, which has
  none of them and draws boxes; the product line must look alike in both
  pictures, the time text that follows it must not;
- Escape ends the program with exit status 0.

The title bar's two pictures are saved in $AUTOPKGTEST_ARTIFACTS (or the
current folder)."""

import gzip
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.getcwd(), "tools"))

from desktop.fake_clock import faked_clock  # noqa: E402
from desktop.nubeko import PRODUCT_LINE, START_PATH, caption, moment  # noqa: E402
from desktop.processes import WaitTimeout, end_on_signals, wait_for  # noqa: E402
from desktop.session import Desktop  # noqa: E402
from desktop.site_server import SITE_ROOT, Site  # noqa: E402

MOMENT = "2016-01-22 15:32:25"
PROGRAM = "/usr/bin/nubeko"
# A font known to lack every Chinese glyph: what a system without the
# package's font dependency draws the caption with.
LATIN_ONLY_FONTS = "/usr/share/fonts/truetype/dejavu"
FONT_CONFIG = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>{fonts}</dir>
  <cachedir>{cache}</cachedir>
</fontconfig>
"""


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run(*args, env=None):
    return subprocess.run(args, env=env, capture_output=True, text=True, check=True, timeout=120).stdout


def package_host():
    """The gallery's host the installed program was built for, from its manual page."""
    with gzip.open("/usr/share/man/man1/nubeko.1.gz", "rt", encoding="utf-8") as f:
        found = re.search(r"http://([^/\s]+)" + re.escape(START_PATH), f.read().replace("\\", ""))
    check(found, "the manual page names no start page")
    return found.group(1)


def depended_fonts():
    """The packages of the fonts fontconfig has for zh-cn, which must be among
    the alternatives the package depends on."""
    files = [line.rstrip(": ") for line in run("fc-list", ":lang=zh-cn", "file").splitlines() if line.strip()]
    check(files, "fc-list :lang=zh-cn lists no font")
    depends = run("dpkg-query", "-W", "-f", "${Depends}", "nubeko")
    alternatives = {name.split()[0] for part in depends.split(",") for name in part.split("|")}
    owners = set()
    for file in files:
        owner = run("dpkg-query", "-S", os.path.realpath(file)).split(":")[0]
        check(owner in alternatives, f"{file} is from {owner}, which the package does not depend on ({depends})")
        owners.add(owner)
    return sorted(owners)


def ink(strip, width, height):
    """Where the text is in a picture of a title bar (raw RGB rows): the
    pixels unlike their row's most common colour (the bar is shaded from
    row to row), column by column."""
    rows = []
    for y in range(height):
        row = [strip[(y * width + x) * 3:(y * width + x) * 3 + 3] for x in range(width)]
        counts = {}
        for p in row:
            counts[p] = counts.get(p, 0) + 1
        background = max(counts, key=counts.get)
        rows.append([sum(abs(a - b) for a, b in zip(p, background)) > 96 for p in row])
    return [tuple(rows[y][x] for y in range(height)) for x in range(width)]


def parts(columns, gap=40):
    """The runs of columns with ink, (start, end), apart by at least gap
    columns without."""
    found = []
    for x, column in enumerate(columns):
        if not any(column):
            continue
        if found and x - found[-1][1] < gap:
            found[-1][1] = x + 1
        else:
            found.append([x, x + 1])
    return [tuple(part) for part in found]


def alike(one, other):
    """Whether two runs of columns show the same text: as wide, give or take
    a column, and their ink the same but for at most a quarter of it (the
    edges of glyphs placed a fraction of a pixel apart)."""
    if abs(len(one) - len(other)) > 1:
        return False
    inked = sum(sum(column) for column in one)
    unlike = sum(a != b for x, y in zip(one, other) for a, b in zip(x, y))
    return inked > 0 and unlike <= inked / 4


class TitleBar:
    def __init__(self, desktop, window):
        self.desktop, self.window = desktop, window

    def picture(self):
        """The frame's strip above the client area, once two looks in a row agree."""
        frame = self.desktop.frame(self.window)
        check(frame != self.window, "no window manager frames the window")
        fx, fy, fw, _ = self.desktop.geometry(frame)
        _, cy, _, _ = self.desktop.geometry(self.window)
        check(cy - fy >= 8, f"the frame has no title bar ({cy - fy} px above the client area)")
        looks = []

        def steady():
            self.desktop.activate(self.window)
            looks.append(self.desktop.screenshot().crop(fx, fy, fw, cy - fy))
            return len(looks) > 1 and looks[-1] == looks[-2]
        wait_for("the title bar to be drawn", steady, 60, 0.5)
        return frame, looks[-1], fw, cy - fy

    def save(self, picture, path):
        _, strip, width, height = picture
        subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-", path], input=strip,
                       check=True, timeout=60)


def main():
    end_on_signals()
    artifacts = os.environ.get("AUTOPKGTEST_ARTIFACTS", os.getcwd())
    os.makedirs(artifacts, exist_ok=True)
    owners = depended_fonts()
    print(f"fonts for zh-cn from: {', '.join(owners)}")

    with tempfile.TemporaryDirectory(prefix="nubeko-installed-") as scratch:
        check_program(scratch, artifacts)
    print("the installed program showed its gallery page and its caption in Chinese, and ended with Escape")


def check_program(scratch, artifacts):
    """The program on a private desktop: its page, its caption, its title bar
    against the one drawn with DejaVu alone, its end with Escape."""
    latin_only = os.path.join(scratch, "latin-only.conf")
    with open(latin_only, "w") as f:
        f.write(FONT_CONFIG.format(fonts=LATIN_ONLY_FONTS, cache=os.path.join(scratch, "fontconfig")))
    latin_env = dict(os.environ, FONTCONFIG_FILE=latin_only)
    check(run("fc-list", ":", "file", env=latin_env).strip(), f"no font in {LATIN_ONLY_FONTS}")
    check(not run("fc-list", ":lang=zh-cn", "file", env=latin_env).strip(),
          f"{LATIN_ONLY_FONTS} has fonts for zh-cn: no reference for boxes")

    host = package_host()
    expected = caption(moment(MOMENT))
    with Site(host, folders={"/": SITE_ROOT}, errors=sys.stderr) as site, Desktop.xvfb() as desktop:
        program = desktop.launch([PROGRAM], **faked_clock(MOMENT))
        window = desktop.toplevel(program, visible=True)
        try:
            site.wait_request(START_PATH, timeout=120)
            wait_for("the start page's pictures to be asked for",
                     lambda: any("/thumbs/" in r.path for r in list(site.requests)), 120)
            x, y, w, h = desktop.geometry(window)

            def drawn():
                picture = desktop.screenshot().crop(x, y, w, h)
                return len({picture[i:i + 3] for i in range(0, len(picture), 3)}) > 200
            wait_for("the gallery's pictures in the window", drawn, 120, 0.5)
            wait_for(f"the caption {expected!r}", lambda: desktop.title(window) == expected, 30)
            print(f"page shown from http://{host}{START_PATH}; caption: {desktop.title(window)}")

            bar = TitleBar(desktop, window)
            fonts = bar.picture()
            bar.save(fonts, os.path.join(artifacts, "title-bar.png"))
            # The same window, title and window manager, the fonts DejaVu's alone.
            desktop.spawn_helper(["openbox", "--replace", "--sm-disable"], env=dict(desktop.env, **{
                "FONTCONFIG_FILE": latin_only}))
            wait_for("openbox to frame the window again", lambda: desktop.frame(window) not in (fonts[0], window),
                     60, 0.2)
            boxes = bar.picture()
            bar.save(boxes, os.path.join(artifacts, "title-bar-latin-only-fonts.png"))
            check(desktop.title(window) == expected, f"the caption changed to {desktop.title(window)!r}")
            check(fonts[2:] == boxes[2:], f"the title bar's size changed: {fonts[2:]} then {boxes[2:]}")

            # The bar's text is the window's icon, the product line, the time
            # text, the buttons, apart by wide gaps. The product line must be
            # drawn alike by both, wherever the bar places it; the time text,
            # Chinese but for its digits, must not.
            width, height = fonts[2:]
            with_fonts, latin = ink(fonts[1], width, height), ink(boxes[1], width, height)
            parts_fonts, parts_latin = parts(with_fonts), parts(latin)
            check(len(parts_fonts) >= 4 and len(parts_latin) >= 4,
                  f"the title bar holds no icon, product line, time and buttons: {parts_fonts}, {parts_latin}")
            (a, b), (c, d) = parts_fonts[1], parts_latin[1]
            check(alike(with_fonts[a:b], latin[c:d]), f"the product line {PRODUCT_LINE!r} is not drawn alike by both")
            (a, b), (c, d) = parts_fonts[2], parts_latin[2]
            check(not alike(with_fonts[a:b], latin[c:d]),
                  "the time text is drawn as with DejaVu alone: boxes, not Chinese glyphs")
            print(f"title bar: {width}x{height}; the time text {b - a} px wide, {d - c} px with boxes")

            desktop.keys(window, "Escape")
            status = program.exit_status(30)
            check(status == 0, f"the program ended with {status} after Escape")
        except (AssertionError, WaitTimeout):
            print(program.output(), file=sys.stderr)
            raise


if __name__ == "__main__":
    try:
        main()
    except (AssertionError, WaitTimeout) as e:
        print(f"FAIL: {e}", file=sys.stderr)
        sys.exit(1)
