#!/usr/bin/env python3
"""The private desktop every end-to-end test, check and benchmark runs on.

- X servers numbered by themselves (-displayfd): Xvfb with one screen, or
  Xorg with the dummy video driver and several RandR outputs that xrandr can
  size, place and make primary;
- openbox, or a window manager of the test's own, waited for until it owns
  the window manager selection;
- a Wayland session instead: weston, whose XWayland is the X server and
  whose own window manager manages it; headless, or with a seat whose
  keyboard is a private Xvfb's, weston showing in a window there;
- a fresh HOME and XDG folders for every program;
- the picture site's server on loopback, with a log of every request;
- wait_for, a bounded wait on a condition;
- process trees ended by PID, also at exit and on SIGTERM, SIGINT, SIGHUP;
- libfaketime, for a faked wall clock.

Python users import it (tests/desktop on sys.path). Shell scripts use its
command line:

  desktop.py run  [DESKTOP] [SITE] -- COMMAND [ARG...]
      runs COMMAND on a private desktop (DISPLAY, HOME and XDG_* set) and
      exits with its status; everything else is ended when it ends
  desktop.py show [DESKTOP] [SITE] [--screenshot FILE] -- PROGRAM [ARG...]
      starts PROGRAM on a private desktop, waits for its window (with
      --screenshot, for its page to settle, then saves the window's picture),
      closes it with Escape and exits with its status (1 when it did not end)

  DESKTOP: --screen WxH (Xvfb; default 1280x1024)
           --outputs WxH+X+Y[*][,...] (Xorg; * marks the primary output)
           --no-wm (no window manager)
           --weston (a Wayland session: headless weston with XWayland)
           --this-display (no private desktop: the current display and HOME)
  SITE:    --site HOST:PORT [--site-root DIR] [--site-log FILE]
"""

import argparse
import atexit
import collections
import contextlib
import ctypes
import ctypes.util
import http.server
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
SITE_ROOT = os.path.join(TOP, "site")
START_PATH = "/images/nubeko/index.html"


class WaitTimeout(AssertionError):
    pass


def wait_for(what, condition, timeout=60.0, interval=0.1):
    """Polls condition until it returns something true, and returns that;
    raises WaitTimeout after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise WaitTimeout(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# ---------------------------------------------------------------- processes


running = []  # processes started by spawn and not yet ended
scratch = []  # scratch folders not yet removed


def spawn(args, **kwargs):
    """Starts a process in a session of its own, which the kernel ends should
    this process die, and which clean_up ends at exit."""
    process = subprocess.Popen(["setpriv", "--pdeathsig", "KILL", "--", *args], start_new_session=True,
                               **kwargs)
    running.append(process)
    return process


def process_stat(pid):
    """(parent, session, state, start time) of a process, or None when gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return None
    return int(fields[1]), int(fields[3]), fields[0], int(fields[19])


def family(pid, below=True):
    """The processes left in pid's session (helpers whose parent ended) and,
    when below, those below pid, as {pid: start time}."""
    stats = {}
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) != pid:
            stat = process_stat(name)
            if stat and stat[2] != "Z":
                stats[int(name)] = stat
    found = {p: stat[3] for p, stat in stats.items() if stat[1] == pid}
    children = collections.defaultdict(list)
    for child, (parent, _, _, _) in stats.items():
        children[parent].append(child)
    queue = [pid] if below else []
    while queue:
        for child in children[queue.pop()]:
            found[child] = stats[child][3]
            queue.append(child)
    return found


def still_there(processes):
    """Those of the processes ({pid: start time}) that still run: the same
    PID and start time, not a zombie."""
    found = {}
    for pid, started in processes.items():
        stat = process_stat(pid)
        if stat and stat[3] == started and stat[2] != "Z":
            found[pid] = started
    return found


def signal_all(processes, sig):
    for pid in still_there(processes):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def end_process_tree(process, grace=10.0):
    """Ends a process started here and everything it started, by PID: SIGTERM,
    then SIGKILL for what is left after grace seconds."""
    if process in running:
        running.remove(process)
    # Once reaped, its PID may be another process's: only its session is
    # still its own.
    members = family(process.pid, below=process.poll() is None)
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    signal_all(members, signal.SIGTERM)
    try:
        process.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    try:
        wait_for("the process tree to end", lambda: not still_there(members), 2.0)
    except WaitTimeout:
        pass
    members.update(family(process.pid, below=False))
    signal_all(members, signal.SIGKILL)
    process.kill()
    process.wait()


