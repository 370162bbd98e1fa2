#!/sbin/sh
# An SD card probe that finds no card: no capacity file, code 0.
exit 0
