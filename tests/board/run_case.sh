#!/bin/sh
# One emulated-board test: boots the guest with a case's configuration and
# scenario (board/run), then checks what the run left against the case's
# "expect" file:
#   status N             the program's exit status
#   console TEXT         a console line holding TEXT, after the one found
#                        for the previous "console" line
#   seen TEXT            some console line holds TEXT, in any place
#   no-console TEXT      no console line holds TEXT
#   kernel TEXT          a line of the kernel's console holds TEXT
#   no-kernel TEXT       no line of the kernel's console holds TEXT
#   count N TEXT         exactly N console lines hold TEXT
#   camera NAME [CAM]    NAME.overlay (what the overlay layer showed at the
#                        snapshot NAME) against the preview's own scaler, and
#                        the window on NAME.png; from camera CAM when given
#                        (pcba-camera-check)
#   screen NAME CHECKS   NAME.png against the checks file (pcba-screen-check)
# usage: run_case.sh CASE_DIR BUILD_DIR OUT_DIR [ARCH PRODUCT_BUILD_DIR]
# BUILD_DIR holds the host tools (and the product for the PC); on the ARM
# board (ARCH armhf) the product comes from PRODUCT_BUILD_DIR, a cross build.
# Exits 77 (skipped) for a case that its options keep to another board.
# PCBA_CONSOLE_PTY=LINK in the environment offers the program's console
# live on a pseudo-terminal linked as LINK (board/run --console-pty).
set -u
guest=""
case_dir=$1
build=$2
out=$3
arch=${4:-amd64}
product_build=${5:-$build}
top=$(cd "$(dirname "$0")/../.." && pwd)

res=""
[ -d "$case_dir/res" ] && res="--res $case_dir/res"
# A case's "options" file holds more board/run options (--display WxH,
# --fb-pages N, --guest-program PATH ARGS for a program of the ramdisk
# instead of the product), one a line; "only ARCH" keeps the case to that
# board.
program="--program $product_build/pcba-test"
options=""
if [ -f "$case_dir/options" ]; then
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
            ''|'#'*) ;;
            only\ *)
                if [ "${line#only }" != "$arch" ]; then
                    echo "skipped: the case is for the ${line#only } board only"
                    exit 77
                fi ;;
            --guest-program\ *) program=""; guest=${line#--guest-program } ;;
            *) options="$options $line" ;;
        esac
    done < "$case_dir/options"
fi
config=$case_dir/config.cfg
[ -f "$config" ] || config=$top/examples/test_config.cfg
rm -rf "$out"
# shellcheck disable=SC2086
if ! "$top/board/run" --no-setup --no-build --arch "$arch" --build "$product_build" --host-build "$build" $program ${guest:+--guest-program "$guest"} $options \
        ${PCBA_CONSOLE_PTY:+--console-pty "$PCBA_CONSOLE_PTY"} \
        --config "$config" --scenario "$case_dir/scenario.scn" --out "$out" $res; then
    echo "FAIL: the board run did not complete (see $out)"
    exit 1
fi

failed=0
fail() { echo "FAIL: $*"; failed=1; }
ok() { echo "ok: $*"; }

console=$out/console.log
after=0   # console lines already passed by the ordered checks
cr=$(printf '\r')
# The text is handed to awk through the environment: -v would turn its
# backslashes into escapes.
while IFS= read -r line || [ -n "$line" ]; do
    line=${line%"$cr"}
    kind=${line%% *}
    arg=${line#* }
    case $kind in
        ''|'#'*) continue ;;
        status)
            got=$(cat "$out/exit_status" 2>/dev/null)
            [ "$got" = "$arg" ] && ok "exit status $got" || fail "exit status \"$got\", expected $arg" ;;
        console)
            n=$(T="$arg" awk -v from="$after" 'NR > from && index($0, ENVIRON["T"]) { print NR; exit }' "$console")
            if [ -n "$n" ]; then
                ok "console line $n: $arg"
                after=$n
            else
                fail "no console line with \"$arg\" after line $after"
            fi ;;
        seen)
            n=$(T="$arg" awk 'index($0, ENVIRON["T"]) { print NR; exit }' "$console")
            [ -n "$n" ] && ok "console line $n: $arg" || fail "no console line with \"$arg\"" ;;
        no-console)
            n=$(T="$arg" awk 'index($0, ENVIRON["T"]) { print NR; exit }' "$console")
            [ -z "$n" ] && ok "no console line with \"$arg\"" || fail "console line $n holds \"$arg\"" ;;
        count)
            want=${arg%% *}
            text=${arg#* }
            n=$(T="$text" awk 'index($0, ENVIRON["T"]) { n++ } END { print n + 0 }' "$console")
            [ "$n" = "$want" ] && ok "$n console lines with \"$text\"" ||
                fail "$n console lines with \"$text\", expected $want" ;;
        camera)
            name=${arg%% *}
            cam=""
            [ "$name" != "$arg" ] && cam="--camera ${arg#* }"
            echo "camera $name.overlay:"
            # shellcheck disable=SC2086
            if "$build/pcba-camera-check" $cam "$out/$name.overlay" "$out/$name.png"; then
                ok "camera $name"
            else
                fail "camera $name"
            fi ;;
        kernel)
            grep -qF -- "$arg" "$out/kernel.log" && ok "kernel console: $arg" || fail "the kernel console lacks \"$arg\"" ;;
        no-kernel)
            ! grep -qF -- "$arg" "$out/kernel.log" && ok "kernel console without: $arg" ||
                fail "the kernel console holds \"$arg\"" ;;
        screen)
            name=${arg%% *}
            checks=${arg#* }
            echo "screen $name.png against $checks:"
            if "$build/pcba-screen-check" --diff "$out/$name-diff.png" "$out/$name.png" "$case_dir/$checks"; then
                ok "screen $name"
            else
                fail "screen $name (differences in magenta: $out/$name-diff.png)"
            fi ;;
        *) fail "unknown check \"$line\"" ;;
    esac
done < "$case_dir/expect"

if [ $failed != 0 ]; then
    echo "--- console.log ---"
    cat "$console"
    echo "--- results in $out ---"
    exit 1
fi
echo "all checks passed"
