#!/sbin/sh
# Stand-in for the board's SD card probe: leaves the capacity in gigabytes
# that /etc/board/sd_capacity holds.
busybox cp /etc/board/sd_capacity /data/sd_capacity
