#!/usr/bin/env python3
"""What a page may do in the Linux program: a page must never write, replace
or remove the user's files, take the screen, open windows or hand addresses to
other programs behind the user's back, trap the user in dialogs, or keep
running after the program.

Usage: page_policy.py --nubeko PATH --no-web-view PATH --text-alloc-fails PATH
                      --pages-die-at-launch PATH --probe PATH --host HOST:PORT
                      [--artifacts DIR] [unittest args]
"""

import contextlib
import os
import signal
import socket
import struct
import sys
import tempfile
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from desktop import (Desktop, TitleSpy, WaitTimeout, end_process_tree, family, fresh_env, process_name,  # noqa: E402
                     wait_for)
from desktop.processes import still_there  # noqa: E402
from desktop import suite  # noqa: E402
from desktop.nubeko import CAPTION, ERROR_TITLE, page_processes  # noqa: E402
from fault_test import SITE_FOLDER, FaultTest, options, serve, session_processes  # noqa: E402

SAVE_TITLE = "另存为"
ATTACHMENT_NAME = "thesis.docx"
# More than the sockets' buffers hold: a download the web view refuses is cut
# short on the server's side.
ATTACHMENT_BODY = bytes(range(256)) * (32 << 12)
# A fresh home's own folders of the web engine: its cache and site data, the
# caches of the graphics and media libraries it draws and plays with, and the
# runtime folder.
ENGINE_FOLDERS = (".cache/nubeko/", ".local/share/nubeko/", ".cache/mesa_shader_cache/", ".cache/gstreamer-1.0/",
                  "run/")
# The limit of 1.5 GiB, and less than one canvas of the runaway page more:
# read once a second, the page passed it by two canvases on a fast machine.
PAGE_MEMORY_BOUND = 5 << 29
RESTARTED = "nubeko: 网页进程启动时即结束，程序在原处重新启动"
NETWORK_PROCESS = "WebKitNetworkPr"  # the engine's network process, by its name (cut short by the kernel)


def png(width, height, rgb):
    """A PNG picture of one colour."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PICTURE = png(200, 150, (0xC8, 0x28, 0x28))


def answer_attachment(site, handler):
    """The attachment, in parts; marks how its answer ended: sent whole, hung
    up half way (when the case asks for that), or cut short by the web view.
    One the case stalls waits half way until the site stops."""
    way = urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query).get("way", ["?"])[0]
    body = ATTACHMENT_BODY
    handler.send_response(200)
    handler.send_header("Content-Type", "application/octet-stream")
    handler.send_header("Content-Disposition", f'attachment; filename="{ATTACHMENT_NAME}"')
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    try:
        for start in range(0, len(body), 1 << 16):
            if start == len(body) // 2 and way in site.stall:
                handler.wfile.flush()
                site.mark(f"{way}: half sent")
                site.stop_stalling.wait(120)
            if start >= len(body) // 2 and way in site.hang_up:
                handler.wfile.flush()
                handler.connection.shutdown(socket.SHUT_RDWR)
                handler.close_connection = True
                site.mark(f"{way}: hung up")
                return
            handler.wfile.write(body[start:start + (1 << 16)])
        handler.wfile.flush()
    except (BrokenPipeError, ConnectionResetError):
        site.mark(f"{way}: cut short")
        return
    site.mark(f"{way}: sent")


def kill_by_pidfd(pidfd):
    """SIGKILL to the process of a pidfd, unless it has ended already."""
    with contextlib.suppress(ProcessLookupError):
        signal.pidfd_send_signal(pidfd, signal.SIGKILL)


def files_below(folder):
    """{path relative to folder: content} of every file below it (but those
    gone while it looks)."""
    found = {}
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            with contextlib.suppress(FileNotFoundError), open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def users_files(home):
    """The files of a home that are not the web engine's own."""
    return {path: data for path, data in files_below(home).items() if not path.startswith(ENGINE_FOLDERS)}


