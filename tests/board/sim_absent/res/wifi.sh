#!/sbin/sh
# A scan that ends with a non-zero code but leaves no result files.
exit 1
