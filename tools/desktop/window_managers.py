"""Window managers, each a choice of its own for a desktop: none, openbox, or
one of a test's own.

Guarantees: a desktop is handed over only once its window manager owns the
window manager selection (openbox also names itself on the root window), and
one that ends before fails at once. Each says how a window is given the
focus and how the window manager's close reaches it. A paused window manager
answers nothing until it goes on, and is never stopped while it holds the
server grabbed.
"""

import contextlib
import os
import re
import signal
import subprocess

from .processes import wait_for
from .xserver import Xlib


class WindowManager:
    """The part of a window manager a desktop relies on. As it is, it is the
    choice of none: nothing frames, places or activates a window."""

    manages = False  # whether anything frames, places and minimises windows
    focus = "windowfocus"  # xdotool's command that gives a window the focus

    def start(self, desktop):
        """Starts it on the desktop once its X server is up; returns its
        process (None when there is none of its own)."""
        return None

    def close_window(self, desktop, window):
        """The window manager's close: the WM_DELETE_WINDOW message that a
        window manager sends."""
        with Xlib(desktop.display) as x:
            x.send_delete_window(window)


class NoWindowManager(WindowManager):
    pass


class Openbox(WindowManager):
    """openbox, waited for until it owns the window manager selection and
    names itself on the root window. It stays connected, so the server never
    sees its last client leave. Its close is its close keystroke."""

    manages = True
    focus = "windowactivate"

    def start(self, desktop):
        openbox = desktop.spawn_helper(["openbox", "--sm-disable"])

        def ready():
            if openbox.poll() is not None:
                raise AssertionError(f"openbox ended with {openbox.returncode}")
            with Xlib(desktop.display) as x:
                if not x.selection_owner("WM_S0"):
                    return False
            check = re.search(r"window id # (0x[0-9a-f]+)", desktop.xprop_root("_NET_SUPPORTING_WM_CHECK"))
            return bool(check) and check.group(1) in desktop.xprop(int(check.group(1), 16),
                                                                   "_NET_SUPPORTING_WM_CHECK")
        wait_for("openbox to manage the screen", ready, 60)
        return openbox

    def close_window(self, desktop, window):
        desktop.keys(window, "alt+F4")


class OwnWindowManager(WindowManager):
    """A window manager of a test's own (a command), ready once it owns the
    window manager selection."""

    manages = True

    def __init__(self, command):
        self.command = list(command)

    def start(self, desktop):
        wm = desktop.spawn_helper(self.command, stderr=None)

        def ready():
            if wm.poll() is not None:
                raise AssertionError(f"{self.command[0]} ended with {wm.returncode}")
            with Xlib(desktop.display) as x:
                return x.selection_owner("WM_S0")
        wait_for(f"{os.path.basename(self.command[0])} to manage the screen", ready, 60)
        return wm


NO_WM = NoWindowManager()
OPENBOX = Openbox()


@contextlib.contextmanager
def paused(desktop, process):
    """Stops a window manager's process for the block, so that it answers
    nothing until the block is left. Stopped while it holds the server
    grabbed, it would stop every other client too: then it goes on, and is
    stopped again a moment later."""
    pid = process.pid

    def stopped_with_server_free():
        os.kill(pid, signal.SIGSTOP)
        try:
            desktop.run("xprop", "-root", "_NET_SUPPORTED", timeout=2)
            return True
        except subprocess.TimeoutExpired:
            os.kill(pid, signal.SIGCONT)
            return False
    wait_for("the window manager to stop with the server free", stopped_with_server_free, 60)
    try:
        yield
    finally:
        os.kill(pid, signal.SIGCONT)
