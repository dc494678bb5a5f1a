#!/bin/sh
# Makes 32-bit Windows programs runnable on this x86_64 machine, whose kernel
# runs no 32-bit code: qemu-i386 registered for i386 Linux programs, and an i386
# Debian root with wine32 and a ready Win32 prefix. Both are kept in the cache
# and reused; a call with SESSION then mounts what the root needs and records
# the session, a call without only fills the cache.
#
# Usage: setup.sh [SESSION]   (as root, on Debian)
#   SESSION: the pid of the process using the set-up. Processes it starts in the
#   root carry NUBEKO_EMU_SESSION=SESSION; it calls teardown.sh SESSION at its end.
# Prints the root's path. Inside it: a Win32 prefix to start from, /opt/nubeko-prefix;
# /usr/local/lib/i386-linux-gnu/nubeko-faketime_time64.so, to preload after
# libfaketime when the clock is fixed (see faketime_time64.c). NUBEKO_EMU_CACHE chooses the cache
# (/var/cache/nubeko-emu).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/wine/emulation/lib.sh
. "$here/lib.sh"
setup_begin "$@"

# A library of the root, made again when its source changed.
build_library() { # NAME GCC-FLAG ARCH
  library=$root/usr/local/lib/$3-linux-gnu/nubeko-$1.so
  mkdir -p "${library%/*}"
  # shellcheck disable=SC3013 # dash has -nt
  [ "$library" -nt "$here/$1.c" ] ||
    gcc "$2" -std=c11 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$library" "$here/$1.c"
}

build_libraries() {
  build_library trapfix -m32 i386
  build_library trapfix -m64 x86_64 # for Wine's server
  build_library faketime_time64 -m32 i386
  # shellcheck disable=SC2016 # the loader's $LIB: lib/i386-linux-gnu or lib/x86_64-linux-gnu
  echo '/usr/local/$LIB/nubeko-trapfix.so' >"$root/etc/ld.so.preload"
}

# Wine's server of the host, x86_64, as Debian's wine runs it beside wine32
# (/usr/lib/wine/wineserver takes wineserver64 where there is one): natively it
# can stop and read the emulated processes with ptrace, which qemu-user does
# not offer, and it serves them faster. With the host's C library, which
# x86_64 programs find under these names.
install_server() {
  # shellcheck disable=SC2016 # dpkg-query's field
  host=$(dpkg-query -W -f '${Version}' wine64)
  # shellcheck disable=SC2016
  inside=$(in_root dpkg-query -W -f '${Version}' wine32)
  [ "$host" = "$inside" ] || die "wine64 $host on the host, wine32 $inside in the root: they must be the same"
  for file in /usr/lib/wine/wineserver64 /lib64/ld-linux-x86-64.so.2 /lib/x86_64-linux-gnu/libc.so.6; do
    copy=$root/$file
    if ! cmp -s "$file" "$copy"; then
      mkdir -p "${copy%/*}"
      cp -L "$file" "$copy.new"
      mv "$copy.new" "$copy"
    fi
  done
}

build_root() {
  # A root left half made, mounts and all, is made again.
  clear_root
  debootstrap --arch=i386 --variant=minbase bookworm "$root" "$(mirror)" >"$cache/debootstrap.log" 2>&1 ||
    failed "debootstrap failed" "$cache/debootstrap.log"
  mount_all
  in_root sh -c 'export DEBIAN_FRONTEND=noninteractive; apt-get -q update &&
    apt-get -q install -y --no-install-recommends wine wine32 libfaketime fonts-wqy-microhei && apt-get clean' \
    >"$cache/apt.log" 2>&1 || failed "installing wine32 in the root failed" "$cache/apt.log"
  build_libraries
  install_server
  # The Win32 prefix each session starts from; without Mono and Gecko, so that
  # nothing offers to download them.
  in_root env WINEPREFIX=/opt/nubeko-prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    sh -c 'wine wineboot -u && wineserver -w' >"$cache/prefix.log" 2>&1 || failed "wineboot failed" "$cache/prefix.log"
  end_processes
  touch "$root/.nubeko-ready"
}

[ -e "$root/.nubeko-ready" ] || build_root
build_libraries
install_server
setup_end
