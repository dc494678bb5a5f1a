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
teardown_main "$@"
