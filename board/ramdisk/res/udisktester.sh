#!/sbin/sh
# Stand-in for the board's USB disk probe: leaves the capacity in kilobytes
# that /etc/board/udisk_capacity holds.
busybox cp /etc/board/udisk_capacity /data/udisk_capacity.txt
