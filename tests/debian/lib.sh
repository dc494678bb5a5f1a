# shellcheck shell=sh
# Clean Debian 12 amd64 roots for the source package's checks: a minimal root
# made once with debootstrap and kept in a cache, and fresh roots on top of it
# (an overlay whose changes are thrown away), each as a system on which
# nothing but what a step installs has ever been installed. The packages apt
# fetches are kept in the cache too, so that a later root fetches them no
# more. Sourced, not run; the set-up and the rest (locking, ending a root's
# processes, its mounts, the mirror) are those of the emulated roots
# (tests/emulation/lib.sh), here for a root of this machine's own kind.
#
# Functions:
#   cached_root        the minimal root, made once (under the cache's lock)
#   fresh_root_up DIR  a fresh root at DIR/root, mounted, sets $root
#   fresh_root_down    ends its processes, unmounts it and removes DIR
#   in_root CMD...     runs CMD in it, in an environment of its own
#   root_install LOG PACKAGE...  installs packages in it with apt
#   with_apt CMD...    runs CMD, which uses apt in a fresh root, one at a time

cache=${NUBEKO_DEBIAN_CACHE:-/var/cache/nubeko-debian}
# What tests/emulation/lib.sh asks of a root that runs under an emulator: none here.
entry=""
magic=""
mask=""
qemu_name=""
leftovers='nubeko-*'
# shellcheck source=tests/emulation/lib.sh disable=SC2154 # here: the sourcing script's folder
. "$here/../emulation/lib.sh"
pristine=$cache/root
archives=$cache/archives

# The fresh roots of runs that ended without taking them down (a run killed
# at its timeout): their processes ended, their mounts taken down, their
# folders removed. Each run records its process ($sessions/PID, as the
# emulated roots' sessions) and the folder of its fresh root ($cache/fresh/PID).
prune_fresh_roots() {
  mkdir -p "$cache/fresh"
  for file in "$cache/fresh"/*; do
    [ -e "$file" ] || continue
    s=${file##*/}
    ! session_alive "$s" || continue
    dir=$(cat "$file")
    if [ -n "$dir" ]; then
      root=$dir/root
      end_processes
      unmount_all
      [ -n "$(root_mounts)" ] || { rm -rf "$dir" && rmdir "${dir%/*}" 2>/dev/null; }
    fi
    rm -f "$file" "$sessions/$s"
  done
}

# The minimal root: debootstrap's minbase of bookworm, from the mirror apt
# uses, made once and kept. A root left half made is made again.
cached_root() {
  lock
  prune_fresh_roots
  if [ ! -e "$pristine/.nubeko-ready" ]; then
    root=$pristine
    clear_root
    debootstrap --variant=minbase bookworm "$pristine" "$(mirror)" >"$cache/debootstrap.log" 2>&1 ||
      failed "debootstrap failed" "$cache/debootstrap.log"
    rm -f "$pristine"/var/cache/apt/archives/*.deb
    touch "$pristine/.nubeko-ready"
  fi
  mkdir -p "$archives/partial"
  exec 9>&-
}

# A fresh root at DIR/root: the minimal root under an overlay whose upper
# layer is DIR/upper; /proc, /sys, /dev and the cached packages mounted,
# the host's name servers copied, apt's lists fetched.
fresh_root_up() { # DIR
  work_dir=$1
  cached_root
  mkdir -p "$work_dir/upper" "$work_dir/work" "$work_dir/root"
  add_session $$
  echo "$work_dir" >"$cache/fresh/$$"
  root=$work_dir/root
  mount -t overlay overlay -o "lowerdir=$pristine,upperdir=$work_dir/upper,workdir=$work_dir/work" "$root" ||
    die "no overlay on $pristine"
  mount -t proc proc "$root/proc"
  mount --bind /sys "$root/sys"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount --bind "$archives" "$root/var/cache/apt/archives"
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  # A root that is thrown away needs no file synced to the disk as dpkg
  # unpacks it, which takes minutes of the installs' time.
  echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/nubeko-unsafe-io"
  in_root apt-get -q update >"$work_dir/apt-update.log" 2>&1 ||
    failed "apt-get update failed in the fresh root" "$work_dir/apt-update.log"
}

# Runs a command that installs in the fresh root with apt, one at a time
# across roots, since they share the cached packages' folder and its lock:
# with_apt COMMAND...
with_apt() {
  flock -w 3600 "$cache/apt.lock" "$@"
}

# Installs packages in the fresh root: root_install LOG PACKAGE...
root_install() {
  log=$1
  shift
  with_apt chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive apt-get -q -y --no-install-recommends install "$@" >>"$log" 2>&1
}

fresh_root_down() {
  [ -n "${work_dir:-}" ] || return 0
  end_processes
  unmount_all
  if [ -z "$(root_mounts)" ]; then
    rm -rf "$work_dir"
    rm -f "$cache/fresh/$$" "$sessions/$$"
  else
    echo "still mounted in $root: $(root_mounts)" >&2
  fi
  work_dir=""
}
