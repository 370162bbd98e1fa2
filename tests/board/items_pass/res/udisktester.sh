#!/sbin/sh
# A USB disk probe that leaves its capacity file and ends with a non-zero
# code: the item does not count the code.
busybox cp /etc/board/udisk_capacity /data/udisk_capacity.txt
exit 4
