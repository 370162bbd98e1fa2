#!/bin/sh
# The scenario driver's check on the host: each bad line of a table is
# refused with its own message, naming the file and line; a good scenario
# with CR LF line ends passes. Uses the driver that board/run builds.
# usage: scenario_check.sh
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
driver=$("$top/board/run" --driver-path) || { echo "FAIL: cannot build the scenario driver"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

long_name=$(printf 'n%.0s' $(seq 64))
long_text=$(printf 't%.0s' $(seq 512))
# Each row: the scenario line | a part of the message it must give.
while IFS='|' read -r line message; do
    printf '%s\n' "$line" > "$work/bad.scn"
    got=$("$driver" check "$work/bad.scn" 2>&1)
    rc=$?
    case $got in
        *"bad.scn:1: "*"$message"*) [ $rc = 1 ] && printf "ok: %.60s\n" "$line" || { echo "FAIL: $line: exit $rc"; failed=1; } ;;
        *) echo "FAIL: $line: got \"$got\", expected \"$message\""; failed=1 ;;
    esac
done <<TABLE
tap 10|usage: tap X Y
frobnicate 1 2|unknown command "frobnicate"
wait soon|usage: wait SECONDS
key 999|the key pad has no key 999
boot-press 999|the key pad has no key 999
boot-press|usage: boot-press CODE
vkey 116|no virtual key 116
tap 1024 300|1024 300 is off the panel
tap 0 670|0 670 is off the panel
stroke 10 10 -1 20|-1 20 is off the panel
snapshot a/b|snapshot names use letters, digits
snapshot screen|"screen" is the name of the final snapshot
snapshot $long_name|snapshot names have at most 63 characters
snapshot-settled|usage: snapshot-settled NAME
snapshot-settled screen|"screen" is the name of the final snapshot
wait-row 16|usage: wait-row ROW[-LAST] [not] R G B (rows 0 to 17 of the screen, colours 0 to 255)
wait-row 18 255 0 0|usage: wait-row ROW[-LAST] [not] R G B (rows 0 to 17
wait-row 17-16 255 0 0|usage: wait-row ROW[-LAST] [not] R G B
wait-row -1 255 0 0|usage: wait-row ROW[-LAST] [not] R G B
wait-row 16-17 256 0 0|usage: wait-row ROW[-LAST] [not] R G B
wait-row 16 255 0 0 0|usage: wait-row ROW[-LAST] [not] R G B
wait-row 16 not 255 0|usage: wait-row ROW[-LAST] [not] R G B
wait-row 16 255 not 0 0|usage: wait-row ROW[-LAST] [not] R G B
wait-pixel 1024 0 0 0 255|usage: wait-pixel X Y R G B (x 0 to 1023, y 0 to 599, colours 0 to 255)
wait-pixel 0 600 0 0 255|usage: wait-pixel X Y R G B (x 0 to 1023, y 0 to 599
wait-pixel 10 10 0 0|usage: wait-pixel X Y R G B
wait-pixel 10 10 0 0 256|usage: wait-pixel X Y R G B
wait-overlay 2|usage: wait-overlay CAMERA|off (camera 0 or 1)
wait-overlay|usage: wait-overlay CAMERA|off
wait-overlay 0 1|usage: wait-overlay CAMERA|off
wait-for $long_text|wait-for: the text is longer than 511 characters
wait-seen|usage: wait-seen TEXT
set data/x 1|usage: set PATH TEXT (an absolute path)
end 143|the wake-up key (143) never ends the run
gsensor 1 2|usage: gsensor X Y Z
gsensor 1 2 16000001|usage: gsensor X Y Z (raw values, -16000000 to 16000000)
check alarm|usage: check RECORD TEXT
check Alarm 1|check: record names use a-z, 0-9 and '_'
check ../x 1|check: record names use a-z, 0-9 and '_'
absent /proc/ddr_ts|usage: absent PATH (a device under /dev, a driver's file under /proc/driver)
absent /proc/driver/x/y|usage: absent PATH
absent /dev/../etc/x|usage: absent PATH
modem|usage: modem ID (a number, or fail)
modem -1|usage: modem ID (a number, or fail)
modem 1 2|usage: modem ID (a number, or fail)
modem-reply later|usage: modem-reply ready|error|silent|split
modem-reply text|usage: modem-reply ready|error|silent|split|text TEXT
modem-reply ready now|usage: modem-reply
kernel-log|usage: kernel-log BYTES (1 to 1048576)
modem-reply text $long_text|modem-reply: the text is longer than 511 characters
kernel-log 0|usage: kernel-log BYTES
kernel-log 1048577|usage: kernel-log BYTES
kernel-log 60k|usage: kernel-log BYTES
kernel-log 100 200|usage: kernel-log BYTES
boot-mode|usage: boot-mode NAME (NUMBER)
boot-mode $long_name|boot-mode: the text is longer than 63 characters
unplug-gsensor now|usage: unplug-gsensor
unplug-touch now|usage: unplug-touch
mic 2|usage: mic SECONDS AMPLITUDE (0 to 32767)
mic 2 32768|usage: mic SECONDS AMPLITUDE (0 to 32767)
mic -1 100|usage: mic SECONDS AMPLITUDE (0 to 32767)
panel|usage: panel mt|slots|slots-pointer|single|combined
panel slot|usage: panel mt|slots|slots-pointer|single|combined
panel single mt|usage: panel mt|slots|slots-pointer|single|combined
fault /dev/video0 VIDIOC_DQBUF|usage: fault PATH CALL fail [ERRNO]
fault /dev/video0 VIDIOC_DQBUF hang|usage: fault PATH CALL fail [ERRNO]
fault /dev/video0 VIDIOC_DQBUF fail EIO now|usage: fault PATH CALL fail [ERRNO]
fault /dev/nothing read fail|fault: /dev/nothing fail: no such device on the board
fault /dev/alarm ANDROID_ALARM_SET_RTC short|fault: /dev/alarm short: its calls have no shorter answer
fault /dev/alarm open stall EIO|fault: only fail takes an error
fault /dev/alarm open fail EWHAT|fault: only fail takes an error
fault /dev/alarm open fail 5000|fault: only fail takes an error
fault /dev/alarm ope-n fail|fault: a call is open, read, write, poll, mmap, any
boot-fault /dev/snd/pcmC0D0p any stall|boot-fault: /dev/snd/pcmC0D0p stall: the sound cards are the kernel's snd-aloop
boot-fault /dev/input/event0 any fail|boot-fault: /dev/input/event0 fail: an input device is the kernel's
fault /dev/vhci any gone|fault: /dev/vhci gone: the controller behind /dev/vhci can only stop answering
TABLE

# The display's size: the panel follows it.
printf 'tap 799 479\nvkey 158\ntap 80 520\n' > "$work/small.scn"
if got=$("$driver" check --display 800x480 "$work/small.scn" 2>&1) && [ -z "$got" ]; then
    echo "ok: 800x480: corners and the keys' strip below the display"
else
    echo "FAIL: 800x480: $got"
    failed=1
fi
printf 'tap 800 100\n' > "$work/small.scn"
case $("$driver" check --display 800x480 "$work/small.scn" 2>&1) in
    *"800 100 is off the panel: x 0..799, y 0..479 (the display), 480..549"*) echo "ok: 800x480: off the panel" ;;
    *) echo "FAIL: 800x480: x 800 taken"; failed=1 ;;
esac

printf 'wait-row 14 0 255 0\nwait-row 15 0 255 0\n' > "$work/rows.scn"
case $("$driver" check --display 800x480 "$work/rows.scn" 2>&1) in
    *"rows.scn:1: "*) echo "FAIL: 800x480: row 14 refused"; failed=1 ;;
    *"rows.scn:2: usage: wait-row ROW[-LAST] [not] R G B (rows 0 to 14 of the screen"*) echo "ok: 800x480: row 15 is off the screen" ;;
    *) echo "FAIL: 800x480: row 15 taken"; failed=1 ;;