class PageTest(FaultTest):
    """Each case: a home of its own, the site with the case's page, and the
    program, all ended at the end of the case."""

    def start(self, page, routes=None, path=None, plant=None, session=None):
        """Serves page as the start page (and the routes), plants files in a
        new home ({relative path: bytes}), and starts the program in it, in
        the session's environment ({name: value}) if given.
        Returns the program, its main window and its home."""
        self.site = self.start_site(serve(page))
        self.site.hang_up = set()
        self.site.stall = set()
        self.site.routes.update(routes or {})
        self.home = tempfile.mkdtemp(prefix="home-", dir=self.desktop.tmp)
        for name, data in (plant or {}).items():
            os.makedirs(os.path.dirname(os.path.join(self.home, name)), exist_ok=True)
            with open(os.path.join(self.home, name), "wb") as f:
                f.write(data)
        self.program = self.desktop.launch([path or options.nubeko],
                                           env=fresh_env(self.home, DISPLAY=self.desktop.display,
                                                         **(session or {})))
        self.addCleanup(self.program.end)
        self.window = self.desktop.toplevel(self.program)
        self.titles = TitleSpy(self.desktop, self.window)
        self.desktop.toplevel(self.program, visible=True)
        return self.program, self.window

    def loaded(self, **match):
        return self.wait_loaded("the page to load", lambda: self.site.first("loaded", **match), self.site, self.program)

    def click(self, x, y, button=1):
        """A real click at a place in the pane (relative to its top-left corner)."""
        wx, wy, _, _ = self.desktop.geometry(self.window)
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.window),
                         "mousemove", str(wx + x), str(wy + y), "click", str(button))

    def other_windows(self):
        """The program's visible windows besides the main window, by title."""
        return {w: self.desktop.title(w) for w in self.desktop.windows(self.program.pid) if w != self.window}

    def wait_window(self, what, title=None, kind=None, besides=()):
        """A visible window of the program with this title or window type,
        other than those besides."""
        def find():
            if not self.program.alive():
                raise AssertionError(f"the program ended with {self.program.process.returncode}:\n"
                                     + self.program.output())
            for w, t in self.other_windows().items():
                if w not in besides and (title is None or t == title) and (
                        kind is None or kind in self.desktop.xprop(w, "_NET_WM_WINDOW_TYPE")):
                    return w
            return None
        return wait_for(what, find, 60)

    def context_menu_entry(self, x, y, downs):
        """Opens the context menu at a place in the pane and takes its entry
        downs places down, with the keyboard."""
        self.click(x, y, button=3)
        self.wait_window("the context menu", kind="_NET_WM_WINDOW_TYPE_POPUP_MENU")
        self.desktop.run("xdotool", "key", *["Down"] * downs, "Return")

    def save_as(self, path, confirm=False):
        """In the save dialog: the chosen path, then Save (and Replace)."""
        dialog = self.wait_window("the save dialog", title=SAVE_TITLE)
        self.desktop.run("xdotool", "windowactivate", "--sync", str(dialog), "key", "ctrl+a",
                         "type", "--delay", "10", path)
        self.desktop.keys(dialog, "Return")
        if confirm:
            question = self.wait_window("the question whether to replace the file",
                                        kind="_NET_WM_WINDOW_TYPE_DIALOG", besides=(dialog,))
            self.desktop.keys(question, "Return")
        wait_for("the dialogs to close", lambda: not self.other_windows())

    def cancel_dialog(self):
        dialog = self.wait_window("the save dialog", title=SAVE_TITLE)
        self.desktop.keys(dialog, "Escape")
        wait_for("the save dialog to close", lambda: SAVE_TITLE not in self.other_windows().values())

    def ticks_and_closes(self):
        """The caption ticks on, and Escape ends the program and all of it."""
        self.captions_after(self.titles, time.monotonic(), self.program)
        self.close_with_escape(self.program, self.window)


# ---------------------------------------------------------------- downloads


USERS_THESIS = {
    ATTACHMENT_NAME: "主目录里的论文 (the thesis in the home folder)\n".encode() * 100,
    "Downloads/" + ATTACHMENT_NAME: "下载文件夹里的论文 (the thesis in the download folder)\n".encode() * 100,
    ".config/user-dirs.dirs": b'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n',
}


