#!/bin/busybox sh
# The sound machine's first root: loads the modules, lays the machine's root over the host's file system
# and hands over to the guest's init there.
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

for argument in $(cat /proc/cmdline); do
    case $argument in
        tolvo.guest=*) guest=${argument#tolvo.guest=} ;;
    esac
done

modprobe virtio_pci && modprobe 9pnet_virtio && modprobe 9p || { echo "first-init: no 9p"; poweroff -f; }
# One playback and one capture stream on the loopback card, so its devices have no subdevice lists;
# one raw MIDI port on the virtual MIDI card.
modprobe snd-aloop pcm_substreams=1 id=Loopback
modprobe snd-virmidi midi_devs=1

# The host's files, read-only, under a layer of the machine's own memory: every path of the host is
# there as it is (a build under /tmp too), and what the machine writes stays in the machine.
mkdir -p /host /layer
mount -t 9p -o trans=virtio,version=9p2000.L,ro hostroot /host || { echo "first-init: no root"; poweroff -f; }
modprobe overlay || { echo "first-init: no overlay"; poweroff -f; }
mount -t tmpfs -o mode=0755 layer /layer
mkdir -p /layer/upper /layer/work
mount -t overlay -o lowerdir=/host,upperdir=/layer/upper,workdir=/layer/work root /newroot \
    || { echo "first-init: no overlay root"; poweroff -f; }
umount /proc /sys
exec switch_root /newroot /bin/bash "$guest"
