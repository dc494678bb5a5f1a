# shellcheck shell=sh
# Shared by setup.sh and teardown.sh: the emulated arm64 root, its cache and
# its binfmt_misc entry; the rest is what every emulated root shares
# (tests/emulation/lib.sh). Sourced, not run.

cache=${NUBEKO_ARM64_CACHE:-/var/cache/nubeko-arm64}
entry=nubeko-aarch64
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
qemu_name='qemu-aarch64'
# What the runs leave in the root's /tmp: their folders.
leftovers='nubeko-*'
# shellcheck source=tests/emulation/lib.sh disable=SC2154 # here: the sourcing script's folder
. "$here/../emulation/lib.sh"
