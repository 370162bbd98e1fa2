#!/sbin/sh
# An SD card probe that hangs: it never ends and writes nothing.
while :; do
    busybox sleep 1
done
