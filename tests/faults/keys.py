#!/usr/bin/env python3
"""Keys as the user types them: through an input method, in a page's own
dialogs, and held down. Escape closes the window only when nothing else holds
it: an open composition takes it first (it is cancelled), a page's dialog
takes it (it is answered), and a held key's repeats follow their first press.

Usage: keys.py --nubeko PATH --host HOST:PORT [--artifacts DIR] [unittest args]
"""

import collections
import contextlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from desktop import fresh_env, wait_for  # noqa: E402
from desktop import suite  # noqa: E402
from fault_test import FaultTest, options, page, serve  # noqa: E402

PAGE_BLUE = (0x20, 0x50, 0xC0)
WHITE = (0xFF, 0xFF, 0xFF)
COMPOSED = "u4e2d"  # GTK's own input method: Ctrl+Shift+U, then the code point of 中
REPEATS = 5  # repeats of a held key that must reach the page


def dialog_page(kind):
    """The page that opens an alert, confirm or prompt once loaded."""
    body = page("dialogs.html").replace(b'data-kind="alert"', f'data-kind="{kind}"'.encode())

    def answer(site, handler):
        handler.reply(200, body)
    return answer


class KeysTest(FaultTest):
    """Each case: its own site, program and window. Key repeats come from the
    X server's own autorepeat, made certain and quick for the class."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.desktop.run("xset", "r", "on")
        cls.desktop.run("xset", "r", "rate", "300", "25")

    def start(self, answer, cleanups, **env):
        self.site = self.start_site(answer, cleanups)
        self.program = self.launch(cleanups=cleanups, **env)
        self.window = self.desktop.toplevel(self.program, visible=True)
        self.wait_loaded("the page to load", lambda: self.site.first("loaded"), self.site, self.program)

    def running(self):
        if not self.program.alive():
            raise AssertionError(f"the program ended with {self.program.process.returncode}:\n"
                                 + self.program.output())

    def until(self, what, condition, timeout=60.0):
        """Waits for a condition's value; fails at once should the program end
        meanwhile."""
        def check():
            self.running()
            return condition()
        return wait_for(what, check, timeout)

    def reported(self, what, **match):
        """Waits for the page to report something."""
        return self.until(f"the page to report {what} {match}", lambda: self.site.first(what, **match)).query

    def count(self, what, **match):
        return len(self.site.logged(what, **match))

    def hold_escape(self):
        """Holds Escape down until REPEATS of its repeats have reached the
        page's key reports, then lets it go."""
        before = self.count("key", key="Escape")
        self.desktop.run("xdotool", self.desktop.wm.focus, "--sync", str(self.window), "keydown", "Escape")
        try:
            self.until(f"{REPEATS} repeats of Escape in the page",
                       lambda: self.count("key", key="Escape") - before >= REPEATS, 30)
        finally:
            self.desktop.run("xdotool", "keyup", "Escape", check=False)
        print(f"\n    Escape held: {self.count('key', key='Escape') - before} presses reached the page", end=" ",
              flush=True)

    def dialog_shown(self):
        """The web view dims the page under its own dialog: the pane shows
        neither the page's blue nor the white of an empty view."""
        x, y, _, _ = self.desktop.geometry(self.window)
        self.until("the page's dialog",
                   lambda: self.desktop.screenshot().pixel(x + 400, y + 100) not in (PAGE_BLUE, WHITE))

    def holds_on(self, seconds=1.0):
        """The program keeps running for a while after a key it must not take."""
        since = time.monotonic()
        while time.monotonic() - since < seconds:
            self.running()
            time.sleep(0.1)


class InputMethod(KeysTest):
    """GTK's own input method, composing in the page's text field."""

    def compose(self):
        before = self.count("composition", state="update", data=COMPOSED)
        self.desktop.keys(self.window, "ctrl+shift+u", *COMPOSED[1:])
        self.until("the composition in the field",
                   lambda: self.count("composition", state="update", data=COMPOSED) > before)

    def test_escape_cancels_a_composition_and_closes_only_then(self):
        with contextlib.ExitStack() as cleanups:
            self.start(serve("text_field.html"), cleanups, GTK_IM_MODULE="gtk-im-context-simple")
            self.compose()
            self.desktop.keys(self.window, "Escape")
            self.reported("composition", state="end")
            self.holds_on()
            # The field is empty: what is typed next is all it holds.
            self.desktop.keys(self.window, "x")
            self.reported("value", value="x")
            # Escape held: it cancels the composition, its repeats reach the field.
            self.compose()
            self.hold_escape()
            self.holds_on()
            self.desktop.keys(self.window, "y")
            self.reported("value", value="xy")
            self.close_with_escape(self.program, self.window)


# Fcitx 5 as its users have it: pinyin, active in every field from the start.
FCITX_PROFILE = """[Groups/0]
Name=Default
Default Layout=us
DefaultIM=pinyin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=pinyin
Layout=

[GroupOrder]
0=Default
"""
FCITX_CONFIG = """[Behavior]
ActiveByDefault=True
"""