def clean_up():
    """Ends every process started by spawn, the latest first, and removes
    the scratch folders. Runs at exit, where a further signal must not cut it
    short."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, signal.SIG_IGN)
    for process in reversed(list(running)):
        end_process_tree(process)
    for folder in list(scratch):
        remove_scratch(folder)


def make_scratch(prefix):
    folder = tempfile.mkdtemp(prefix=prefix)
    scratch.append(folder)
    return folder


def remove_scratch(folder):
    shutil.rmtree(folder, ignore_errors=True)
    if folder in scratch:
        scratch.remove(folder)


class Stopped(KeyboardInterrupt):
    """A signal asked this process to stop. Raised where the process is, it
    unwinds it (a test runner lets it through) down to the cleanups; exit
    status 128 + the signal."""

    def __init__(self, signum):
        super().__init__(signal.Signals(signum).name)
        self.status = 128 + signum


def end_on_signals():
    """Makes SIGTERM, SIGINT and SIGHUP raise Stopped."""
    def stop(signum, frame):
        raise Stopped(signum)
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        if signal.getsignal(sig) != signal.SIG_IGN:  # nohup leaves SIGHUP ignored
            signal.signal(sig, stop)


atexit.register(clean_up)


# ---------------------------------------------------------------- environment


CLEARED = ("XDG_", "WAYLAND", "DBUS_", "GTK_", "GDK_", "LD_PRELOAD", "FAKETIME", "WINE", "DISPLAY", "XAUTHORITY",
           "TZ")
PROXIES = ("http_proxy", "https_proxy", "no_proxy", "all_proxy")


def fresh_env(home, **extra):
    """This process's environment without desktop session, preload and proxy
    settings, with a new HOME and XDG folders below home."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(CLEARED) and k.lower() not in PROXIES}
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_DATA_HOME=f"{home}/.local/share", XDG_STATE_HOME=f"{home}/.local/state",
               XDG_RUNTIME_DIR=f"{home}/run", LC_ALL="C.UTF-8", NO_AT_BRIDGE="1")
    os.makedirs(f"{home}/run", mode=0o700, exist_ok=True)
    env.update(extra)
    return env


def read_text(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode(errors="replace")
    except FileNotFoundError:
        return ""


def libfaketime():
    """Path of the libfaketime library to preload."""
    for folder in sorted(os.listdir("/usr/lib")):
        path = os.path.join("/usr/lib", folder, "faketime", "libfaketime.so.1")
        if os.path.exists(path):
            return path
    raise AssertionError("libfaketime is not installed (Debian package faketime)")


def faked_clock(moment):
    """Environment in which the wall clock reads as libfaketime's FAKETIME
    setting says ("2016-01-22 15:32:25" stands still, "+N" runs N s ahead);
    the monotonic clock, which drives timers, keeps running."""
    return {"LD_PRELOAD": libfaketime(), "FAKETIME": moment, "FAKETIME_DONT_FAKE_MONOTONIC": "1"}


# ---------------------------------------------------------------- X servers


Output = collections.namedtuple("Output", "width height x y primary", defaults=(0, 0, False))
OUTPUT_LAYOUT = re.compile(r"(\d+)x(\d+)\+(\d+)\+(\d+)(\*?)")


def parse_outputs(text):
    """Outputs from 'WxH+X+Y[*],...'; * marks the primary one."""
    outputs = []
    for part in text.split(","):
        match = OUTPUT_LAYOUT.fullmatch(part.strip())
        if not match:
            raise ValueError(f"not an output (WxH+X+Y, * for the primary one): {part!r}")
        outputs.append(Output(*map(int, match.groups()[:4]), primary=bool(match.group(5))))
    return outputs


def start_x_server(command, folder):
    """Starts an X server, which picks its own display number (-displayfd);
    returns (process, ':N')."""
    log_path = os.path.join(folder, "x-server.log")
    read_end, write_end = os.pipe()
    try:
        with open(log_path, "wb") as log:
            process = spawn([*command, "-displayfd", str(write_end)], pass_fds=(write_end,),
                            stdout=log, stderr=subprocess.STDOUT)
    finally:
        os.close(write_end)
    number, end = b"", time.monotonic() + 60
    try:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, end - time.monotonic()))
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                end_process_tree(process)
                with open(log_path, "rb") as log:
                    raise AssertionError(f"{command[0]} did not start:\n" + log.read().decode(errors="replace")[-2000:])
            number += chunk
    finally:
        os.close(read_end)
    return process, ":" + number.decode().strip()