class Downloads(PageTest):
    """No file is written, replaced or removed unless the user chose its place
    in a save dialog; one dialog per user action."""

    def start_downloads(self, path=None, session=None):
        """The page, once it has asked for its attachments without a user
        action: they are refused before the case clicks (one asked for in the
        moment of a click is as good as the click's own)."""
        self.start("downloads.html", routes={SITE_FOLDER + "attachment": answer_attachment}, plant=USERS_THESIS,
                   path=path, session=session)
        self.loaded()
        for way in ("frame", "script"):
            wait_for(f"the {way}'s attachment to end", lambda: self.site.marked(f"{way}: cut short")
                     or self.site.marked(f"{way}: sent"))
            self.assertIsNone(self.site.marked(f"{way}: sent"), f"the {way}'s attachment was downloaded")

    def test_attachments_without_a_user_action_are_refused(self):
        """A hidden frame's attachment, one a script sends a frame to, and a
        link with a download attribute clicked by the script: no dialog, no
        file, and the user's files of that name stay as they were."""
        self.start_downloads()
        self.assertNotIn(SAVE_TITLE, self.other_windows().values())
        self.assertEqual(users_files(self.home), USERS_THESIS)
        self.ticks_and_closes()

    def test_a_click_asks_and_cancel_writes_nothing(self):
        self.start_downloads()
        self.click(400, 300)
        self.cancel_dialog()
        wait_for("the attachment to be cut short", lambda: self.site.marked("click1: cut short"))
        self.assertEqual(users_files(self.home), USERS_THESIS)
        self.ticks_and_closes()

    def test_the_chosen_file_is_replaced_only_by_a_whole_download(self):
        """Saved over the user's file: a download the server hangs up on
        leaves it as it was, and nothing beside it; a whole one replaces it."""
        self.start_downloads()
        chosen = os.path.join(self.home, "Downloads", ATTACHMENT_NAME)
        self.site.hang_up.add("click1")
        self.click(400, 300)
        self.save_as(chosen, confirm=True)
        wait_for("the server to hang up", lambda: self.site.marked("click1: hung up"))
        wait_for("the partial file to go", lambda: os.listdir(os.path.dirname(chosen)) == [ATTACHMENT_NAME])
        # (GTK's file chooser notes a file the user saved among the recent
        # ones; that is no file of the page's.)
        self.assertEqual(files_below(os.path.dirname(chosen)),
                         {ATTACHMENT_NAME: USERS_THESIS["Downloads/" + ATTACHMENT_NAME]})
        self.assertEqual(files_below(self.home)[ATTACHMENT_NAME], USERS_THESIS[ATTACHMENT_NAME])

        self.click(400, 300)
        self.save_as(chosen, confirm=True)
        wait_for("the download to replace the file",
                 lambda: files_below(os.path.dirname(chosen)) == {ATTACHMENT_NAME: ATTACHMENT_BODY})
        self.assertTrue(self.site.marked("click2: sent"))
        self.ticks_and_closes()


    def test_a_start_in_place_leaves_no_partial_file(self):
        """A download under way when a page process dies as it launches: the
        program starts again in place, which ends the download, and its
        partial files go with it, also where the engine's network process,
        which wrote them, never gets to remove them (it is frozen, then
        killed); the user's files stay as they were."""
        counter = os.path.join(self.desktop.tmp, f"launches-to-fail-{time.monotonic_ns()}")
        with open(counter, "w") as f:
            f.write("0\n")
        self.start_downloads(options.pages_die_at_launch, {"NUBEKO_TEST_LAUNCHES_TO_FAIL": counter})
        downloads = os.path.join(self.home, "Downloads")
        self.site.stall.add("click1")
        self.click(400, 300)
        self.save_as(os.path.join(downloads, ATTACHMENT_NAME), confirm=True)
        wait_for("half the attachment", lambda: self.site.marked("click1: half sent"))
        partial = wait_for("the partial file", lambda: set(os.listdir(downloads)) - {ATTACHMENT_NAME})
        print(f"\n    written while the download runs: {sorted(partial)}", end=" ", flush=True)

        network = [p for p in family(self.program.pid) if process_name(p) == NETWORK_PROCESS]
        self.assertEqual(len(network), 1, "the engine's network processes")
        network = os.pidfd_open(network[0])  # signalled by its pidfd, never a later process of its PID
        self.addCleanup(os.close, network)
        self.addCleanup(kill_by_pidfd, network)
        signal.pidfd_send_signal(network, signal.SIGSTOP)
        with open(counter, "w") as f:
            f.write("1\n")
        os.kill(wait_for("the page process", lambda: next(iter(page_processes(self.program)), None)),
                signal.SIGKILL)  # its next one dies as it launches
        wait_for("the start in place", lambda: RESTARTED in self.program.output(), 120)
        self.window = self.desktop.toplevel(self.program, visible=True)
        self.titles = TitleSpy(self.desktop, self.window)
        wait_for("the page again", lambda: len(self.site.logged("loaded")) >= 2, 60)
        kill_by_pidfd(network)
        self.assertEqual(files_below(downloads), {ATTACHMENT_NAME: USERS_THESIS["Downloads/" + ATTACHMENT_NAME]})
        self.assertEqual(files_below(self.home)[ATTACHMENT_NAME], USERS_THESIS[ATTACHMENT_NAME])
        self.ticks_and_closes()


