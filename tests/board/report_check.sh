#!/bin/sh
# pcba-report over the console logs the board cases left: each log's end
# must agree with the exit status the program returned on the board (0: the
# summary with no failed case; -1: a summary naming failed cases, or a
# start-up failure; stopped or killed: cut off), and so must the report's own
# exit status (0 passed, 1 failed or cut off); the table over all of them
# counts every board.
# Cases that run another program of the ramdisk in place of the product
# (--guest-program in their options), and cases kept to another board
# ("only ARCH"), are left out.
# usage: report_check.sh [--arch ARCH] PCBA_REPORT OUT_DIR CASE...
set -u
arch=amd64
if [ "${1:-}" = --arch ]; then
    arch=$2
    shift 2
fi
report=$1
out=$2
shift 2
cases_dir=$(cd "$(dirname "$0")" && pwd)
failed=0
logs=""
boards=0
for case in "$@"; do
    if grep -q -- '^--guest-program' "$cases_dir/$case/options" 2>/dev/null; then
        echo "skip: $case runs another program"
        continue
    fi
    only=$(sed -n 's/^only //p' "$cases_dir/$case/options" 2>/dev/null)
    if [ -n "$only" ] && [ "$only" != "$arch" ]; then
        echo "skip: $case is for the $only board only"
        continue
    fi
    boards=$((boards + 1))
    dir=$out/$case
    if [ ! -f "$dir/console.log" ] || [ ! -f "$dir/exit_status" ]; then
        echo "FAIL: $case: no console.log and exit_status in $dir (did the board case run?)"
        failed=1
        continue
    fi
    logs="$logs $dir/console.log"
    json=$("$report" --json "$dir/console.log")
    report_status=$?
    status=$(cat "$dir/exit_status")
    # The report's own exit status: 0 for a board that passed, 1 for one
    # that failed or was cut off; 2 is an error of the report.
    case $status in
        0) want='"end":"summary","startup_failure":null,"exit_status":0,'; want_status=0 ;;
        -1) want='"exit_status":-1,'; want_status=1 ;;
        *) want='"end":"cut_off",'; want_status=1 ;;
    esac
    if [ "$report_status" != "$want_status" ]; then
        echo "FAIL: $case (exit status $status): pcba-report exits with $report_status, not $want_status"
        failed=1
        continue
    fi
    case $json in
        *"$want"*) echo "ok: $case (exit status $status): $json" ;;
        *) echo "FAIL: $case (exit status $status): $json lacks $want"; failed=1 ;;
    esac
done
# shellcheck disable=SC2086
table=$("$report" $logs)
[ $? -le 1 ] || { echo "FAIL: pcba-report over all logs"; failed=1; }
printf '%s\n' "$table" | sed -n '/^failures per item/,$p'
counted=$(printf '%s\n' "$table" | awk '$1 == "boards" && NF == 2 { print $2 }')
[ "$counted" = "$boards" ] || { echo "FAIL: the table counts \"$counted\" boards, not $boards"; failed=1; }
exit $failed