XORG_CONFIG = """\
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
EndSection
"""


def xvfb_command(size):
    return ["Xvfb", "-screen", "0", f"{size[0]}x{size[1]}x24", "-nolisten", "tcp", "-noreset"]


def xorg_command(folder):
    """Xorg with the dummy video driver, whose outputs are DUMMY0, DUMMY1, ...
    (only DUMMY0 on at first)."""
    config = os.path.join(folder, "xorg.conf")
    with open(config, "w") as f:
        f.write(XORG_CONFIG)
    os.makedirs(os.path.join(folder, "xorg.conf.d"), exist_ok=True)
    return ["Xorg", "-config", config, "-configdir", os.path.join(folder, "xorg.conf.d"),
            "-logfile", os.path.join(folder, "xorg.log"), "-nolisten", "tcp", "-noreset",
            "-novtswitch", "-sharevts"]


class Xlib:
    """The few Xlib calls the tools do not offer, on one connection."""

    def __init__(self, display):
        self.x11 = x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise AssertionError("cannot open display " + display)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.x11.XCloseDisplay(self.dpy)

    def atom(self, name):
        return self.x11.XInternAtom(self.dpy, name.encode(), 0)

    def selection_owner(self, name):
        return self.x11.XGetSelectionOwner(self.dpy, self.atom(name))

    def send_delete_window(self, window):
        """WM_PROTOCOLS / WM_DELETE_WINDOW to a window, as a window manager's close sends."""
        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 16)]
        event = ClientMessage(type=33, window=window, format=32,  # 33: ClientMessage
                              message_type=self.atom("WM_PROTOCOLS"))
        event.data[0] = self.atom("WM_DELETE_WINDOW")
        self.x11.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.dpy)


# ---------------------------------------------------------------- the desktop


