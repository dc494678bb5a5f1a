#!/bin/sh
# Takes down what setup.sh put up for SESSION: the processes started for it in
# the root. When no other session is left, also every process in the root, its
# mounts and the qemu-i386 registration. The root and qemu stay in the cache.
# Safe to run again, or for a session that is gone.
#
# Usage: teardown.sh SESSION | teardown.sh --all   (as root)
#   --all ends every session.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/wine/emulation/lib.sh
. "$here/lib.sh"
[ $# -eq 1 ] || die "usage: teardown.sh SESSION | --all"

lock
if [ "$1" = --all ]; then
  rm -f "$sessions"/*
else
  end_processes "$1"
  rm -f "$sessions/$1"
fi
prune_sessions
# Shared by the sessions still running.
[ -z "$(ls "$sessions")" ] || exit 0
end_processes
unmount_all
unregister
