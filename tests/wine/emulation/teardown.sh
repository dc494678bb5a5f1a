#!/bin/sh
# Takes down what setup.sh put up for SESSION: the processes started for it in
# the root. When no other session is left, also every process in the root, its
# mounts and the qemu-i386 registration. The root and qemu stay in the cache.
# Safe to run again, or for a session that is gone.
#
# Usage: teardown.sh [SESSION | --all]   (as root)
#   without SESSION: only the sessions whose process has ended; --all: every session.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/wine/emulation/lib.sh
. "$here/lib.sh"
[ $# -le 1 ] || die "usage: teardown.sh [SESSION | --all]"

lock
case ${1:-} in
  "") ;;
  --all) rm -f "$sessions"/* ;;
  *)
    end_processes "$1"
    rm -f "$sessions/$1"
    ;;
esac
take_down_unless_used