class SaveImageAs(PageTest):
    """The context menu's "Save Image As" takes the same path: a dialog, and
    nothing written when it is cancelled; saved twice on one picture, the
    second replaces the first."""

    IMAGE = (300, 250)  # a place on the picture in the pane

    def test_save_image_as(self):
        self.start("picture.html", routes={SITE_FOLDER + "picture.png": lambda site, handler: handler.reply(
            200, PICTURE, "image/png")}, plant=USERS_THESIS)
        self.loaded()
        self.context_menu_entry(*self.IMAGE, downs=2)  # Open Image in New Window, Save Image As
        self.cancel_dialog()
        self.assertEqual(users_files(self.home), USERS_THESIS)

        chosen = os.path.join(self.home, "Downloads", "picture.png")
        for confirm in (False, True):
            self.context_menu_entry(*self.IMAGE, downs=2)
            self.save_as(chosen, confirm=confirm)
            wait_for("the picture to be saved", lambda: files_below(os.path.dirname(chosen)).get("picture.png")
                     == PICTURE)
        self.assertEqual(files_below(os.path.dirname(chosen)),
                         {ATTACHMENT_NAME: USERS_THESIS["Downloads/" + ATTACHMENT_NAME], "picture.png": PICTURE})
        self.ticks_and_closes()


# ---------------------------------------------------------------- the screen, windows, other programs


class Fullscreen(PageTest):
    def test_fullscreen_is_refused(self):
        """Asked on a click: the frame keeps its place and size, the caption
        ticks on in it, and the page hears no."""
        self.start("fullscreen.html")
        loaded = self.loaded()
        self.assertNotEqual(loaded.query["enabled"], "true")
        self.captions_after(self.titles, time.monotonic(), self.program)
        frame = self.desktop.frame(self.window)
        before = (self.desktop.geometry(frame), self.desktop.geometry(self.window))
        self.click(400, 300)
        asked = wait_for("the page to hear the answer", lambda: self.site.first("asked"))
        self.assertNotEqual(asked.query["outcome"], "granted")
        self.captions_after(self.titles, asked.time, self.program)
        self.assertEqual(self.desktop.frame(self.window), frame)
        self.assertEqual((self.desktop.geometry(frame), self.desktop.geometry(self.window)), before)
        self.assertTrue(CAPTION.fullmatch(self.desktop.title(self.window)))
        self.assertIsNone(self.site.first("fullscreen"))
        self.close_with_escape(self.program, self.window)


