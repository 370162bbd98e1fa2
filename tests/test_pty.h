// test_pty: a pseudo-terminal that a test owns, held as a program in
// exclusive use holds a serial port.
//
// Pseudo-terminals are numbered for the whole machine, and a number is given
// out again as soon as its pair is closed. A program elsewhere that still
// opens a closed pair by its name (/dev/pts/N), as pcba-station retries a
// port that went away every second, opens the next pair to get that number
// and puts its own settings on it (raw, VMIN 1, no flow control) and reads
// what was meant for the test. Such a program locks the port (flock) before
// it changes anything, and lets go of a port another program has locked: the
// test's pair is locked before the test sets anything on it.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

struct TestPty {
    int master = -1;
    int slave = -1;      // the test's own descriptor of the slave, locked
    std::string name;    // the slave's name (/dev/pts/N)
};

// Opens a pair whose slave is open and locked by the test, both ends
// close-on-exec. A program that opened the slave in the instant between its
// unlocking and the test's lock keeps it: that pair is left to it and another
// is made (a few times at most). Returns 0, or -1 with both ends closed.
inline int test_pty_open(TestPty *pty)
{
    std::vector<int> taken;   // pairs another program holds, closed at the end
    int rc = -1;
    for (int attempt = 0; attempt < 5 && rc != 0; attempt++) {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master < 0)
            break;
        if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0) {
            close(master);
            break;
        }
        int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            close(master);
            break;
        }
        if (flock(slave, LOCK_EX | LOCK_NB) != 0) {
            // Kept open until a free pair is found, so that its number is
            // not handed out again meanwhile.
            taken.push_back(slave);
            taken.push_back(master);
            continue;
        }
        pty->master = master;
        pty->slave = slave;
        pty->name = name;
        rc = 0;
    }
    for (int fd : taken)
        close(fd);
    return rc;
}
