"""X servers: Xvfb with one screen, Xorg with the dummy driver and several
outputs, and the few Xlib calls the X tools do not offer.

Guarantees: a server picks its own display number (-displayfd), so that
servers of several runs never clash, and is ready once it has told it; one
that does not start fails with the end of its log. Xorg's outputs are sized,
placed and made primary as asked, and probed once arranged, so that programs
find each one connected; a layout that did not take fails.
"""

import collections
import ctypes
import ctypes.util
import os
import re
import select
import subprocess
import time

from .processes import end_process_tree, spawn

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


def arrange(run, outputs, modes):
    """Sizes, places and picks the primary output of an Xorg server whose X
    tools run runs: DUMMY0, DUMMY1, ... as the outputs say, the others off.
    modes holds the modes made so far on the server, and takes the new ones.
    Returns the size of the whole screen."""
    args = ["xrandr", "--fb", "%dx%d" % (max(o.x + o.width for o in outputs), max(o.y + o.height for o in outputs))]
    for i, o in enumerate(outputs):
        mode = f"{o.width}x{o.height}_dummy"
        if mode not in modes:
            # A 60 Hz mode with simple blanking: only the size matters here.
            htotal, vtotal = o.width + 160, o.height + 30
            run("xrandr", "--newmode", mode, "%.2f" % (htotal * vtotal * 60 / 1e6),
                *map(str, (o.width, o.width + 48, o.width + 80, htotal,
                           o.height, o.height + 3, o.height + 8, vtotal)))
            modes.add(mode)
        run("xrandr", "--addmode", f"DUMMY{i}", mode)
        args += ["--output", f"DUMMY{i}", "--mode", mode, "--pos", f"{o.x}x{o.y}"]
        if o.primary:
            args.append("--primary")
    on = re.findall(r"^(DUMMY\d+) connected", run("xrandr"), re.M)
    for name in on:
        if int(name[5:]) >= len(outputs):
            args += ["--output", name, "--off"]
    run(*args)
    # The dummy driver calls an output connected only once the outputs
    # are probed again, and programs (GDK) pass over disconnected ones.
    run("xrandr")
    found = current_outputs(run)
    if found != outputs:
        raise AssertionError(f"the outputs are {found}, not {outputs}")
    return (max(o.x + o.width for o in outputs), max(o.y + o.height for o in outputs))


def current_outputs(run):
    """The connected outputs that are on, as programs find them (no probe),
    in the order of their names."""
    return [Output(*map(int, rest), primary=bool(primary)) for _, primary, *rest in re.findall(
        r"^(DUMMY\d+) connected( primary)? (\d+)x(\d+)\+(\d+)\+(\d+)", run("xrandr", "--current"), re.M)]


def parse_title(xprop_line):
    """The value of an xprop text property line; None when it is not set."""
    if "=" not in xprop_line:
        return None
    value = xprop_line.split("=", 1)[1].strip()
    if value.startswith('"') and value.endswith('"'):
        value = value[1:-1].replace('\\"', '"').replace("\\\\", "\\")
    return value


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
