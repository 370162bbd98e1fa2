#!/sbin/sh
# A USB disk probe that measures its disk and still ends with code 1.
busybox cp /etc/board/udisk_capacity /data/udisk_capacity.txt
exit 1
