"""The command line every test suite shares: the builds, helpers and site
host that the CMake registration hands it, then unittest's own arguments.

Guarantees: options is filled once, by main, before any test runs; a suite
names the options it cannot run without, and a missing one is an error at
once. A signal ends a run through the cleanups, with status 128 + the
signal."""

import argparse
import sys
import unittest

from .processes import Stopped, end_on_signals

# What a suite may be handed: option, help.
PATHS = {
    "--nubeko": "the Linux program",
    "--no-web-view": "the Linux program's test build whose web view cannot be made",
    "--text-alloc-fails": "the test build that finds no memory for a text",
    "--loses-navigation": "the test build whose web engine loses the start-up navigations",
    "--pages-die-at-launch": "the test build whose page processes die as they launch",
    "--probe": "the message box probe (a GTK module), or the Windows probe (probe.exe)",
    "--late-frame-wm": "the window manager that tells its frame late",
    "--win32": "the 32-bit Nubeko.exe",
    "--win64": "the x86_64 Nubeko.exe",
    "--icon": "the program's icon file",
    "--wine64": "wine64",
    "--wineserver": "Wine's server",
    "--emulation": "the folder of the emulated i386 root's setup.sh",
    "--artifacts": "a folder for screenshots",
}

options = argparse.Namespace()  # the parsed command line, once main has run


def run_tests(argv):
    """unittest.main for a test script: verbose; a signal ends it through the
    cleanups, with status 128 + the signal."""
    end_on_signals()
    try:
        unittest.main(argv=argv, verbosity=2)
    except Stopped as e:
        sys.exit(e.status)


def main(doc, required=()):
    """Parses a suite's command line into options and runs the tests it names
    (those of the module run as the script). required: the options (without
    their dashes, as in options) the suite needs."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name, help in PATHS.items():
        parser.add_argument(name, required=name[2:].replace("-", "_") in required, help=help)
    parser.add_argument("--host", required="host" in required, default="127.0.0.1:8417",
                        help="the site host the program was built for (HOST:PORT)")
    parser.add_argument("--seed", type=int, help="the input fuzz's random seed (default: a new one)")
    parsed, rest = parser.parse_known_args()
    vars(options).update(vars(parsed))
    run_tests([sys.argv[0], *rest])