class Program:
    """A program started on a desktop, in a session of its own, its output
    going to a log file."""

    def __init__(self, command, env, cwd, log):
        self.log = log
        with open(log, "wb") as f:
            self.process = spawn(command, env=env, cwd=cwd, stdout=f, stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def alive(self):
        return self.process.poll() is None

    def exit_status(self, timeout=30.0):
        wait_for(f"process {self.pid} to end", lambda: not self.alive(), timeout)
        return self.process.returncode

    def output(self):
        with open(self.log, "rb") as f:
            return f.read().decode(errors="replace")

    def end(self):
        """Ends the program and what it started (WebKit's helper processes)."""
        end_process_tree(self.process)


class Desktop:
    """A private X server: Xvfb of a given size, or Xorg with the dummy
    driver and the given outputs; on it openbox, no window manager (wm None)
    or one of the test's own (wm a command, ready once it owns WM_S0). Or a
    Wayland session: weston of the given size, its XWayland and its window
    manager; headless (wm "weston"), where no key ever reaches a program, or
    with a seat (wm "weston-seat"). And the programs started on it, each with
    a HOME of its own. close() ends them all by PID and removes the scratch
    folder."""

    def __init__(self, size=(1280, 1024), wm="openbox", outputs=None):
        self.wm = wm
        self.tmp = make_scratch("nubeko-desktop-")
        self.helpers = []  # Popen of the X server, openbox, spies; ended last to first
        self.programs = []
        self.modes = set()
        self.env = fresh_env(os.path.join(self.tmp, "desktop"))
        self.session_env = {}  # what a program of the session finds in its environment
        try:
            if wm in ("weston", "weston-seat"):
                self.size = tuple(size)
                self._start_weston(seat=wm == "weston-seat")
            elif outputs:
                self._start_x(xorg_command(self.tmp))
                self.arrange(outputs)
            else:
                self.size = tuple(size)
                self._start_x(xvfb_command(self.size))
            if wm == "openbox":
                self._start_openbox()
            elif isinstance(wm, (list, tuple)):
                self._start_own_wm(list(wm))
            elif wm and not self.wayland:
                raise ValueError(f"unknown window manager {wm!r}")
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _start_x(self, command):
        process, self.display = start_x_server(command, self.tmp)
        self.helpers.append(process)
        self.env["DISPLAY"] = self.display
        self.session_env = {"DISPLAY": self.display}

    @property
    def wayland(self):
        return self.wm in ("weston", "weston-seat")

    def _start_weston(self, seat):
        """weston with XWayland on its own runtime folder, headless or, for a
        seat, in a window of a private Xvfb that has the keyboard focus there.
        Ready once its window manager owns the X screen (XWayland starts with
        the first X client)."""
        log = os.path.join(self.tmp, "weston.log")
        socket_name = "wayland-nubeko"
        backend = ["--backend=headless-backend.so"]
        self.seat_env = None
        if seat:
            host, host_display = start_x_server(xvfb_command(self.size), self.tmp)
            self.helpers.append(host)
            self.seat_env = dict(self.env, DISPLAY=host_display)
            backend = ["--backend=x11-backend.so", "--use-pixman"]
        self.wayland_socket = os.path.join(self.env["XDG_RUNTIME_DIR"], socket_name)
        weston = self.spawn_helper(["weston", *backend, "--xwayland", "--no-config", f"--width={self.size[0]}",
                                    f"--height={self.size[1]}", f"--socket={socket_name}", f"--log={log}"],
                                   env=self.seat_env or self.env)

        def display():
            if weston.poll() is not None:
                raise AssertionError(f"weston ended with {weston.returncode}:\n" + read_text(log)[-2000:])
            found = re.search(r"xserver listening on display (:\d+)", read_text(log))
            return found and found.group(1)
        self.display = wait_for("weston's X display", display, 60)
        self.env["DISPLAY"] = self.display
        # By its full path: every program keeps a runtime folder of its own.
        self.session_env = {"DISPLAY": self.display, "WAYLAND_DISPLAY": self.wayland_socket}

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

    def wayland_clients(self):
        """The PIDs of the processes connected to weston's Wayland socket, weston
        itself and its own clients included."""
        listing = subprocess.run(["ss", "-x", "--oneline"], capture_output=True, text=True, timeout=60).stdout
        # weston's end of a connection: its socket's path, then the peer's inode.
        peers = set(re.findall(re.escape(self.wayland_socket) + r"\s+\d+\s+\*\s+(\d+)", listing))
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

    def _start_own_wm(self, command):
        wm = self.spawn_helper(command, stderr=None)
        self.window_manager = wm

        def ready():
            if wm.poll() is not None:
                raise AssertionError(f"{command[0]} ended with {wm.returncode}")
            with Xlib(self.display) as x:
                return x.selection_owner("WM_S0")
        wait_for(f"{os.path.basename(command[0])} to manage the screen", ready, 60)

    def _start_openbox(self):
        """openbox, waited for until it owns the window manager selection and
        names itself on the root window. It stays connected, so the server
        never sees its last client leave."""
        openbox = self.spawn_helper(["openbox", "--sm-disable"])
        self.window_manager = openbox

        def ready():
            if openbox.poll() is not None:
                raise AssertionError(f"openbox ended with {openbox.returncode}")
            with Xlib(self.display) as x:
                if not x.selection_owner("WM_S0"):
                    return False
            check = re.search(r"window id # (0x[0-9a-f]+)", self.xprop_root("_NET_SUPPORTING_WM_CHECK"))
            return bool(check) and check.group(1) in self.xprop(int(check.group(1), 16), "_NET_SUPPORTING_WM_CHECK")
        wait_for("openbox to manage the screen", ready, 60)

    @contextlib.contextmanager
    def window_manager_paused(self):
        """Stops the window manager for the block, so that it answers nothing
        until the block is left. Stopped while it holds the server grabbed, it
        would stop every other client too: then it goes on, and is stopped
        again a moment later."""
        pid = self.window_manager.pid

        def stopped_with_server_free():
            os.kill(pid, signal.SIGSTOP)
            try:
                self.run("xprop", "-root", "_NET_SUPPORTED", timeout=2)
                return True
            except subprocess.TimeoutExpired:
                os.kill(pid, signal.SIGCONT)
                return False
        wait_for("the window manager to stop with the server free", stopped_with_server_free, 60)
        try:
            yield
        finally:
            os.kill(pid, signal.SIGCONT)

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
        args = ["xrandr", "--fb", "%dx%d" % (max(o.x + o.width for o in outputs), max(o.y + o.height for o in outputs))]
        for i, o in enumerate(outputs):
            mode = f"{o.width}x{o.height}_dummy"
            if mode not in self.modes:
                # A 60 Hz mode with simple blanking: only the size matters here.
                htotal, vtotal = o.width + 160, o.height + 30
                self.run("xrandr", "--newmode", mode, "%.2f" % (htotal * vtotal * 60 / 1e6),
                         *map(str, (o.width, o.width + 48, o.width + 80, htotal,
                                    o.height, o.height + 3, o.height + 8, vtotal)))
                self.modes.add(mode)
            self.run("xrandr", "--addmode", f"DUMMY{i}", mode)
            args += ["--output", f"DUMMY{i}", "--mode", mode, "--pos", f"{o.x}x{o.y}"]
            if o.primary:
                args.append("--primary")
        on = re.findall(r"^(DUMMY\d+) connected", self.run("xrandr"), re.M)
        for name in on:
            if int(name[5:]) >= len(outputs):
                args += ["--output", name, "--off"]
        self.run(*args)
        # The dummy driver calls an output connected only once the outputs
        # are probed again, and programs (GDK) pass over disconnected ones.
        self.run("xrandr")
        found = self.outputs()
        if found != outputs:
            raise AssertionError(f"the outputs are {found}, not {outputs}")
        self.size = (max(o.x + o.width for o in outputs), max(o.y + o.height for o in outputs))

    def outputs(self):
        """The connected outputs that are on, as programs find them (no probe),
        in the order of their names."""
        return [Output(*map(int, rest), primary=bool(primary)) for _, primary, *rest in re.findall(
            r"^(DUMMY\d+) connected( primary)? (\d+)x(\d+)\+(\d+)\+(\d+)", self.run("xrandr", "--current"), re.M)]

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
        return parse_title(self.xprop(window, "_NET_WM_NAME"))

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
        self.run("xdotool", "windowactivate" if self.wm == "openbox" else "windowfocus", "--sync", str(window))

    def keys(self, window, *keys):
        """Real key presses, after giving the window the focus. Under weston
        its seat gives it: the keys are typed once weston has focused the
        window (as it does a new one); a headless weston takes no keys."""
        if self.wayland:
            if not self.seat_env:
                raise AssertionError("a headless weston has no seat: no key reaches a program")
            wait_for("weston to focus the window",
                     lambda: self.run("xdotool", "getwindowfocus", check=False).strip() == str(window), 30)
            subprocess.run(["xdotool", "key", *keys], env=self.seat_env, check=True, capture_output=True,
                           timeout=60)
            return
        self.run("xdotool", "windowactivate" if self.wm == "openbox" else "windowfocus", "--sync", str(window),
                 "key", *keys)

    def close_window(self, window):
        """The window manager's close: its close keystroke under openbox; else
        the WM_DELETE_WINDOW message a window manager sends."""
        if self.wm == "openbox":
            self.keys(window, "alt+F4")
        else:
            with Xlib(self.display) as x:
                x.send_delete_window(window)

    def screenshot(self):
        data = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "rgb:-"],
                              env=self.env, capture_output=True, timeout=60).stdout
        return Screenshot(*self.size, data)

    def window_picture(self, window):
        """What one window shows, read from the window itself (XWayland has no
        picture of its root window)."""
        width, height = self.geometry(window)[2:]
        data = subprocess.run(["import", "-silent", "-window", str(window), "-depth", "8", "rgb:-"],
                              env=self.env, capture_output=True, timeout=60).stdout
        return Screenshot(width, height, data)

    def save_screenshot(self, path, crop=None):
        """Saves the screen, or the rectangle (x, y, width, height) of it, to an image file."""
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        args = ["-crop", "%dx%d%+d%+d" % (crop[2], crop[3], crop[0], crop[1]), "+repage"] if crop else []
        subprocess.run(["import", "-silent", "-window", "root", *args, path], env=self.env,
                       capture_output=True, timeout=60)


