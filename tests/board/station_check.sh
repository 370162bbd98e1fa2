#!/bin/sh
# The station over two emulated boards at once: each board case runs with
# its console offered live on a pseudo-terminal (board/run --console-pty),
# pcba-station watches both from before they boot, and each board's run
# must come out of the station as the board ended it: the station's log the
# program's console from its first line to its end line, byte for byte, and
# its results line's verdict and exit status those of the board's own
# exit_status. The cases' own checks run as well (run_case.sh).
# With --conserver the consoles reach the station the way a line with a
# console server has them: Debian's conserver owns each board's terminal
# (tests/tools/conserver_start.sh, console NAME = the case's name), and the
# station reads each position through a spying client
# (--exec CASE='console -s CASE'); the runs must come out the same.
# usage: station_check.sh [--conserver] BUILD_DIR OUT_DIR CASE...
set -u
via=direct
if [ "$1" = --conserver ]; then
    via=conserver
    shift
fi
build=$1
out=$2
shift 2
cases_dir=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out/dev"

failed=0
fail() { echo "FAIL: $*"; failed=1; }
station=""
conserver=""
trap 'kill $station $conserver 2>/dev/null' EXIT
start_boards() {
    pids=""
    for case in "$@"; do
        PCBA_CONSOLE_PTY=$out/dev/tty-$case "$cases_dir/run_case.sh" "$cases_dir/$case" "$build" "$out/$case" \
            > "$out/$case.out" 2>&1 &
        pids="$pids $!"
    done
}

if [ $via = direct ]; then
    ports=""
    for case in "$@"; do
        ports="$ports $out/dev/tty-$case"
    done
    # shellcheck disable=SC2086
    "$build/pcba-station" --out "$out/station" --quiet 120 $ports > "$out/station.events" 2>&1 &
    station=$!
    start_boards "$@"
else
    if ! command -v conserver > /dev/null || ! command -v console > /dev/null; then
        echo "FAIL: conserver is not installed: tools/setup.sh installs conserver-server and conserver-client"
        exit 1
    fi
    # conserver first, its consoles down until their terminals come (it
    # forces a console down when its device cannot be opened); the
    # station's clients spy on them from before the boards boot, and each
    # console is brought up once its board's terminal is there, by the
    # command docs/pcba-station.md's udev rule runs (console -z bringup).
    consoles=""
    for case in "$@"; do
        consoles="$consoles $case=$out/dev/tty-$case"
    done
    # A port that no other conserver on this machine listens on: ours must
    # still be running once a client can list our consoles there.
    port=$((20000 + $$ % 20000))
    for _ in 1 2 3 4 5; do
        # shellcheck disable=SC2086
        "$cases_dir/../tools/conserver_start.sh" "$out/conserver" $port $consoles > "$out/conserver.log" 2>&1 &
        conserver=$!
        for _ in $(seq 100); do
            kill -0 $conserver 2>/dev/null || break
            console -n -E -M 127.0.0.1 -p $port -i 2>/dev/null | grep -q "^$1:" && break
            sleep 0.1
        done
        kill -0 $conserver 2>/dev/null && break
        port=$((port + 1))
    done
    kill -0 $conserver 2>/dev/null || fail "conserver did not start: $(cat "$out/conserver.log")"
    execs=""
    for case in "$@"; do
        execs="$execs --exec $case=console\\ -n\\ -E\\ -M\\ 127.0.0.1\\ -p\\ $port\\ -s\\ $case"
    done
    # exec: the job is the station itself, so that $station is its pid.
    eval "exec \"\$build/pcba-station\" --out \"\$out/station\" --quiet 120 $execs" > "$out/station.events" 2>&1 &
    station=$!
    for case in "$@"; do
        for _ in $(seq 200); do
            console -n -E -M 127.0.0.1 -p $port -w 2>/dev/null | grep -q " spy .* $case *.\?$" && break
            sleep 0.1
        done
    done
    start_boards "$@"
    for case in "$@"; do
        for _ in $(seq 1200); do
            [ -e "$out/dev/tty-$case" ] && break
            sleep 0.1
        done
        [ -e "$out/dev/tty-$case" ] || fail "$case: no terminal at $out/dev/tty-$case"
        console -n -E -M 127.0.0.1 -p $port -z bringup > /dev/null || fail "console -z bringup failed"
    done
fi
i=1
for pid in $pids; do
    eval "case=\${$i}"
    if wait "$pid"; then
        echo "ok: board case $case"
    else
        fail "board case $case (its output follows)"
        cat "$out/$case.out"
    fi
    i=$((i + 1))
done

# The station's line for each board, once its end line has come.
for _ in $(seq 100); do
    [ "$(wc -l < "$out/station/results.jsonl" 2>/dev/null || echo 0)" -ge $# ] && break
    sleep 0.1
done
kill -TERM $station
wait $station
status=$?
# Stopped by SIGTERM, the station itself (not a shell around it) exits 0.
[ $status = 0 ] || fail "the station's exit status after SIGTERM: $status"
echo "--- the station's events ---"
cat "$out/station.events"
if [ $via = conserver ]; then
    kill -TERM $conserver
    wait $conserver
    echo "--- conserver's log ---"
    cat "$out/conserver.log"
fi

results=$out/station/results.jsonl
for case in "$@"; do
    port=$out/dev/tty-$case
    if [ $via = direct ]; then
        line=$(grep -F "\"port\":\"$port\"" "$results" 2>/dev/null)
    else
        # A position read through conserver: named CASE, its runs under
        # DIR/CASE/.
        port=$case
        line=$(grep -F "\"position\":\"$case\"," "$results" 2>/dev/null | grep -F "\"log\":\"$out/station/$case/")
    fi
    if [ "$(printf '%s\n' "$line" | grep -c .)" != 1 ]; then
        fail "$case: not one results line for $port: $line"
        continue
    fi
    status=$(cat "$out/$case/exit_status" 2>/dev/null)
    case $status in
        0) want='"verdict":"passed","closed_by":"end line","end":"summary","startup_failure":null,"exit_status":0,' ;;
        -1) want='"verdict":"failed","closed_by":"end line",' ;;
        *) want='"verdict":"cut off",' ;;
    esac
    case $line in
        *"$want"*) echo "ok: $case (exit status $status): $line" ;;
        *) fail "$case (exit status $status): $line lacks $want" ;;
    esac
    [ "$status" = -1 ] && case $line in
        *'"exit_status":-1,'*) ;;
        *) fail "$case: the results line lacks the exit status -1" ;;
    esac
    # The run's log: the console from the program's first line on, to the
    # end of its end line.
    log=$(printf '%s\n' "$line" | sed -n 's/.*"log":"\([^"]*\)".*/\1/p')
    console=$out/$case/console.log
    start=$(grep -boa 'xres:' "$console" | head -1 | cut -d: -f1)
    end=$(grep -boa 'pcba test over!' "$console" | tail -1 | cut -d: -f1)
    if [ -z "$start" ] || [ -z "$end" ]; then
        fail "$case: console.log lacks the program's first or end line"
        continue
    fi
    size=$(( $(tail -c +$((end + 1)) "$console" | sed -n '1p' | wc -c) + end - start ))
    if tail -c +$((start + 1)) "$console" | head -c "$size" | cmp -s - "$log"; then
        echo "ok: $case: $log is console.log's run, $size bytes"
    else
        fail "$case: $log differs from console.log's bytes $start to $((start + size))"
    fi
done
exit $failed
