"""The private desktop: a display with its window manager, or a Wayland
session, and the programs started on it, each with a HOME of its own.

Guarantees: one constructor per kind of desktop (Desktop.xvfb, Desktop.xorg,
Desktop.weston), and the window manager a choice of its own; a desktop is
handed over only once its server and window manager are ready, and one that
fails to come up leaves nothing behind. close() (or leaving its with block)
ends every program and helper on it by PID, the latest first, and removes
its scratch folder. A program's top-level window is found by its PID and
type; a program that ends while it is looked for fails the wait at once.
"""

import os
import re
import subprocess
import threading
import time

from . import pictures, window_managers, xserver
from .processes import Program, end_process_tree, fresh_env, make_scratch, remove_scratch, spawn, wait_for
from .weston import Weston, WestonWindowManager
from .window_managers import OPENBOX


class Desktop:
    """A desktop and the programs on it. Made by its constructors:

    - Desktop.xvfb(size, wm): Xvfb of a size;
    - Desktop.xorg(outputs, wm): Xorg with the dummy driver and outputs
      (xserver.parse_outputs), rearranged later with arrange();
    - Desktop.weston(size, seat): weston of a size with XWayland and its
      window manager; headless, where no key ever reaches a program, or with
      a seat.

    wm is one of window_managers: OPENBOX (the default), NO_WM, or an
    OwnWindowManager(command)."""

    def __init__(self, start, wm):
        """Sets the desktop up with start(desktop), which starts its display,
        then starts the window manager wm."""
        self.wm = wm
        self.tmp = make_scratch("nubeko-desktop-")
        self.helpers = []  # Popen of the X server, the window manager, spies; ended last to first
        self.programs = []
        self.modes = set()  # Xorg's modes made so far
        self.env = fresh_env(os.path.join(self.tmp, "desktop"))
        self.session_env = {}  # what a program of the session finds in its environment
        self.wayland = None  # the weston session, if any
        self.window_manager = None  # the window manager's process, if it has one of its own
        try:
            start(self)
            self.window_manager = wm.start(self)
        except BaseException:
            self.close()
            raise

    @classmethod
    def xvfb(cls, size=(1280, 1024), wm=OPENBOX):
        def start(desktop):
            desktop.size = tuple(size)
            desktop._start_x(xserver.xvfb_command(desktop.size))
        return cls(start, wm)

    @classmethod
    def xorg(cls, outputs, wm=OPENBOX):
        def start(desktop):
            desktop._start_x(xserver.xorg_command(desktop.tmp))
            desktop.arrange(outputs)
        return cls(start, wm)

    @classmethod
    def weston(cls, size=(1280, 1024), seat=False):
        def start(desktop):
            desktop.size = tuple(size)
            desktop.wayland = Weston(desktop, seat)
            desktop.display = desktop.wayland.display
            desktop.env["DISPLAY"] = desktop.display
            desktop.session_env = desktop.wayland.session_env
        return cls(start, WestonWindowManager())

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _start_x(self, command):
        process, self.display = xserver.start_x_server(command, self.tmp)
        self.x_server = process
        self.helpers.append(process)
        self.env["DISPLAY"] = self.display
        self.session_env = {"DISPLAY": self.display}

    def spawn_helper(self, command, **kwargs):
        """A helper process on this desktop, ended when the desktop closes."""
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = spawn(command, env=kwargs.pop("env", self.env), **kwargs)
        self.helpers.append(process)
        return process

    def arrange(self, outputs):
        """Sizes, places and picks the primary output of an Xorg desktop:
        DUMMY0, DUMMY1, ... as the outputs say, the others off."""
        self.size = xserver.arrange(self.run, outputs, self.modes)

    def outputs(self):
        """The connected outputs that are on, as programs find them (no probe),
        in the order of their names."""
        return xserver.current_outputs(self.run)

    def window_manager_paused(self):
        """Stops the window manager for a with block: see window_managers.paused."""
        return window_managers.paused(self, self.window_manager)

    def wayland_clients(self):
        """The PIDs of the processes connected to weston's Wayland socket."""
        return self.wayland.clients()

    def close(self):
        for program in self.programs:
            program.end()
        for helper in reversed(self.helpers):
            end_process_tree(helper)
        self.programs, self.helpers = [], []
        remove_scratch(self.tmp)

    # ---- programs

    def launch(self, command, env=None, cwd=None, **extra_env):
        """Starts a program from the scratch folder, with a HOME and XDG
        folders of its own unless env is given."""
        n = len(self.programs)
        if env is None:
            env = fresh_env(os.path.join(self.tmp, f"home-{n}"), **self.session_env)
        program = Program(list(command), dict(env, **extra_env), cwd or self.tmp,
                          os.path.join(self.tmp, f"program-{n}.log"))
        self.programs.append(program)
        return program

    def windows(self, pid, visible=True):
        """The X windows of a process (xdotool's search by _NET_WM_PID)."""
        args = ["search", "--onlyvisible"] if visible else ["search"]
        return [int(w) for w in self.run("xdotool", *args, "--pid", str(pid), check=False).split()]

    def toplevel(self, program, visible=False, timeout=60.0):
        """The program's top-level window (not GDK's hidden leader window,
        which has no window type, nor one already gone again, as the web
        engine's first one is); fails at once should the program end."""
        def find():
            if not program.alive():
                raise AssertionError(f"the program ended with {program.process.returncode}:\n" + program.output())
            return next((w for w in self.windows(program.pid, visible)
                         if "_NET_WM_WINDOW_TYPE(ATOM) =" in self.xprop(w, "_NET_WM_WINDOW_TYPE")), None)
        return wait_for(f"a window of process {program.pid}", find, timeout, 0.02)

    # ---- X tools

    def run(self, *args, check=True, timeout=60):
        """Runs an X tool on this desktop; returns its output."""
        result = subprocess.run(args, env=self.env, capture_output=True, timeout=timeout)
        if check and result.returncode != 0:
            raise AssertionError(f"{args} failed: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode(errors="replace")

    def xprop(self, window, name):
        return self.run("xprop", "-id", str(window), name, check=False)

    def xprop_root(self, name):
        return self.run("xprop", "-root", name, check=False)

    def title(self, window):
        return xserver.parse_title(self.xprop(window, "_NET_WM_NAME"))

    def geometry(self, window):
        """Absolute x, y, width, height."""
        info = self.run("xwininfo", "-id", str(window))
        field = lambda name: int(re.search(name + r":\s+(-?\d+)", info).group(1))
        return (field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"))

    def frame(self, window):
        """The window manager's frame around a top-level window, or the window
        itself when nothing reparented it."""
        tree = self.run("xwininfo", "-tree", "-id", str(window))
        root = int(re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1), 16)
        parent = int(re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1), 16)
        return window if parent == root else parent

    def activate(self, window):
        self.run("xdotool", self.wm.focus, "--sync", str(window))

    def keys(self, window, *keys):
        """Real key presses, after giving the window the focus. Under weston
        its seat gives it: the keys are typed once weston has focused the
        window (as it does a new one); a headless weston takes no keys."""
        if self.wayland:
            self.wayland.keys(self.run, window, *keys)
            return
        self.run("xdotool", self.wm.focus, "--sync", str(window), "key", *keys)

    def close_window(self, window):
        """The window manager's close: its close keystroke under openbox; else
        the WM_DELETE_WINDOW message a window manager sends."""
        self.wm.close_window(self, window)

    # ---- pictures

    def screenshot(self):
        return pictures.screenshot(self.env, self.size)

    def window_picture(self, window):
        """What one window shows, read from the window itself (XWayland has no
        picture of its root window)."""
        return pictures.window_picture(self.env, window, self.geometry(window)[2:])

    def save_screenshot(self, path, crop=None):
        """Saves the screen, or the rectangle (x, y, width, height) of it, to an image file."""
        pictures.save_screenshot(self.env, path, crop)


class TitleSpy:
    """Every value a window's _NET_WM_NAME takes from now on, as the X server
    reports it: (time, title) pairs."""

    def __init__(self, desktop, window):
        self.values = []
        self.lock = threading.Lock()
        self.process = desktop.spawn_helper(["xprop", "-spy", "-id", str(window), "_NET_WM_NAME"],
                                            stdout=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.lock:
                self.values.append((time.monotonic(), xserver.parse_title(line.decode(errors="replace"))))

    def seen(self):
        with self.lock:
            return list(self.values)