class Fcitx(KeysTest):
    """Fcitx 5 with pinyin on a session bus of its own. Its module gets the
    keys of the focused field before GTK delivers them, so the program sees
    none of the keys that compose: a guard that this stays so."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        home = os.path.join(cls.desktop.tmp, "fcitx-home")
        env = fresh_env(home, DISPLAY=cls.desktop.display)
        os.makedirs(os.path.join(home, ".config", "fcitx5"))
        for name, text in (("profile", FCITX_PROFILE), ("config", FCITX_CONFIG)):
            with open(os.path.join(home, ".config", "fcitx5", name), "w") as f:
                f.write(text)
        bus = cls.desktop.spawn_helper(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env=env,
                                       stdout=subprocess.PIPE)
        cls.bus = bus.stdout.readline().decode().strip()
        if not cls.bus:
            raise AssertionError("the session bus did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = cls.bus
        # Cloud pinyin would ask the network; the rest of fcitx stays as shipped.
        cls.desktop.spawn_helper(["fcitx5", "-D", "--disable=cloudpinyin"], env=env)

        def owned():
            result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                     "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                     "string:org.fcitx.Fcitx5"], env=env, capture_output=True, timeout=30)
            return b"boolean true" in result.stdout
        wait_for("fcitx on the session bus", owned, 60)

    def compose(self):
        """Types a syllable; returns once the field shows it composed."""
        def syllables():
            return [r.query["data"] for r in self.site.logged("composition", state="update")
                    if "zhong" in r.query.get("data", "").replace(" ", "").replace("'", "")]
        before = len(syllables())
        self.desktop.keys(self.window, *"zhong")
        self.until("the syllable in the composition", lambda: len(syllables()) > before)
        print(f"\n    fcitx composed {syllables()[-1]!r}", end=" ", flush=True)

    def test_escape_cancels_the_composition_then_closes(self):
        with contextlib.ExitStack() as cleanups:
            self.start(serve("text_field.html"), cleanups, GTK_IM_MODULE="fcitx", XMODIFIERS="@im=fcitx",
                       DBUS_SESSION_BUS_ADDRESS=self.bus)
            self.compose()
            self.desktop.keys(self.window, "Escape")
            self.reported("composition", state="end")
            self.holds_on()
            # Not composing, pinyin commits a digit as it is: the field held nothing.
            self.desktop.keys(self.window, "1")
            self.reported("value", value="1")
            # Escape held in a composition: it cancels it, its repeats reach the field.
            self.compose()
            self.hold_escape()
            self.holds_on()
            self.desktop.keys(self.window, "2")
            self.reported("value", value="12")
            self.close_with_escape(self.program, self.window)


# A case: the dialog the page opens, the keys the user presses in it (or the
# key held), and what the page then reports that it got.
Dialog = collections.namedtuple("Dialog", "name kind keys answer held", defaults=(None,))

DIALOGS = [
    Dialog("alert, Escape", "alert", ["Escape"], "undefined"),
    Dialog("alert, Return", "alert", ["Return"], "undefined"),
    Dialog("confirm, Escape", "confirm", ["Escape"], "false"),
    Dialog("confirm, Return", "confirm", ["Return"], "true"),
    Dialog("prompt, Escape", "prompt", ["a", "b", "Escape"], "null"),
    Dialog("prompt, Return", "prompt", ["a", "b", "Return"], "ab"),
    # Tab leaves the field for the dialog's buttons, Shift+Tab comes back and
    # selects what was typed, which the next key replaces.
    Dialog("prompt, Tab and Shift+Tab", "prompt", ["a", "Tab", "shift+Tab", "b", "Return"], "b"),
    Dialog("confirm, Escape held", "confirm", [], "false", held="Escape"),
]


class PageDialogs(KeysTest):
    """A page's alert, confirm and prompt take their keys; the window closes
    with Escape once the dialog is gone."""

    def test_keys_go_to_the_dialog_then_escape_closes(self):
        for case in DIALOGS:
            with self.subTest(case.name), contextlib.ExitStack() as cleanups:
                self.start(dialog_page(case.kind), cleanups)
                self.dialog_shown()
                if case.keys:
                    self.desktop.keys(self.window, *case.keys)
                if case.held:
                    self.hold_escape()  # the first press answers, its repeats reach the page
                answer = self.reported("answer")
                self.assertEqual((answer["kind"], answer["answer"]), (case.kind, case.answer))
                self.holds_on()
                self.close_with_escape(self.program, self.window)

    def test_the_question_before_leaving_a_page_takes_its_keys(self):
        """Escape stays on the page, Return leaves it."""
        with contextlib.ExitStack() as cleanups:
            self.start(dialog_page("leave"), cleanups)
            self.desktop.keys(self.window, "Return")  # the focused link
            self.dialog_shown()
            self.desktop.keys(self.window, "Escape")
            self.holds_on(3.0)
            self.assertEqual(self.count("loaded", name="shown"), 0, "the page was left")
            self.desktop.keys(self.window, "Return")
            self.dialog_shown()
            self.desktop.keys(self.window, "Return")
            self.reported("loaded", name="shown")
            self.close_with_escape(self.program, self.window)


if __name__ == "__main__":
    suite.main(__doc__, required=("nubeko", "host"))