class NewWindows(PageTest):
    """A new-window request on a user action goes to the desktop's default
    browser, started in the session's own environment, not the program's;
    script pop-ups, mailto:, tel: and file: go nowhere, and the pane keeps its
    page."""

    def test_new_windows(self):
        launched = os.path.join(self.desktop.tmp, f"launched-{os.getpid()}-{time.monotonic_ns()}")
        browser = launched + ".sh"
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{launched}"\n'
                    f'echo "$GDK_SCALE ${{GDK_BACKEND-unset}} $WAYLAND_DISPLAY" >> "{launched}.env"\n')
        os.chmod(browser, 0o755)
        schemes = ("http", "https", "mailto", "tel", "file")
        self.start("new_windows.html", plant={
            ".local/share/applications/browser.desktop": (
                "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + browser + " %u\nMimeType="
                + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n").encode(),
            ".config/mimeapps.list": ("[Default Applications]\n"
                                      + "".join(f"x-scheme-handler/{s}=browser.desktop\n" for s in schemes)).encode(),
        }, session={"GDK_SCALE": "2", "WAYLAND_DISPLAY": "wayland-session"})
        page = self.loaded().query["page"]
        fetched = wait_for("the page's file: fetch", lambda: self.site.first("file-fetch"))
        self.assertNotEqual(fetched.query["outcome"], "read")
        self.assertEqual(self.site.first("opened", when="load").query["result"], "null")

        def handed():
            if not os.path.exists(launched):
                return []
            with open(launched) as f:
                return f.read().split()

        def popup(query):
            return f"http://{options.host}{SITE_FOLDER}popup.html?{query}"

        def handed_over(query, times=1):
            wait_for(f"{popup(query)} to reach the desktop's browser", lambda: handed().count(popup(query)) == times)

        self.click(160, 40)  # target=_blank
        handed_over("target")
        self.click(160, 100)  # window.open
        handed_over("click")
        self.context_menu_entry(160, 160, downs=2)  # Open Link, Open Link in New Window
        handed_over("menu")
        for y in (220, 280, 340):  # mailto:, tel:, file:
            self.click(160, y)
        # A last window.open: by then the links above have done what they do.
        self.click(160, 100)
        wait_for("the second window.open", lambda: len(self.site.logged("opened", when="click")) == 2)
        handed_over("click", times=2)
        self.assertEqual(sorted(handed()), sorted(popup(q) for q in ("target", "click", "menu", "click")))
        with open(launched + ".env") as f:
            self.assertEqual(set(f.read().splitlines()), {"2 unset wayland-session"})
        self.assertEqual({r.query["page"] for r in self.site.logged("opened")}, {page}, "the pane left its page")
        self.assertEqual({r.query["page"] for r in self.site.logged("loaded")}, {page})
        self.assertEqual(self.site.count(SITE_FOLDER + "popup.html"), 0, "a pop-up loaded in the program")
        self.assertEqual(self.other_windows(), {})
        self.ticks_and_closes()


class Permissions(PageTest):
    def test_location_notifications_and_clipboard_are_denied(self):
        self.start("permissions.html")
        self.loaded()
        self.click(400, 300)
        outcomes = {what: wait_for(what, lambda: self.site.first(what)).query["outcome"]
                    for what in ("geolocation", "notifications", "clipboard")}
        self.assertEqual(outcomes, {"geolocation": "error 1", "notifications": "denied",
                                    "clipboard": "NotAllowedError"})
        self.assertEqual(self.other_windows(), {})
        self.ticks_and_closes()


class Printing(PageTest):
    def test_print_loops_open_one_dialog_per_user_action(self):
        """window.print() twenty times in a row: on load no dialog at all; on a
        click one, and none after it is cancelled. print() waits while a
        dialog is open, so the page's reports tell that no other came."""
        self.start("prints.html")
        self.loaded()  # after the loop on load
        self.assertEqual(self.other_windows(), {})
        self.click(400, 300)
        dialog = self.wait_window("the print dialog", kind="_NET_WM_WINDOW_TYPE_DIALOG")
        self.assertIsNone(self.site.first("printed", when="click"))
        self.desktop.keys(dialog, "Escape")
        wait_for("the click's loop to end", lambda: self.site.first("printed", when="click"))
        self.assertEqual(self.other_windows(), {})
        self.ticks_and_closes()


# ---------------------------------------------------------------- processes and memory


def close_box(test):
    """A click on the close button at the right end of openbox's title bar."""
    x, y, width, _ = test.desktop.geometry(test.desktop.frame(test.window))
    test.desktop.run("xdotool", "mousemove", str(x + width - 10), str(y + 9), "click", "1")


def end_fatally(test):
    """Return on the error box of the build whose first tick finds no memory."""
    box = test.wait_window("the error box", title=ERROR_TITLE)
    test.desktop.keys(box, "Return")


def lose_x_server(test):
    """The X server goes away under the program (its desktop is the case's own)."""
    end_process_tree(test.desktop.x_server)


def signalled(sig):
    return lambda test: os.kill(test.program.pid, sig)


WAYS_OF_ENDING = [
    # name, program, the way, exit status, on a desktop of its own
    ("Escape", None, lambda test: test.desktop.keys(test.window, "Escape"), 0, False),
    ("close box", None, close_box, 0, False),
    ("window manager", None, lambda test: test.desktop.close_window(test.window), 0, False),
    ("fatal stop", "text_alloc_fails", end_fatally, 0xFF, False),
    ("SIGTERM", None, signalled(signal.SIGTERM), -signal.SIGTERM, False),
    ("SIGINT", None, signalled(signal.SIGINT), -signal.SIGINT, False),
    ("SIGHUP", None, signalled(signal.SIGHUP), -signal.SIGHUP, False),
    ("SIGKILL", None, signalled(signal.SIGKILL), -signal.SIGKILL, False),
    ("the X server's loss", None, lose_x_server, 1, True),
]


class Processes(PageTest):
    def test_nothing_of_the_program_outlives_it(self):
        """However the program ends, with a page that never yields: within
        1 s nothing of it is left."""
        for name, program, end, status, own_desktop in WAYS_OF_ENDING:
            with self.subTest(name), contextlib.ExitStack() as cleanups:
                cleanups.callback(self.doCleanups)
                if own_desktop:
                    self.desktop = Desktop.xvfb(self.screen, self.wm)
                    cleanups.callback(vars(self).pop, "desktop")
                    cleanups.callback(self.desktop.close)
                self.start("busy_loop.html", path=program and getattr(options, program))
                self.loaded()
                # In the program's session, or below it in the engine's sandbox.
                processes = family(self.program.pid)
                engines = [p for p in processes if process_name(p) == "WebKitWebProces"]
                self.assertTrue(engines, "no page process")
                end(self)
                self.assertEqual(self.program.exit_status(), status, self.program.output())
                ended = time.monotonic()
                def left():
                    return {p: process_name(p) for p in [*session_processes(self.program), *still_there(processes)]}
                try:
                    wait_for("the program's processes to end", lambda: not left(), 5, 0.02)
                except WaitTimeout:
                    self.fail(f"left after the program: {left()}")
                left = time.monotonic() - ended
                print(f"\n    {name}: the last process was gone {left:.2f} s after the program", end=" ", flush=True)
                self.assertLess(left, 1.0)

    def test_a_runaway_page_is_bounded_and_the_program_ticks_on(self):
        """A page that keeps memory without end, in scripts or in canvases
        it keeps drawing: its process is ended near the limit, the caption
        ticks on and Escape ends the program."""
        for page in ("memory_hog.html", "canvases.html"):
            with self.subTest(page), contextlib.ExitStack() as cleanups:
                cleanups.callback(self.doCleanups)
                self.start(page)
                self.loaded()
                peak = 0
                engines = set()

                def engine_gone():
                    nonlocal peak
                    alive = [p for p in session_processes(self.program) if process_name(p) == "WebKitWebProces"]
                    engines.update(alive)
                    for pid in alive:
                        with contextlib.suppress(OSError), open(f"/proc/{pid}/statm") as f:
                            peak = max(peak, int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE"))
                    return engines and not engines <= set(alive)  # then loaded again in a new one
                wait_for("the page's process to be ended", engine_gone, 120, 0.05)
                grown = max(int(r.query["mb"]) for r in self.site.logged("grown"))
                print(f"\n    {page}: the page asked for {grown} MB; its process peaked at {peak >> 20} MB",
                      end=" ", flush=True)
                self.assertLess(peak, PAGE_MEMORY_BOUND)
                self.ticks_and_closes()


if __name__ == "__main__":
    suite.main(__doc__, required=("nubeko", "no_web_view", "text_alloc_fails", "pages_die_at_launch", "probe", "host"))
