#!/bin/sh
# Checks README.md's two commands on a fresh machine, as a new reader has
# one (docs/development.md, "The fresh check"): a minimal Debian 12
# (debootstrap --variant=minbase bookworm) with this machine's package sources
# and only git and ca-certificates added, /proc,
# /sys, /dev and /dev/pts bound in. The repository's committed main is cloned
# inside and, as root and held to cores 0 and 1, `./board/run` runs, then
# `./tools/test.sh`. It passes when both succeed, every stage of the test
# command passed, and the runs left nothing in /tmp, /var/tmp or /root
# outside the checkout (whose board/cache is the board's download cache).
# The mounts are undone however it ends. Needs root; installs debootstrap
# when it is missing.
# usage: tools/fresh-check.sh [DIR]   (default: fresh/ beside the checkout;
#                                      DIR is made anew, never inside the checkout)
set -u
top=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$(dirname "$top")/fresh}
case $root in /*) ;; *) root=$(pwd)/$root ;; esac
cores=${PCBA_FRESH_CORES:-0,1}
log=$root.log

say() { echo "fresh-check: $*"; }
die() { echo "fresh-check: error: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || die "needs root (debootstrap, chroot, mounts)"
case $root/ in "$top"/*) die "$root is inside the checkout" ;; esac
[ "$root" != / ] || die "no root directory given"

# Every mount under the fresh root, deepest first.
mounts_under() {
    awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/mounts | sort -r
}
# Processes whose root is the fresh root (the runs this script started).
processes_inside() {
    for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
    done
}
cleanup() {
    pids=$(processes_inside)
    [ -n "$pids" ] && kill $pids 2>/dev/null && sleep 1
    pids=$(processes_inside)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
    for m in $(mounts_under); do
        umount "$m" 2>/dev/null || umount -l "$m"
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# This machine's sources: the one-line and the deb822 files in use.
sources=""
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sources="$sources $f"
done
[ -n "$sources" ] || die "no apt sources on this machine"
# The mirror of bookworm's main archive among them.
mirror=$(for f in $sources; do
    case $f in
        *.sources) awk 'BEGIN { RS = ""; FS = "\n" }
                   /(^|\n)Suites:[^\n]*[ \t]bookworm([ \t\n]|$)/ || /(^|\n)Suites:[ \t]*bookworm([ \t\n]|$)/ {
                       for (i = 1; i <= NF; i++) if ($i ~ /^URIs:/) { split($i, u, /[ \t]+/); print u[2] } }' "$f" ;;
        *) awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { if ($(i + 1) == "bookworm") print $i; break } }' "$f" ;;
    esac
done | head -1)
[ -n "$mirror" ] || die "no bookworm mirror in$sources"

if ! command -v debootstrap >/dev/null 2>&1; then
    say "installing debootstrap"
    "$top/tools/install-packages.sh" debootstrap || die "cannot install debootstrap"
fi

[ -z "$(mounts_under)" ] || die "something is still mounted under $root"
say "making a fresh Debian 12 in $root from $mirror"
rm -rf "$root"
mkdir -p "$root"
begin=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.debootstrap.log" 2>&1 ||
    { tail -20 "$root.debootstrap.log" >&2; die "debootstrap failed (see $root.debootstrap.log)"; }
say "debootstrap took $(($(date +%s) - begin)) s"

# The same sources inside, and nothing else.
rm -f "$root/etc/apt/sources.list" "$root"/etc/apt/sources.list.d/*
for f in $sources; do
    cp "$f" "$root${f}"
done
# The fresh root a mount of its own, private, so that nothing mounted or
# unmounted under it reaches this machine's own mounts.
mount --bind "$root" "$root" && mount --make-private "$root" || die "cannot bind $root"
mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys"
mount --bind /dev "$root/dev" && mount --make-private "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null

inside() {   # command: run as root inside, with a login's plain environment
    chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        /bin/sh -c "$1"
}
say "installing git and ca-certificates inside"
inside 'apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y git ca-certificates' \
    > "$root.apt.log" 2>&1 || { tail -20 "$root.apt.log" >&2; die "installing git failed"; }

# The committed main, cloned inside as a new reader would have it.
git clone -q --branch main --single-branch "$top" "$root/root/pcba" || die "cannot clone $top"
say "cloned main at $(git -C "$root/root/pcba" log -1 --format='%h %s' | cut -c1-72)"

# What the runs may not leave behind: files of /tmp, /var/tmp and /root
# outside the checkout.
listing() {
    inside 'find /tmp /var/tmp /root -path /root/pcba -prune -o -print | LC_ALL=C sort'
}
listing > "$root.before"

: > "$log"
timed() {   # name command: runs it inside on the cores, output to the log and here
    name=$1
    say "running $name (inside, taskset -c $cores)"
    t0=$(date +%s)
    # The status of the command, not of tee.
    { inside "cd /root/pcba && taskset -c $cores $2; echo \$? > /tmp/.fresh-status" 2>&1; } | tee -a "$log"
    took=$(($(date +%s) - t0))
    rc=$(cat "$root/tmp/.fresh-status" 2>/dev/null || echo 255)
    rm -f "$root/tmp/.fresh-status"
    say "$name: exit status $rc after $((took / 60)) min $((took % 60)) s"
    eval "rc_$3=\$rc took_$3=\$took"
}
timed ./board/run ./board/run run
timed ./tools/test.sh ./tools/test.sh test

listing > "$root.after"
leftovers=$(LC_ALL=C comm -13 "$root.before" "$root.after")

echo
say "summary (the test command's own table above; output in $log)"
failed=0
[ "$rc_run" = 0 ] || { say "FAIL: ./board/run exited $rc_run"; failed=1; }
say "./board/run: $((took_run / 60)) min $((took_run % 60)) s"
closing=$(grep '^stages: ' "$log" | tail -1)
sed -n '/^test.sh: every stage/,/^stages: /p' "$log" | sed 's/^/fresh-check:   /'
case $closing in
    "stages: "*" passed, 0 failed") ;;
    *) say "FAIL: not every stage passed (${closing:-no closing line})"; failed=1 ;;
esac
[ "$rc_test" = 0 ] || { say "FAIL: ./tools/test.sh exited $rc_test"; failed=1; }
say "./tools/test.sh: $((took_test / 60)) min $((took_test % 60)) s"
if [ -n "$leftovers" ]; then
    say "FAIL: left outside the checkout:"
    echo "$leftovers" | sed 's/^/fresh-check:   /'
    failed=1
fi
if [ $failed = 0 ]; then
    say "passed"
else
    say "FAILED"
fi
exit $failed
