"""The command line every test suite shares: the builds, helpers and site
host that the CMake registration hands it, then unittest's own arguments.

Guarantees: options is filled once, by main, before any test runs; a suite
names the options it cannot run without, and a missing one is an error at
once, as is a program it was handed that is not built. A signal ends a run through the cleanups, with status 128 + the
signal."""

import argparse
import os
import sys
import unittest

from .processes import Stopped, end_on_signals

# What a suite may be handed: option, help.
PATHS = {
    "--nubeko": "the Linux program",
    "--no-web-view": "the Linux program's test build whose web view cannot be made",
    "--text-alloc-fails": "the test build that finds no memory for a text",
    "--traced": "the Windows test build that traces its stop and runs modal UI on request",
    "--container-checks": "the checks of the Windows program's control container",
    "--loses-navigation": "the test build whose web engine loses the start-up navigations",
    "--pages-die-at-launch": "the test build whose page processes die as they launch",
    "--environment-reader": "the library that reads the environment on a thread of its own",
    "--probe": "the message box probe (a GTK module), or the Windows probe (probe.exe)",
    "--late-frame-wm": "the window manager that tells its frame late",
    "--win32": "the 32-bit Nubeko.exe",
    "--win64": "the x86_64 Nubeko.exe",
    "--icon": "the program's icon file",
    "--wine64": "wine64",
    "--wineserver": "Wine's server",
    "--emulation": "the folder of the emulated i386 root's setup.sh",
    "--older-msi": "the Windows installer of an older version (nubeko-test-older.msi)",
    "--artifacts": "a folder for screenshots",
}
# The options that name a file a build makes. A suite run before its programs
# were built (after tools/run, which builds the program alone) ends at once
# with a message that names the missing file, rather than failing later on a
# program that cannot start.
BUILT = ("--nubeko", "--no-web-view", "--text-alloc-fails", "--loses-navigation", "--pages-die-at-launch",
         "--probe", "--late-frame-wm", "--win32", "--win64", "--icon", "--older-msi")

options = argparse.Namespace()  # the parsed command line, once main has run


def run_tests(argv):
    """unittest.main for a test script: verbose; a signal ends it through the
    cleanups, with status 128 + the signal."""
    end_on_signals()
    try:
        unittest.main(argv=argv, verbosity=2)
    except Stopped as e:
        sys.exit(e.status)


def build_folder(path):
    """The build folder a built file lies in (the one with CMakeCache.txt), or
    None."""
    folder = os.path.dirname(os.path.abspath(path))
    while folder != os.path.dirname(folder):
        if os.path.exists(os.path.join(folder, "CMakeCache.txt")):
            return folder
        folder = os.path.dirname(folder)
    return None


def require_built(named):
    """Ends the run with status 2 when a file of named ({option: path}; a None
    path is not given) is missing, naming each missing one and the command
    that builds it."""
    missing = {option: path for option, path in named.items() if path is not None and not os.path.exists(path)}
    if not missing:
        return
    script = os.path.basename(sys.argv[0])
    for option, path in missing.items():
        what = PATHS.get(option, option[2:].replace("-", " "))
        print(f"{script}: {what} ({option}) is not built: {path}", file=sys.stderr)
    folder = build_folder(next(iter(missing.values())))
    print(f"{script}: build the tests' programs first: cmake --build {folder or 'BUILD-FOLDER'}", file=sys.stderr)
    sys.exit(2)


def main(doc, required=(), built=None):
    """Parses a suite's command line into options and runs the tests it names
    (those of the module run as the script). required: the options (without
    their dashes, as in options) the suite needs. built: the suite's own
    options that name a built file ({option: path}), checked with the shared
    ones before any test runs."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name, help in PATHS.items():
        parser.add_argument(name, required=name[2:].replace("-", "_") in required, help=help)
    parser.add_argument("--host", required="host" in required, default="127.0.0.1:8417",
                        help="the site host the program was built for (HOST:PORT)")
    parser.add_argument("--seed", type=int, help="the input fuzz's random seed (default: a new one)")
    parsed, rest = parser.parse_known_args()
    vars(options).update(vars(parsed))
    require_built({**{name: getattr(parsed, name[2:].replace("-", "_")) for name in BUILT}, **(built or {})})
    run_tests([sys.argv[0], *rest])
