# shellcheck shell=sh
# What every emulated Debian root of the tests shares: a root made once from
# Debian's packages and kept in a cache, sessions of the processes using it,
# qemu-user registered in binfmt_misc for its programs, and the teardown that
# ends, unmounts and unregisters everything once the last session is gone.
# Sourced, not run.
#
# The sourcing script sets, before calling anything:
#   cache     the cache folder (the root is $cache/root, the sessions $cache/sessions)
#   entry     the binfmt_misc entry's name
#   magic, mask  the ELF header that entry matches
#   qemu_name the qemu-user program that runs the root's programs (qemu-i386, qemu-aarch64)
#   leftovers what runs leave in the root's /tmp, as patterns (nubeko-* and the like)
# shellcheck disable=SC2154 # those, set by the sourcing script

root=$cache/root
sessions=$cache/sessions
qemu=$cache/$qemu_name
binfmt=/proc/sys/fs/binfmt_misc
# Shared by every root: binfmt_misc is mounted once and taken down by whichever
# root unregisters last, under this lock.
binfmt_marker=/run/nubeko-binfmt-mounted
binfmt_lock=/run/nubeko-binfmt.lock

die() {
  echo "$0: $*" >&2
  exit 1
}

# Ends with the last lines of a step's log.
failed() { # WHAT LOG
  tail -n 30 "$2" >&2
  die "$1, see $2"
}

# Serialises set-up and teardown across test runs sharing the machine.
lock() {
  mkdir -p "$cache" "$sessions"
  exec 9>"$cache/lock"
  flock 9
}

# The start time of a process (clock ticks since boot), empty when it is gone:
# with the pid it names one process, not a later one given the same pid.
start_time() {
  sed -n 's/^.*) //p' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20
}

session_alive() {
  [ -n "$(start_time "$1")" ] && [ "$(start_time "$1")" = "$(cat "$sessions/$1" 2>/dev/null)" ]
}

# Records a session: its process's start time, so that a later process given
# the same pid is not taken for it.
add_session() {
  [ -n "$(start_time "$1")" ] || die "no process $1"
  start_time "$1" >"$sessions/$1"
}

# Forgets the sessions whose process ended without a teardown, and ends what
# they left running.
prune_sessions() {
  for file in "$sessions"/*; do
    [ -e "$file" ] || continue
    s=${file##*/}
    if ! session_alive "$s"; then
      end_processes "$s"
      rm -f "$file"
    fi
  done
}

# Pids of the processes running inside the root; with a session, only those
# started for it (they carry NUBEKO_EMU_SESSION in their environment).
root_processes() {
  find /proc/[0-9]*/root -maxdepth 0 -lname "$root" 2>/dev/null | while read -r link; do
    dir=${link%/root}
    if [ -n "${1:-}" ]; then
      grep -qzx "NUBEKO_EMU_SESSION=$1" "$dir/environ" 2>/dev/null || continue
    fi
    echo "${dir#/proc/}"
  done
}

