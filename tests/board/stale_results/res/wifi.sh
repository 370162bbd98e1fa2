#!/sbin/sh
# A scan that fails at once: it ends with a non-zero code and writes nothing.
exit 1
