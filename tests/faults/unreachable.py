#!/usr/bin/env python3
"""A site that cannot be reached: the pane shows the program's own page, in
Chinese, whose one button loads the failed address again when the user
presses it, and the program asks the site for nothing by itself. A
navigation that the page cancels shows nothing, and neither does a failure
while the page keeper's notice is on show.

Usage: unreachable.py --nubeko PATH --host HOST:PORT [--artifacts DIR] [unittest args]
"""

import collections
import contextlib
import os
import signal
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                "tools"))
from desktop import TitleSpy, wait_for  # noqa: E402
from desktop import suite  # noqa: E402
from desktop.nubeko import GIVEN_UP, PANE, START_PATH, UNREACHABLE, page_processes  # noqa: E402
from fault_test import SITE_FOLDER, FaultSite, FaultTest, options, serve  # noqa: E402

REFUSED = "图库的服务器没有在运行，或不接受连接。"
HOST_NOT_FOUND = "找不到图库的服务器：这台电脑可能没有连上网络。"
TLS = "图库的服务器的安全证书不可信，为了安全，没有打开此页面。"
RESET = "图库的服务器没有回应就断开了连接。"
HOLD_SECONDS = 4.0  # how long nothing may happen by itself
DARK = 0x80
PAGE_BLUE = (0x20, 0x50, 0xC0)  # gallery.html's background


class Listener:
    """A server on a loopback port that accepts connections and does with each
    what serve(connection) does, on a thread; counts the connections."""

    def __init__(self, address, serve):
        self.serve = serve
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(address)
        self.sock.listen()
        self.address = self.sock.getsockname()
        self.accepted = 0
        self.lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                connection, _ = self.sock.accept()
            except OSError:
                return  # closed
            with self.lock:
                self.accepted += 1
            with contextlib.suppress(OSError):
                self.serve(connection)

    def connections(self):
        with self.lock:
            return self.accepted

    def stop(self):
        with contextlib.suppress(OSError):
            self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()


def reset(connection):
    """Reads the request, then resets the connection without an answer."""
    connection.settimeout(10)
    connection.recv(4096)
    connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    connection.close()


def tls_handshake(context):
    """Offers the context's certificate in a TLS handshake, which a client
    that does not trust it gives up."""
    def serve(connection):
        connection.settimeout(10)
        with contextlib.suppress(OSError, ssl.SSLError):
            context.wrap_socket(connection, server_side=True).close()
        connection.close()
    return serve


def redirect_to(address):
    def answer(site, handler):
        handler.send_response(302)
        handler.send_header("Location", address)
        handler.send_header("Content-Length", "0")
        handler.end_headers()
    return answer


def answer_when_released(site, handler):
    """Answers only once the test releases it (or the site stops)."""
    site.stop_stalling.wait(120)
    handler.reply(200, b"late", kind="text/plain")


Case = collections.namedtuple("Case", "name reason fault then")


