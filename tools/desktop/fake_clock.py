"""The fake clock: libfaketime preloaded into a program.

Guarantees: the program's wall clock reads the moment it is given, standing
still or running from it, while its monotonic clock, which drives its
timers, keeps running; fails plainly when libfaketime is not installed.
"""

import os


def libfaketime():
    """Path of the libfaketime library to preload."""
    for folder in sorted(os.listdir("/usr/lib")):
        path = os.path.join("/usr/lib", folder, "faketime", "libfaketime.so.1")
        if os.path.exists(path):
            return path
    raise AssertionError("libfaketime is not installed (Debian package faketime)")


def faked_clock(moment, zone=None):
    """Environment in which the wall clock reads as libfaketime's FAKETIME
    setting says ("2016-01-22 15:32:25" stands still, "+N" runs N s ahead),
    in a time zone when one is given (TZ); the monotonic clock, which drives
    timers, keeps running."""
    env = {"LD_PRELOAD": libfaketime(), "FAKETIME": moment, "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    if zone:
        env["TZ"] = zone
    return env
