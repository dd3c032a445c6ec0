#!/usr/bin/env bash
# Runs one command on a small virtual machine that has sound hardware: Debian's own kernel under QEMU,
# with the loopback card (what is played into device 0 can be recorded from device 1) and a virtual
# MIDI card (raw MIDI written to it arrives as a sequencer port that any program lists). The machine
# sees this machine's files as they are, under a layer of its own memory: the command runs the programs
# already built here, in the folder it was given from, and what it writes stays in the machine. What it
# prints is printed here.
#
# Usage: tests/app/sound-machine/run.sh COMMAND [ARGUMENTS...]
# Exits with the command's status, 77 when this machine has no sound machine set up (QEMU, busybox and the
# kernel package that scripts/setup.sh --sound-machine downloads into TOLVO_TEST_KERNEL_CACHE), or 125
# when the machine itself could not be started or did not finish within TOLVO_SOUND_MACHINE_TIMEOUT
# seconds (default 600).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${TOLVO_TEST_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvo/test-kernel}
# Generous, for a slow machine: the emulated processor runs some ten times slower than this one.
timeoutSeconds=${TOLVO_SOUND_MACHINE_TIMEOUT:-600}

fail() { echo "sound-machine: $*" >&2; exit 125; }
not_set_up() { echo "sound-machine: $* (scripts/sound-machine-test.sh sets the machine up)" >&2; exit 77; }

[[ $# -ge 1 ]] || fail "usage: run.sh COMMAND [ARGUMENTS...]"
command -v qemu-system-x86_64 >/dev/null || not_set_up "qemu-system-x86_64 is missing"
[[ -x /bin/busybox ]] || not_set_up "/bin/busybox is missing"
package=$(ls "$cache"/linux-image-*.deb 2>/dev/null | sort | tail -n 1 || true)
[[ -n $package ]] || not_set_up "no kernel package in $cache"

# The kernel and its modules with their dependency list, unpacked once for each package (into a folder
# of its own first, so a run that was stopped half-way leaves nothing that looks ready).
unpacked=$cache/unpacked-$(basename "$package" .deb)
if [[ ! -d $unpacked ]]; then
    unpacking=$(mktemp -d "$cache/unpacking.XXXXXX")
    dpkg-deb -x "$package" "$unpacking" || { rm -rf "$unpacking"; fail "cannot unpack $package"; }
    version=$(basename "$(ls "$unpacking"/boot/vmlinuz-* | head -n 1)"); version=${version#vmlinuz-}
    busybox depmod -b "$unpacking" "$version" || { rm -rf "$unpacking"; fail "cannot list the kernel's modules"; }
    mv "$unpacking" "$unpacked" 2>/dev/null || rm -rf "$unpacking" # another run may have been first
fi
kernel=$(ls "$unpacked"/boot/vmlinuz-* | head -n 1)
version=$(basename "$kernel"); version=${version#vmlinuz-}
modules=$unpacked/lib/modules/$version

work=$(mktemp -d /tmp/tolvo-sound-machine.XXXXXX)
trap 'rm -rf "$work"' EXIT
shared=$work/shared
mkdir -p "$shared" "$work/initrd/bin" "$work/initrd/proc" "$work/initrd/sys" "$work/initrd/dev" \
         "$work/initrd/newroot" "$work/initrd/lib/modules/$version"

# The first root holds busybox and just the modules for the shared file system and the sound cards,
# with their dependency list; it mounts this machine's root and hands over to the guest's init.
cp /bin/busybox "$work/initrd/bin/busybox"
files=()
for name in virtio_pci 9pnet_virtio 9p overlay snd-aloop snd-virmidi; do
    line=$(grep -E "/$name\.ko:" "$modules/modules.dep") || fail "the kernel has no module $name"
    files+=(${line//:/})
done
for file in $(printf '%s\n' "${files[@]}" | sort -u); do
    mkdir -p "$work/initrd/lib/modules/$version/$(dirname "$file")"
    cp "$modules/$file" "$work/initrd/lib/modules/$version/$file"
    grep -E "^$file:" "$modules/modules.dep" >>"$work/initrd/lib/modules/$version/modules.dep"
done
cp "$here/first-init.sh" "$work/initrd/init"
chmod +x "$work/initrd/init"
(cd "$work/initrd" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1 >"$work/initrd.gz")

# What the guest runs: the command, its folder and the variables that matter, in a file of the shared
# folder rather than on the kernel's command line, so no quoting is lost.
{
    printf 'cd %q\n' "$PWD"
    printf 'export PATH=%q\n' "$PATH"
    for variable in GTEST_FILTER GTEST_OUTPUT; do
        [[ -n ${!variable:-} ]] && printf 'export %s=%q\n' "$variable" "${!variable}"
    done
    # The machine's console is a terminal, but what it prints ends up in a log.
    printf 'export GTEST_COLOR=%q\n' "${GTEST_COLOR:-no}"
    printf '%q ' "$@"
    echo
} >"$shared/command"

set +e
timeout --kill-after=10 "$timeoutSeconds" qemu-system-x86_64 \
    -accel tcg,thread=multi -m 2048 -smp 2 -nographic -no-reboot -nodefaults -serial stdio \
    -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 tolvo.guest=$here/guest-init.sh" \
    -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
    -virtfs "local,path=$shared,mount_tag=shared,security_model=none" \
    </dev/null \
    | sed -u -n 's/\r$//; /sound-machine: start$/,$ { /sound-machine: start$/d; /\] \(sysrq: Power Off\|reboot: Power down\)$/d; p }'
machineStatus=${PIPESTATUS[0]}
set -e

[[ $machineStatus -ne 124 && $machineStatus -ne 137 ]] || fail "the machine did not finish within $timeoutSeconds s"
[[ -e $shared/status ]] || fail "the machine ended without the command's status (QEMU exited with $machineStatus)"
exit "$(cat "$shared/status")"