class UnreachableTest(FaultTest):
    def start(self, cleanups, **env):
        self.program = self.launch(cleanups=cleanups, **env)
        self.window = self.desktop.toplevel(self.program, visible=True)
        self.titles = TitleSpy(self.desktop, self.window)

    def shown(self, reason=""):
        """How often the program showed its page (for this reason)."""
        return self.program.output().count(UNREACHABLE + reason)

    def dark_in(self, shot, left, top, width, height):
        """Whether a rectangle of the window's client area has dark pixels."""
        x, y, _, _ = self.desktop.geometry(self.window)
        return any(max(shot.pixel(x + i, y + j)) < DARK
                   for i in range(left, left + width, 2) for j in range(top, top + height, 2))

    def pane_pixel(self):
        x, y, _, _ = self.desktop.geometry(self.window)
        return self.desktop.screenshot().pixel(x + 400, y + 100)

    def title_drawn(self):
        """A title in the middle of the pane, where the program's pages (this
        one and the keeper's notice) have theirs."""
        return self.dark_in(self.desktop.screenshot(), PANE[0] + PANE[2] // 2 - 80, PANE[1] + 118, 160, 34)

    def page_drawn(self):
        """The page's title is drawn, and nothing in the pane's top left
        corner, where the engine's own line of English would be."""
        wait_for("the page's title", self.title_drawn, 30)
        self.assertFalse(self.dark_in(self.desktop.screenshot(), 0, 2, 400, 40), "text in the top left corner")

    def nothing_by_itself(self, site, seconds=HOLD_SECONDS):
        since = time.monotonic()
        while time.monotonic() - since < seconds:
            self.assertTrue(self.program.alive(), self.program.output())
            self.assertEqual(site.count(START_PATH), 0, "the program asked the site by itself")
            time.sleep(0.2)

    def ticks_and_closes(self):
        self.captions_after(self.titles, time.monotonic(), self.program)
        self.close_with_escape(self.program, self.window)


def back_up(test, run, cleanups):
    """The server comes back (the gallery's, answering as it should); nothing
    asks it until the user presses the page's button."""
    run.fault.stop()
    site = test.start_site(serve("gallery.html"), cleanups)
    test.nothing_by_itself(site)
    test.desktop.keys(test.window, "Return")  # the page's one button has the focus
    test.wait_loaded("the gallery", lambda: site.first("loaded"), site, test.program)
    test.assertEqual(site.count(START_PATH), 1)


def fails_again(test, run, cleanups):
    """The button asks for the page again (the start page, which the site
    sends on to the failed address), and it fails again."""
    before = run.fault.connections()
    test.desktop.keys(test.window, "Return")
    wait_for("the page again", lambda: test.shown(run.case.reason) >= 2, 60)
    if before is not None:
        test.assertGreater(run.fault.connections(), before, "the failed address was not asked again")


def nothing_listens(test, run):
    with socket.socket() as probe:
        test.assertNotEqual(probe.connect_ex(FaultSite(options.host, None).address), 0,
                            "something listens on the site's port")

    class Closed:
        def stop(self):
            pass
    return Closed()


def resets(test, run):
    return Listener(FaultSite(options.host, None).address, reset)


def site_redirects(to):
    """The site sends the start page on to another address, which fails."""
    def start(test, run):
        target = to(test, run)

        class Fault:
            site = test.start_site(redirect_to(target.address_text), run.cleanups)

            def stop(self):
                self.site.stop()

            def connections(self):
                return target.connections()
        return Fault()
    return start


class Unresolved:
    """A host name that never resolves; who is asked for it cannot be seen."""
    address_text = "http://nubeko-gallery.invalid" + START_PATH

    def connections(self):
        return None


def unresolved(test, run):
    return Unresolved()


def untrusted_tls(test, run):
    """A TLS server on a free port with a certificate of its own, which no one vouches for."""
    cert, key = (os.path.join(test.desktop.tmp, name) for name in ("cert.pem", "key.pem"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True, timeout=60)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Listener(("127.0.0.1", 0), tls_handshake(context))
    run.cleanups.callback(server.stop)
    server.address_text = f"https://127.0.0.1:{server.address[1]}{START_PATH}"
    return server


CASES = [
    Case("a closed port", REFUSED, nothing_listens, back_up),
    Case("a server that resets", RESET, resets, back_up),
    Case("a host that does not resolve", HOST_NOT_FOUND, site_redirects(unresolved), fails_again),
    Case("a certificate no one vouches for", TLS, site_redirects(untrusted_tls), fails_again),
]


class Run:
    """One case's fault and cleanups."""


class Unreachable(UnreachableTest):
    """The page shows for each failure the machine can make, the caption
    ticks on, the page's button is the user's way back, and Escape ends the
    program. (The engine has no setting for how long it waits for a server
    that accepts and never answers: it waits, and the pane stays as it is.)"""

    def test_the_page_shows_and_its_button_loads_again(self):
        for case in CASES:
            with self.subTest(case.name), contextlib.ExitStack() as cleanups:
                run = Run()
                run.case, run.cleanups = case, cleanups
                run.fault = case.fault(self, run)
                cleanups.callback(run.fault.stop)
                started = time.monotonic()
                self.start(cleanups)
                wait_for("the program's page", lambda: self.shown(), 60)
                print(f"\n    {case.name}: the page showed {time.monotonic() - started:.1f} s after the start",
                      end=" ", flush=True)
                self.assertEqual(self.shown(case.reason), 1, self.program.output())
                self.page_drawn()
                if case is CASES[0]:
                    with contextlib.suppress(Exception):
                        folder = options.artifacts or self.desktop.tmp
                        os.makedirs(folder, exist_ok=True)
                        self.desktop.save_screenshot(os.path.join(folder, "site-unreachable.png"),
                                                     self.desktop.geometry(self.desktop.frame(self.window)))
                self.captions_after(self.titles, time.monotonic(), self.program)
                case.then(self, run, cleanups)
                self.ticks_and_closes()


class ShowsNothing(UnreachableTest):
    def test_a_navigation_the_page_cancels(self):
        """The page goes to an address whose server has not answered yet, then,
        on a key, to another: the first navigation is cancelled, and the pane
        shows the second page, not the program's."""
        with contextlib.ExitStack() as cleanups:
            site = self.start_site(serve("cancels.html"), cleanups)
            site.routes[SITE_FOLDER + "late-answer"] = answer_when_released
            self.start(cleanups)
            self.wait_loaded("the first page", lambda: site.first("loaded", name="cancels"), site, self.program)
            site.wait_request(SITE_FOLDER + "late-answer", timeout=60)  # the first navigation is under way
            self.desktop.keys(self.window, "space")
            self.wait_loaded("the second page", lambda: [r for r in site.logged("loaded") if "name" not in r.query],
                             site, self.program)
            since = time.monotonic()
            while time.monotonic() - since < HOLD_SECONDS:
                self.assertEqual(self.shown(), 0, self.program.output())
                self.assertEqual(self.pane_pixel(), PAGE_BLUE, "the second page does not show")
                time.sleep(0.2)
            site.stop_stalling.set()  # the late answer comes to nobody
            self.ticks_and_closes()


class DuringTheNotice(UnreachableTest):
    def test_a_failure_leaves_the_notice(self):
        """The page keeper gives a page up after its process ended four
        times; its notice's button then finds the server resetting: the
        notice stays, and its button loads the page once the server is back."""
        with contextlib.ExitStack() as cleanups:
            site = self.start_site(serve("shown.html"), cleanups)
            self.start(cleanups)
            for ended in range(1, 5):
                self.wait_loaded(f"load {ended}", lambda: len(site.logged("loaded")) >= ended, site, self.program)
                process = wait_for("the page process", lambda: next(iter(page_processes(self.program)), None), 60)
                os.kill(process, signal.SIGKILL)
                wait_for("the page process to end", lambda: process not in page_processes(self.program), 30)
            wait_for("the notice", lambda: GIVEN_UP in self.program.output(), 60)
            wait_for("the notice's title", self.title_drawn, 60)
            site.stop()
            resetting = Listener(FaultSite(options.host, None).address, reset)
            cleanups.callback(resetting.stop)
            self.desktop.keys(self.window, "Return")  # the notice's one button has the focus
            wait_for("the reload to reach the server", lambda: resetting.connections() >= 1, 60)
            since = time.monotonic()
            while time.monotonic() - since < HOLD_SECONDS:
                self.assertEqual(self.shown(), 0, self.program.output())
                self.assertTrue(self.title_drawn(), "the notice went away")
                time.sleep(0.2)
            resetting.stop()
            site = self.start_site(serve("shown.html"), cleanups)
            self.desktop.keys(self.window, "Return")
            self.wait_loaded("the page from the notice", lambda: site.first("loaded"), site, self.program)
            self.assertEqual(self.shown(), 0, self.program.output())
            self.ticks_and_closes()


if __name__ == "__main__":
    suite.main(__doc__, required=("nubeko", "host"))
