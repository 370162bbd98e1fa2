#!/bin/sh
# Installs those of the named Debian packages that are missing, after
# refreshing the package lists; says nothing when all are installed.
# When it installs, it says which packages are missing and what it is doing,
# and shows apt's own progress: on a fresh machine that takes a minute or
# more. All of that goes to standard error, so that it shows even where a
# caller keeps standard output quiet (board/run does).
# usage: install-packages.sh PACKAGE...
set -e
missing=""
count=0
for p in "$@"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing="$missing $p"
    count=$((count + 1))
  fi
done
[ -n "$missing" ] || exit 0
exec 1>&2
say() { echo "install-packages: $*"; }
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
say "$count of the packages needed are missing:$missing"
say "updating the package lists (apt-get update)"
$sudo apt-get update
say "installing the missing packages and what they depend on (apt-get install)"
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
say "installed:$missing"
