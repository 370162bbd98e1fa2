// station_lines: the serial lines that pcba-station's tests and its measure
// (bench/station_measure.cpp) feed: pseudo-terminal pairs standing in for
// the boards' USB-serial adapters, and Debian's conserver in front of them
// (tests/tools/conserver_start.sh) on a TCP port of the loopback.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A pair in raw mode, both ends close-on-exec: the master is the board's
// end; the holder, a descriptor of the slave, keeps the line's settings
// while the station opens and closes it.
struct PtyPair {
    int master = -1;
    int holder = -1;
    std::string name;   // the slave's name (/dev/pts/N)
};

// Opens a pair into pair. Returns 0 (the holder may still be -1 where the
// slave would not open), or -1 when no pair was made; what was opened is in
// pair either way, for the caller to close.
int pty_pair_open(PtyPair *pair);

// A TCP port on 127.0.0.1 that nothing listens on just now, or -1.
int free_tcp_port();

// Starts conserver_start.sh in front of the consoles ("NAME=DEVICE"),
// listening on port, its files under dir and what it logs in
// dir/conserver.log: in a process group of its own (the group's pid is the
// one returned), killed when the calling thread ends. Returns the pid, or
// -1 when it could not be started.
pid_t conserver_spawn(const std::string &dir, int port, const std::vector<std::string> &consoles);