class Screenshot:
    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def on_screen(self, x, y):
        return 0 <= x < self.width and 0 <= y < self.height and len(self.data) == self.width * self.height * 3

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, x, y, width, height):
        """The raw RGB rows of a rectangle on screen."""
        return b"".join(self.data[((y + j) * self.width + x) * 3:((y + j) * self.width + x + width) * 3]
                        for j in range(height))


def parse_title(xprop_line):
    """The value of an xprop text property line; None when it is not set."""
    if "=" not in xprop_line:
        return None
    value = xprop_line.split("=", 1)[1].strip()
    if value.startswith('"') and value.endswith('"'):
        value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
    return value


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
                self.values.append((time.monotonic(), parse_title(line.decode(errors="replace"))))

    def seen(self):
        with self.lock:
            return list(self.values)


# ---------------------------------------------------------------- the site


Request = collections.namedtuple("Request", "time method path query length")

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".htm": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".txt": "text/plain; charset=utf-8",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".gif": "image/gif",
    ".svg": "image/svg+xml",
    ".ico": "image/x-icon",
}
HTML = CONTENT_TYPES[".html"]


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    """Answers by the site's routes, reports of the test pages (/log/...),
    files below the site's folders; nothing outside them, no folder listings."""

    server_version = "serve-site"
    sys_version = ""

    def do_GET(self):
        site = self.server.site
        url = urllib.parse.urlsplit(self.path)
        site.note(self, url)
        try:
            answer = site.routes.get(url.path)
            if callable(answer):
                answer(site, self)
            elif answer is not None:
                self.reply(200, answer)
            elif url.path.startswith("/log/"):
                self.reply(204, b"")
            else:
                super().do_GET()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up on this request

    def do_POST(self):
        self.server.site.note(self, urllib.parse.urlsplit(self.path))
        self.send_error(405)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def headers_for(self, status, length, kind=HTML):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def reply(self, status, body, kind=HTML):
        self.headers_for(status, len(body), kind)
        self.wfile.write(body)

    def send_head(self):
        path = self.local_path()
        if path is None:
            self.send_error(403, "Path outside the site")
            return None
        if os.path.isdir(path) and not os.path.isfile(os.path.join(path, "index.html")):
            self.send_error(404)  # no folder listings
            return None
        return super().send_head()

    def local_path(self):
        """The file a request names, or None when it would lead outside the
        folder it is served from."""
        url_path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        parts = url_path.split("/")
        if any(p == ".." or "\\" in p or "\0" in p for p in parts):
            return None
        for prefix, root in self.server.site.folders:
            if url_path.startswith(prefix):
                rest = url_path[len(prefix):].split("/")
                path = os.path.realpath(os.path.join(root, *[p for p in rest if p not in ("", ".")]))
                return path if path == root or path.startswith(root + os.sep) else None
        return ""  # served from nowhere: not found

    def translate_path(self, path):
        return self.local_path() or ""

    def guess_type(self, path):
        return CONTENT_TYPES.get(os.path.splitext(path)[1].lower(), "application/octet-stream")

    def log_request(self, code="-", size="-"):
        if isinstance(code, int) and code >= 400:
            self.log_message('"%s" %s', self.requestline, code)

    def log_error(self, format, *args):
        if not format.startswith("code "):  # send_error's line; log_request has the fuller one
            self.log_message(format, *args)

    def log_message(self, format, *args):
        if self.server.site.errors:
            self.server.site.errors.write("serve-site: %s\n" % (format % args))