esac

# No touch step after the touch panel was unplugged.
printf 'unplug-touch\n# gone\ntap 10 10\n' > "$work/unplugged.scn"
got=$("$driver" check "$work/unplugged.scn" 2>&1)
case $got in
    *"unplugged.scn:3: "*"tap: the touch panel was unplugged at line 1"*) echo "ok: no tap after unplug-touch" ;;
    *) echo "FAIL: a tap after unplug-touch: got \"$got\""; failed=1 ;;
esac

# Corners of the display, the virtual keys' strip, comments, CR LF.
printf 'tap 0 0\r\ntap 1023 599\r\ntap 80 640 # the back key by position\r\n\r\n# a comment\r\nsnapshot a-b_1\r\ncheck accel 0 0 1000000\r\nfault /dev/video0 VIDIOC_DQBUF fail EIO\r\nfault /dev/ion 0xC0144900 short\r\nboot-fault /dev/input/event2 any gone\r\nwait-row 16-17 255 0 0\r\nwait-row 0 0 255 0\r\nwait-row 13-17 not 255 255 0\r\nwait-pixel 1023 599 0 0 255\r\nwait-overlay 1\r\nwait-overlay off\r\nsnapshot-settled rows\r\nend 102\r\n' \
    > "$work/good.scn"
if got=$("$driver" check "$work/good.scn" 2>&1) && [ -z "$got" ]; then
    echo "ok: a good scenario with CR LF line ends passes"
else
    echo "FAIL: the good scenario: $got"
    failed=1
fi
[ $failed = 0 ] && echo "all checks passed"
exit $failed
