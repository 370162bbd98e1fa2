#!/bin/sh
# Runs Debian's conserver in the foreground for a test, in front of the
# given devices: one console of each NAME on DEVICE at 115,200 baud, 8N1,
# no flow control, read-write for every user from 127.0.0.1 without a
# password, root its administrator (console -z bringup), no TLS; the master listens on 127.0.0.1:PORT. Its
# configuration, password file and pid file are under DIR: conserver writes
# its pid file under /run/conserver even in the foreground, so it runs in a
# mount namespace of its own with DIR/run bound on /run, and the system's
# conserver (if any) is never touched. What it logs goes to standard output.
# A console client reaches NAME with
#   console -n -E -M 127.0.0.1 -p PORT -s NAME
# usage: conserver_start.sh DIR PORT NAME=DEVICE...
set -eu
if ! command -v conserver > /dev/null; then
    echo "conserver_start.sh: conserver is not installed (Debian's conserver-server; tools/setup.sh installs it)" >&2
    exit 127
fi
dir=$1
port=$2
shift 2
mkdir -p "$dir/run/conserver"
: > "$dir/conserver.passwd"
{
    echo 'config * { sslrequired no; }'
    echo 'default * { type device; baud 115200; parity none; options !ixon,!ixoff; rw *; master 127.0.0.1; }'
    for console in "$@"; do
        echo "console ${console%%=*} { device ${console#*=}; }"
    done
    echo 'access * { trusted 127.0.0.1; admin root; }'
} > "$dir/conserver.cf"
# The inner shell expands its own arguments.
# shellcheck disable=SC2016
exec unshare -m sh -c 'mount --bind "$1/run" /run && exec conserver -C "$1/conserver.cf" -P "$1/conserver.passwd" -p "$2" -M 127.0.0.1' \
    sh "$dir" "$port"
