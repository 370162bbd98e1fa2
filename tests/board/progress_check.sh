#!/bin/sh
# board/run's progress filter passes each guest line on at once: a line fed
# in is out before the next one comes, CR and all taken off, and the kernel's
# other lines stay out.
set -u
top=$(cd "$(dirname "$0")/../.." && pwd)
filter=${1:-$top/board/guest-progress}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/pcba-progress.XXXXXX")
filter_pid=""
cleanup() {
    exec 3>&- 2>/dev/null
    [ -n "$filter_pid" ] && kill "$filter_pid" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
failed=0
mkfifo "$tmp/in"
"$filter" < "$tmp/in" > "$tmp/out" &
filter_pid=$!
exec 3> "$tmp/in"

arrives() {   # text: within 5 s in the output as a line of its own
    i=0
    while [ $i -lt 50 ]; do
        grep -qxF "$1" "$tmp/out" && return 0
        sleep 0.1
        i=$((i + 1))
    done
    return 1
}
step() {   # input, expected line
    printf '%b' "$1" >&3
    if arrives "$2"; then
        echo "ok: \"$2\" came out while the input stayed open"
    else
        echo "FAIL: \"$2\" did not come out within 5 s; the output so far:"
        cat "$tmp/out"
        failed=1
    fi
}
step 'board: loading kernel modules\r\n' "board: guest: loading kernel modules"
step '[    1.2] virtio_blk virtio1: [vda]\r\nboard: running the program\r\n' "board: guest: running the program"
step 'board: power off\n' "board: guest: power off"
exec 3>&-
wait "$filter_pid"
filter_pid=""
if [ "$(wc -l < "$tmp/out")" -ne 3 ] || grep -q 'virtio' "$tmp/out"; then
    echo "FAIL: other lines came out:"
    cat "$tmp/out"
    failed=1
fi
exit $failed
