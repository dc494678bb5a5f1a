# shellcheck shell=sh
# Shared by setup.sh and teardown.sh: where the emulated set-up lives and how
# its parts are found, ended and taken down. Sourced, not run.

cache=${NUBEKO_EMU_CACHE:-/var/cache/nubeko-emu}
root=$cache/root
sessions=$cache/sessions
binfmt=/proc/sys/fs/binfmt_misc
entry=nubeko-i386

die() {
  echo "$0: $*" >&2
  exit 1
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

registered() {
  [ -e "$binfmt/$entry" ]
}

unregister() {
  if registered; then
    echo -1 >"$binfmt/$entry"
  fi
  # binfmt_misc itself only when setup.sh mounted it and nothing else is registered.
  if [ -e "$cache/binfmt-mounted" ]; then
    for file in "$binfmt"/*; do
      case ${file##*/} in
        register | status) ;;
        *) return 0 ;;
      esac
    done
    ! mountpoint -q "$binfmt" || umount "$binfmt"
    rm -f "$cache/binfmt-mounted"
  fi
}

# Once no session is left: every process in the root, its mounts and the
# registration. The root and qemu stay in the cache.
take_down_unless_used() {
  prune_sessions
  [ -z "$(ls "$sessions")" ] || return 0
  end_processes
  unmount_all
  # What the runs left in the root's /tmp: their folders, Wine's server folders.
  rm -rf "$root"/tmp/nubeko-* "$root"/tmp/wine-* "$root"/tmp/.wine-*
  unregister
}
