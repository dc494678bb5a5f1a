#!/usr/bin/env python3
"""Runs a command as an ordinary user in a user namespace of its own in
which no further user namespace can be made: a system on which nothing,
bubblewrap included, can confine a process. The command takes this
process's place (its PID).

Usage: no_user_namespaces.py UID COMMAND [ARGS...]   (as root)
"""

import ctypes
import os
import sys

CLONE_NEWUSER = 0x10000000


def main():
    uid, command = int(sys.argv[1]), sys.argv[2:]
    libc = ctypes.CDLL(None, use_errno=True)
    made_r, made_w = os.pipe()
    mapped_r, mapped_w = os.pipe()
    me = os.getpid()
    if os.fork() == 0:  # outside the namespace, maps the whole range of IDs into it
        os.close(made_w)
        os.close(mapped_r)
        if os.read(made_r, 1) == b"1":
            for name in ("uid_map", "gid_map"):
                with open(f"/proc/{me}/{name}", "w") as f:
                    f.write("0 0 65536\n")
        os.write(mapped_w, b"1")
        os._exit(0)
    os.close(made_r)
    os.close(mapped_w)
    if libc.unshare(CLONE_NEWUSER) != 0:
        sys.exit(f"no user namespace: {os.strerror(ctypes.get_errno())}")
    os.write(made_w, b"1")
    os.read(mapped_r, 1)
    os.wait()
    with open("/proc/sys/user/max_user_namespaces", "w") as f:
        f.write("0")
    os.setgroups([])
    os.setresgid(uid, uid, uid)
    os.setresuid(uid, uid, uid)
    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
