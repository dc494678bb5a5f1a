"""Wayland sessions: weston with XWayland, headless or with a seat.

Guarantees: weston runs on the desktop's own runtime folder and socket; the
session is handed over only once XWayland is up and weston's window manager
manages its screen. With a seat, weston shows in a window of a private Xvfb
that has the keyboard focus there, so that keys typed on that Xvfb reach the
window weston focused; a headless session takes no keys at all, and says so.
The Wayland clients are found by the sockets connected to weston's.
"""

import os
import re
import subprocess

from .processes import read_text, wait_for
from .window_managers import WindowManager
from .xserver import Xlib, start_x_server, xvfb_command

SOCKET_NAME = "wayland-nubeko"


class WestonWindowManager(WindowManager):
    """weston's own window manager of XWayland, started with the session: it
    frames nothing that tells its frame, and closes by WM_DELETE_WINDOW."""

    manages = True


class Weston:
    """A weston session on a desktop (which gives its scratch folder, its
    environment and its helpers). display is XWayland's; seat_env, with a
    seat, the environment of the X server whose keyboard is the seat's."""

    def __init__(self, desktop, seat):
        log = os.path.join(desktop.tmp, "weston.log")
        backend = ["--backend=headless-backend.so"]
        self.seat_env = None
        if seat:
            host, host_display = start_x_server(xvfb_command(desktop.size), desktop.tmp)
            desktop.helpers.append(host)
            self.seat_env = dict(desktop.env, DISPLAY=host_display)
            backend = ["--backend=x11-backend.so", "--use-pixman"]
        self.socket = os.path.join(desktop.env["XDG_RUNTIME_DIR"], SOCKET_NAME)
        weston = desktop.spawn_helper(["weston", *backend, "--xwayland", "--no-config",
                                       f"--width={desktop.size[0]}", f"--height={desktop.size[1]}",
                                       f"--socket={SOCKET_NAME}", f"--log={log}"], env=self.seat_env or desktop.env)

        def display():
            if weston.poll() is not None:
                raise AssertionError(f"weston ended with {weston.returncode}:\n" + read_text(log)[-2000:])
            found = re.search(r"xserver listening on display (:\d+)", read_text(log))
            return found and found.group(1)
        self.display = wait_for("weston's X display", display, 60)

        def managed():
            with Xlib(self.display) as x:
                return x.selection_owner("WM_S0")
        wait_for("weston's window manager to manage the X screen", managed, 60)
        if seat:
            # weston's own window on the seat's X server takes its keys.
            output = wait_for("weston's window", lambda: re.search(
                r"^\s+(0x[0-9a-f]+) .*weston", subprocess.run(
                    ["xwininfo", "-root", "-children"], env=self.seat_env, capture_output=True,
                    text=True, timeout=60).stdout, re.M | re.I), 60).group(1)
            subprocess.run(["xdotool", "windowfocus", "--sync", output], env=self.seat_env, check=True,
                           capture_output=True, timeout=60)

    @property
    def session_env(self):
        """What a program of the session finds in its environment: the socket
        by its full path, since every program keeps a runtime folder of its own."""
        return {"DISPLAY": self.display, "WAYLAND_DISPLAY": self.socket}

    def keys(self, run, window, *keys):
        """Real key presses, typed once weston has focused the window (as it
        does a new one); run runs an X tool on XWayland."""
        if not self.seat_env:
            raise AssertionError("a headless weston has no seat: no key reaches a program")
        wait_for("weston to focus the window",
                 lambda: run("xdotool", "getwindowfocus", check=False).strip() == str(window), 30)
        subprocess.run(["xdotool", "key", *keys], env=self.seat_env, check=True, capture_output=True, timeout=60)

    def clients(self):
        """The PIDs of the processes connected to weston's Wayland socket, weston
        itself and its own clients included."""
        listing = subprocess.run(["ss", "-x", "--oneline"], capture_output=True, text=True, timeout=60).stdout
        # weston's end of a connection: its socket's path, then the peer's inode.
        peers = set(re.findall(re.escape(self.socket) + r"\s+\d+\s+\*\s+(\d+)", listing))
        clients = set()
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                fds = os.listdir(f"/proc/{name}/fd")
            except OSError:
                continue
            for fd in fds:
                try:
                    link = os.readlink(f"/proc/{name}/fd/{fd}")
                except OSError:
                    continue
                if link.startswith("socket:[") and link[8:-1] in peers:
                    clients.add(int(name))
                    break
        return clients
