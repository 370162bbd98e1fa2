// station_lines: pseudo-terminal pairs and conserver for the station's
// tests and measure.
#include "tests/tools/station_lines.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

int pty_pair_open(PtyPair *pair)
{
    pair->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (pair->master < 0 || grantpt(pair->master) != 0 || unlockpt(pair->master) != 0 ||
        ptsname_r(pair->master, name, sizeof(name)) != 0)
        return -1;
    pair->name = name;
    pair->holder = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio;
    if (pair->holder >= 0 && tcgetattr(pair->holder, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(pair->holder, TCSANOW, &tio);
    }
    return 0;
}

int free_tcp_port()
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    int port = -1;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

pid_t conserver_spawn(const std::string &dir, int port, const std::vector<std::string> &consoles)
{
    std::string script = PCBA_SOURCE_DIR "/tests/tools/conserver_start.sh", log = dir + "/conserver.log",
                port_text = std::to_string(port);
    std::vector<char *> argv = {const_cast<char *>(script.c_str()), const_cast<char *>(dir.c_str()),
                                const_cast<char *>(port_text.c_str())};
    for (const std::string &c : consoles)
        argv.push_back(const_cast<char *>(c.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        execv(script.c_str(), argv.data());
        _exit(127);
    }
    // Set on both sides: the caller may signal the group before the child
    // has run.
    if (pid > 0)
        setpgid(pid, pid);
    return pid;
}
