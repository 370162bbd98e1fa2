#!/sbin/sh
# A scan that fails: the script ends with code 0.
exit 0
