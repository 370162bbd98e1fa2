#!/sbin/sh
# A USB disk probe that finds no disk: no capacity file, a non-zero code.
exit 2
