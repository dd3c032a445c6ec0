#!/usr/bin/env bash
# Runs a command with address-space randomisation turned off for it and its children.
#
# The sanitizers map their shadow memory at fixed addresses and cope with at most 28 to 30 bits of
# mmap randomisation. Kernels set to randomise more (vm.mmap_rnd_bits=32) make a sanitised program
# die at start-up ("unexpected memory mapping", a bare segfault) or fault on a shadow address
# mid-run, at random. Where the kernel refuses to switch randomisation off for us, the command still
# runs, with a one-line warning.
set -euo pipefail

if setarch "$(uname -m)" -R true 2>/dev/null; then
    exec setarch "$(uname -m)" -R "$@"
fi
echo "$(basename "$0"): cannot turn address randomisation off here (vm.mmap_rnd_bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo '?')); running as is" >&2
exec "$@"
