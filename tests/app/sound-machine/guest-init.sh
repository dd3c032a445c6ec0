#!/bin/bash
# The sound machine's init, on its own layer over the host's files: the kernel's file systems, then the
# command; its status goes to the shared folder and the machine powers off.
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null || true
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /dev/shm
# The run's shared folder: the command, and where its status goes.
shared=/run/sound-machine
mkdir -p "$shared"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 shared "$shared"
export HOME=/root TMPDIR=/tmp LANG=C.UTF-8
hostname sound-machine 2>/dev/null || true
ip link set lo up 2>/dev/null || true

status=125
echo "sound-machine: start"
if [[ -e $shared/command ]]; then
    bash "$shared/command"
    status=$?
fi
echo "$status" >"$shared/status"
sync
echo o >/proc/sysrq-trigger
sleep 10
