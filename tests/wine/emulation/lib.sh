# shellcheck shell=sh
# Shared by setup.sh and teardown.sh: the emulated i386 root, its cache and
# its binfmt_misc entry; the rest is what every emulated root shares
# (tests/emulation/lib.sh). Sourced, not run.

cache=${NUBEKO_EMU_CACHE:-/var/cache/nubeko-emu}
entry=nubeko-i386
magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
qemu_name='qemu-i386'
# What the runs leave in the root's /tmp: their folders, Wine's server folders.
leftovers='nubeko-* wine-* .wine-*'
# shellcheck source=tests/emulation/lib.sh disable=SC2154 # here: the sourcing script's folder
. "$here/../../emulation/lib.sh"
