#!/sbin/sh
# Stand-in for the board's Wi-Fi scan: the emulated board has no radio. It
# leaves the scan result files of /etc/board/wifi (two access points unless
# a scenario writes others) and ends with code 1, as the board's script ends
# with a non-zero code after a scan.
busybox cp /etc/board/wifi/scan_result.txt /data/scan_result.txt
busybox cp /etc/board/wifi/scan_result2.txt /data/scan_result2.txt
exit 1
