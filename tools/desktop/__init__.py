"""The private desktop every end-to-end test, check, benchmark and tools/run
runs on, one module per concern:

- processes: processes started in sessions of their own and ended by PID,
  also at exit and on a signal; scratch folders; a program's fresh
  environment; wait_for, a bounded wait on a condition;
- xserver: Xvfb, and Xorg with the dummy driver and several RandR outputs;
  the few Xlib calls the X tools lack;
- window_managers: none, openbox, or one of a test's own, each a choice;
- weston: a Wayland session, weston with XWayland, headless or with a seat;
- fake_clock: libfaketime, for a faked wall clock;
- pictures: screenshots of the screen or of one window;
- site_server: the picture site's server on loopback, logging every request;
- session: the Desktop (one constructor per kind), its programs and X tools;
- nubeko: what the program is known to do, the suites' shared facts;
- suite: the command line the test suites share.

Python users put tools/ on sys.path and import the package; shell scripts
use its command line (python3 tools/desktop run|show ..., see __main__).
The names most users need are here too.
"""

from .fake_clock import faked_clock
from .pictures import Screenshot
from .processes import (Program, Stopped, WaitTimeout, end_on_signals, end_process_tree, family, fresh_env,
                        process_name, process_stat, spawn, wait_for)
from .session import Desktop, TitleSpy
from .site_server import SITE_ROOT, Site
from .window_managers import NO_WM, OPENBOX, OwnWindowManager
from .xserver import Output, Xlib, parse_outputs

__all__ = ["Desktop", "NO_WM", "OPENBOX", "Output", "OwnWindowManager", "Program", "SITE_ROOT", "Screenshot",
           "Site", "Stopped", "TitleSpy", "WaitTimeout", "Xlib", "end_on_signals", "end_process_tree", "faked_clock",
           "family", "fresh_env", "parse_outputs", "process_name", "process_stat", "spawn", "wait_for"]
