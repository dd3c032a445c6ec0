#!/bin/bash
# The sound machine's init on the host's read-only file system: the writable places a program expects,
# then the command; its status goes to the shared folder and the machine powers off.
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev 2>/dev/null || true
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
for place in /tmp /run /dev/shm /var/tmp /var/lib/xkb /root; do
    mount -t tmpfs tmpfs "$place" 2>/dev/null
done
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