class Site:
    """The picture site's server on a loopback host ("address:port", port 0
    for any free one). A route answers its path: bytes are a page, a callable
    (site, handler) answers by itself. Pages report to /log/<what>?fields,
    answered 204. Other paths are files below folders: {URL prefix: folder},
    by default the site's own. Every request is logged, with the time it came."""

    def __init__(self, host, folders=None, routes=None, log=None, errors=None):
        address, port = host.rsplit(":", 1)
        self.address = (address.strip("[]"), int(port))
        self.folders = [(prefix, os.path.realpath(folder))
                        for prefix, folder in (folders if folders is not None else {"/": SITE_ROOT}).items()]
        self.routes = dict(routes or {})
        self.log = log  # a text file for a line a request, or None
        self.errors = errors  # a text file for the lines about failed requests, or None
        self.requests = []
        self.changed = threading.Condition()
        self.server = None

    def start(self):
        site = self

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in self.address[0] else socket.AF_INET
            allow_reuse_address = True
            daemon_threads = True
            block_on_close = False

        self.server = Server(self.address, SiteHandler)
        self.server.site = site
        self.address = self.server.server_address[:2]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self.address[1]

    def note(self, handler, url):
        request = Request(time.monotonic(), handler.command, url.path, dict(urllib.parse.parse_qsl(url.query)),
                          int(handler.headers.get("Content-Length") or 0))
        with self.changed:
            self.requests.append(request)
            if self.log:
                self.log.write(f"{request.method} {handler.path}\n")
                self.log.flush()
            self.changed.notify_all()

    def logged(self, what, **match):
        """The /log/<what> reports whose fields match."""
        with self.changed:
            return [r for r in self.requests
                    if r.path == "/log/" + what and all(r.query.get(k) == str(v) for k, v in match.items())]

    def first(self, what, **match):
        found = self.logged(what, **match)
        return found[0] if found else None

    def count(self, path):
        with self.changed:
            return sum(1 for r in self.requests if r.path == path)

    def clear(self):
        with self.changed:
            self.requests.clear()

    def wait_request(self, path, since=0.0, timeout=120.0):
        """The first request for path that came after since (a monotonic time)."""
        def found():
            return next((r for r in self.requests if r.path == path and r.time > since), None)
        with self.changed:
            if not self.changed.wait_for(found, timeout):
                raise WaitTimeout(f"no request for {path} within {timeout:.0f} s")
            return found()


