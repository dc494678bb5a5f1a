#!/bin/sh
# Makes arm64 Linux programs runnable on this x86_64 machine: qemu-aarch64
# registered for them, and an arm64 Debian root with the web engine, its
# development files (the arm64 build's sysroot) and the Chinese fonts. Both
# are kept in the cache and reused; a call with SESSION then mounts what the
# root needs (/proc, /sys, /dev, the X servers' sockets) and records the
# session, a call without only fills the cache.
#
# Usage: setup.sh [SESSION]   (as root, on Debian)
#   SESSION: the pid of the process using the set-up. Processes it starts in the
#   root carry NUBEKO_EMU_SESSION=SESSION; it calls teardown.sh SESSION at its end.
# Prints the root's path. NUBEKO_ARM64_CACHE chooses the cache (/var/cache/nubeko-arm64).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/arm64/lib.sh
. "$here/lib.sh"
setup_begin "$@"

# Everything in one debootstrap run, which fetches and unpacks on the host:
# apt under emulation would take minutes more. debootstrap does not choose a
# package that provides a virtual one: dbus-x11 is the session bus that
# dconf-service (GTK's settings) depends on, libsysprof-4-dev the
# sysprof-capture-4 of libsoup's development files.
packages=libwebkit2gtk-4.1-dev,fonts-wqy-microhei,dbus-x11,libsysprof-4-dev

build_root() {
  clear_root
  debootstrap --arch=arm64 --variant=minbase --include="$packages" bookworm "$root" "$(mirror)" \
    >"$cache/debootstrap.log" 2>&1 || failed "debootstrap failed" "$cache/debootstrap.log"
  rm -f "$root"/var/cache/apt/archives/*.deb
  end_processes
  touch "$root/.nubeko-ready"
}

[ -e "$root/.nubeko-ready" ] || build_root
setup_end