# Ends the processes of root_processes SESSION: TERM, then KILL whatever is left.
end_processes() {
  pids=$(root_processes "${1:-}")
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  i=0
  while [ -n "$(root_processes "${1:-}")" ] && [ $i -lt 50 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  pids=$(root_processes "${1:-}")
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}

# Mount points at or under the root, deepest first.
root_mounts() {
  awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

unmount_all() {
  for m in $(root_mounts); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
}

# What programs in the root need of the host: its kernel's file systems, its
# devices, and the X servers' sockets.
mount_all() {
  mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
  mountpoint -q "$root/sys" || mount --bind /sys "$root/sys"
  if ! mountpoint -q "$root/dev"; then
    # With /dev/pts and /dev/shm; slave, so that nothing done here reaches the host's /dev.
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
  fi
  mkdir -p /tmp/.X11-unix "$root/tmp/.X11-unix"
  chmod 1777 /tmp/.X11-unix "$root/tmp"
  mountpoint -q "$root/tmp/.X11-unix" || mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
}

# Runs a command in the root, in an environment of its own.
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"
}

# The mirror apt already uses, from its own configuration (also where its lists
# have not been fetched yet).
mirror() {
  apt-get update --print-uris | sed -n "s|^'\(.*\)/dists/bookworm/InRelease'.*|\1|p" | head -n 1
}

# $qemu: qemu_name out of qemu-user of Debian's bookworm-backports (bookworm's
# own 7.2 is much slower, and crashes under Wine), statically linked, so that
# it also runs inside the root. Through a private apt configuration: the
# host's apt sources and state stay as they are.
fetch_qemu() {
  apt=$cache/apt
  rm -rf "$apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" "$apt/download"
  m=$(mirror)
  [ -n "$m" ] || die "no bookworm mirror in apt's configuration"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $m bookworm-backports main" >"$apt/sources.list"
  cat >"$apt/apt.conf" <<CONF
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
CONF
  APT_CONFIG=$apt/apt.conf apt-get -q update >/dev/null
  (cd "$apt/download" && APT_CONFIG=$apt/apt.conf apt-get -q download qemu-user >/dev/null)
  dpkg-deb --fsys-tarfile "$apt"/download/qemu-user_*.deb | tar -xO "./usr/bin/$qemu_name" >"$qemu.new"
  chmod 755 "$qemu.new"
  "$qemu.new" --version | grep -q 'version 10\.' || die "unexpected $("$qemu.new" --version | head -n 1)"
  mv "$qemu.new" "$qemu"
  rm -rf "$apt"
}

registered() {
  [ -e "$binfmt/$entry" ]
}

# F: the interpreter is opened now, so that it also runs programs inside the
# root; P: argv[0] kept; O: the program handed over open.
register() {
  (
    flock 8
    if ! mountpoint -q "$binfmt"; then
      mount -t binfmt_misc binfmt_misc "$binfmt"
      touch "$binfmt_marker"
    fi
    registered || echo ":$entry:M::$magic:$mask:$qemu:OPF" >"$binfmt/register"
  ) 8>"$binfmt_lock"
}

unregister() {
  (
    flock 8
    if registered; then
      echo -1 >"$binfmt/$entry"
    fi
    # binfmt_misc itself only when a set-up mounted it and nothing else is registered.
    if [ -e "$binfmt_marker" ]; then
      for file in "$binfmt"/*; do
        case ${file##*/} in
          register | status) ;;
          *) exit 0 ;;
        esac
      done
      ! mountpoint -q "$binfmt" || umount "$binfmt"
      rm -f "$binfmt_marker"
    fi
  ) 8>"$binfmt_lock"
}

# A root left half made, mounts and all, is made again from nothing: its
# processes ended, its mounts taken down, the folder removed.
clear_root() {
  end_processes
  unmount_all
  [ -z "$(root_mounts)" ] || die "still mounted in $root: $(root_mounts)"
  rm -rf "$root"
}

# Once no session is left: every process in the root, its mounts and the
# registration. The root and qemu stay in the cache.
take_down_unless_used() {
  prune_sessions
  [ -z "$(ls "$sessions")" ] || return 0
  end_processes
  unmount_all
  # shellcheck disable=SC2086 # the patterns, matched in the root's /tmp
  [ ! -d "$root/tmp" ] || (cd "$root/tmp" && rm -rf -- $leftovers)
  unregister
}

# The start of a set-up, setup_begin [SESSION]: the cache locked, the sessions
# that are gone forgotten, qemu fetched once and registered.
setup_begin() {
  [ $# -le 1 ] || die "usage: setup.sh [SESSION]"
  session=${1:-}
  [ -z "$session" ] || [ -n "$(start_time "$session")" ] || die "no process $session"
  lock
  prune_sessions
  [ -x "$qemu" ] || fetch_qemu
  register
}

# The end of a set-up: with a session, the root mounted for it and the
# session recorded; without, only the cache was filled, and what no session
# uses is taken down again. Prints the root's path.
setup_end() {
  if [ -n "$session" ]; then
    mount_all
    add_session "$session"
  else
    take_down_unless_used
  fi
  echo "$root"
}

# Takes down what set-up put up for a session, as teardown.sh does:
# teardown_main [SESSION | --all]
teardown_main() {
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
}