# ---------------------------------------------------------------- command line


def show(desktop, command, screenshot=None):
    """Starts a program, waits for its window (and, for a screenshot, for its
    page to settle), closes it with Escape; returns its exit status."""
    program = desktop.launch(command, env=desktop.env, cwd=os.getcwd())
    try:
        window = desktop.toplevel(program, visible=True)
    except WaitTimeout:
        print(program.output(), file=sys.stderr)
        raise
    if screenshot:
        x, y, w, h = desktop.geometry(window)
        looks = []

        def settled():
            # A picture's worth of colours, the same in two looks one after the other.
            looks.append(desktop.screenshot().crop(x, y, w, h))
            colours = len({looks[-1][i:i + 3] for i in range(0, len(looks[-1]), 3)})
            return colours > 200 and len(looks) > 1 and looks[-2] == looks[-1]
        try:
            wait_for("the page to settle", settled, 90, 0.5)
        except WaitTimeout:
            print("the page did not settle; taking the screenshot anyway", file=sys.stderr)
        try:
            wait_for("the caption", lambda: (desktop.title(window) or "").startswith("Nubeko2.0"), 10)
        except WaitTimeout:
            pass
        desktop.save_screenshot(screenshot, crop=desktop.geometry(desktop.frame(window)))
        print(f"screenshot: {screenshot}")
        print(f"caption:    {desktop.title(window)}")
    desktop.keys(window, "Escape")
    try:
        status = program.exit_status(30)
    except WaitTimeout:
        print("the program did not end after Escape:\n" + program.output(), file=sys.stderr)
        return 1
    print(f"closed with Escape; exit status {status}")
    return status


def run_tests(argv):
    """unittest.main for a test script: verbose; a signal ends it through the
    cleanups, with status 128 + the signal."""
    end_on_signals()
    try:
        unittest.main(argv=argv, verbosity=2)
    except Stopped as e:
        sys.exit(e.status)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("what", choices=("run", "show"))
    parser.add_argument("--screen", default="1280x1024")
    parser.add_argument("--outputs", type=parse_outputs)
    parser.add_argument("--no-wm", action="store_true")
    parser.add_argument("--weston", action="store_true")
    parser.add_argument("--this-display", action="store_true")
    parser.add_argument("--site")
    parser.add_argument("--site-root", default=SITE_ROOT)
    parser.add_argument("--site-log")
    parser.add_argument("--screenshot")
    split = argv.index("--") if "--" in argv else len(argv)
    args = parser.parse_args(argv[:split])
    args.command = argv[split + 1:]
    if not args.command:
        parser.error("a command is needed after --")
    if args.what == "show" and args.this_display:
        parser.error("show runs on a private desktop only")
    end_on_signals()

    site = None
    desktop = None
    log = open(args.site_log, "a") if args.site_log else None
    try:
        if args.site:
            site = Site(args.site, folders={"/": args.site_root}, log=log, errors=sys.stderr).start()
        if args.this_display:
            command_env = dict(os.environ)
        else:
            size = tuple(map(int, args.screen.split("x")))
            desktop = Desktop(size, wm="weston" if args.weston else None if args.no_wm else "openbox",
                              outputs=args.outputs)
            command_env = desktop.env
        if args.what == "show":
            return show(desktop, args.command, args.screenshot)
        process = spawn(args.command, env=command_env)
        try:
            return process.wait()
        finally:
            end_process_tree(process)
    except AssertionError as e:
        print(f"desktop: {e}", file=sys.stderr)
        return 1
    except Stopped as e:
        return e.status
    finally:
        if desktop:
            desktop.close()
        if site:
            site.stop()
        if log:
            log.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
