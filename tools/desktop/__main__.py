"""The desktop's command line, for shell scripts and the commands.

  python3 tools/desktop run  [DESKTOP] [SITE] -- COMMAND [ARG...]
      runs COMMAND on a private desktop (DISPLAY, HOME and XDG_* set) and
      exits with its status; everything else is ended when it ends
  python3 tools/desktop show [DESKTOP] [SITE] [--screenshot FILE] -- PROGRAM [ARG...]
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
import os
import sys

if not __package__:
    # Run as a folder (python3 tools/desktop): the package is imported from
    # the folder above, and the package's own folder is no place for imports.
    here = os.path.dirname(os.path.abspath(__file__))
    sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != here]
    sys.path.insert(0, os.path.dirname(here))

from desktop.nubeko import PRODUCT_LINE  # noqa: E402
from desktop.processes import Stopped, WaitTimeout, end_on_signals, end_process_tree, spawn, wait_for  # noqa: E402
from desktop.session import Desktop  # noqa: E402
from desktop.site_server import SITE_ROOT, Site  # noqa: E402
from desktop.window_managers import NO_WM, OPENBOX  # noqa: E402
from desktop.xserver import parse_outputs  # noqa: E402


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
            wait_for("the caption", lambda: (desktop.title(window) or "").startswith(PRODUCT_LINE), 10)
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


def private_desktop(args):
    """The desktop the command line asks for."""
    if args.weston:
        return Desktop.weston(tuple(map(int, args.screen.split("x"))))
    wm = NO_WM if args.no_wm else OPENBOX
    if args.outputs:
        return Desktop.xorg(args.outputs, wm)
    return Desktop.xvfb(tuple(map(int, args.screen.split("x"))), wm)


def main(argv):
    parser = argparse.ArgumentParser(prog="desktop", description="Runs a command or shows a program on a private "
                                     "desktop.", epilog=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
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
            desktop = private_desktop(args)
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
