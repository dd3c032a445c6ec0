#!/bin/busybox sh
# The sound machine's first root: loads the modules, mounts the host's file system read-only and hands
# over to the guest's init there.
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

mount -t 9p -o trans=virtio,version=9p2000.L,ro hostroot /newroot || { echo "first-init: no root"; poweroff -f; }
umount /proc /sys
exec switch_root /newroot /bin/bash "$guest"
