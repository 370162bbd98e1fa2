// pcba-station-measure: the station's cost on a full fixture. Sixteen
// pseudo-terminal pairs carry the board suite's logs, run after run, at the
// full pace of a 115,200-baud line for a minute; the station watches them
// all. Prints the station's CPU time over the minute, and the delay from
// each run's end line (its last byte written to the line) to the run's line
// in results.jsonl, and how many runs came out with their own verdict.
// With --conserver the lines go through Debian's conserver (tests/tools/
// conserver_start.sh), each position read by a spying console client that
// the station runs (--exec); the CPU time of conserver and the clients is
// given beside the station's.
//   pcba-station-measure [--seconds N] [--ports N] [--station PATH] [--logs DIR] [--conserver]
// Defaults: 60 s, 16 ports, the build's pcba-station, the source tree's
// tests/tools/logs.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <dirent.h>
#include <string>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "tests/tool_run.h"
#include "tests/tools/station_lines.h"

namespace {

constexpr double line_bytes_per_second = 11520.0;   // 115,200 baud, 10 bits a byte

struct Port {
    int master = -1;
    int holder = -1;
    std::string slave;
    std::string source;             // the station's name for it: the slave, or the client's command
    std::vector<std::string> verdicts; // each run's own verdict, in order
    size_t right = 0;               // results lines with the run's verdict
    std::string stream;             // what the board sends, run after run
    std::vector<size_t> run_ends;   // offsets just past each end line's LF
    size_t sent = 0;
    size_t ends_sent = 0;
    std::vector<double> end_times;  // when each end line was written
    std::vector<double> json_times; // when each results line appeared
};

// The CPU time of a process so far, in seconds (user and system).
double cpu_seconds(pid_t pid)
{
    std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Fields after the name: state is field 3; utime and stime 14 and 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size()) {
        size_t end = stat.find(' ', at);
        if (end == std::string::npos)
            end = stat.size();
        fields.push_back(stat.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 13)
        return -1;
    double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (strtod(fields[11].c_str(), nullptr) + strtod(fields[12].c_str(), nullptr)) / ticks;
}

// conserver's processes (those of its process group) and the station's
// children (the console clients).
std::vector<pid_t> helper_processes(pid_t conserver_group, pid_t station)
{
    std::vector<pid_t> pids;
    DIR *d = opendir("/proc");
    if (!d)
        return pids;
    while (dirent *e = readdir(d)) {
        pid_t pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After the name: state, ppid, pgrp.
        int ppid = 0, pgrp = 0;
        char state = 0;
        if (sscanf(stat.c_str() + close + 2, "%c %d %d", &state, &ppid, &pgrp) == 3 &&
            (pgrp == conserver_group || ppid == station))
            pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

} // namespace

int main(int argc, char **argv)
{
    double seconds = 60;
    int port_count = 16;
    std::string station = tool_path("pcba-station");
    std::string logs = PCBA_SOURCE_DIR "/tests/tools/logs";
    bool conserver = false;
    for (int i = 1; i < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--conserver") {
            conserver = true;
            i--;
        } else if (i + 1 >= argc) {
            fprintf(stderr, "pcba-station-measure: %s needs a value\n", argv[i]);
            return 2;
        } else if (a == "--seconds")
            seconds = strtod(argv[i + 1], nullptr);
        else if (a == "--ports")
            port_count = atoi(argv[i + 1]);
        else if (a == "--station")
            station = argv[i + 1];
        else if (a == "--logs")
            logs = argv[i + 1];
        else {
            fprintf(stderr, "usage: pcba-station-measure [--seconds N] [--ports N] [--station PATH] [--logs DIR] "
                            "[--conserver]\n");
            return 2;
        }
    }
    // Runs that end with their end line, in a different order on each port.
    const char *names[] = {"auto_keys", "rtc_fails", "items_fail", "startup_touch", "parse_failure", "no_case"};
    const char *verdicts[] = {"passed", "failed", "failed", "passed", "failed", "failed"};
    std::vector<std::string> runs;
    for (const char *n : names) {
        std::string log = file_text(logs + "/" + n + ".log");
        if (log.empty()) {
            fprintf(stderr, "pcba-station-measure: no %s/%s.log\n", logs.c_str(), n);
            return 1;
        }
        runs.push_back(log);
    }
    char dir_template[] = "/tmp/pcba-station-measure.XXXXXX";
    if (!mkdtemp(dir_template)) {
        perror("mkdtemp");
        return 1;
    }
    std::string dir = dir_template;
    signal(SIGPIPE, SIG_IGN);

    std::vector<Port> ports(static_cast<size_t>(port_count));
    size_t need = static_cast<size_t>(seconds * line_bytes_per_second) + 65536;
    for (size_t p = 0; p < ports.size(); p++) {
        Port &port = ports[p];
        PtyPair pair;
        if (pty_pair_open(&pair) != 0) {
            perror("posix_openpt");
            return 1;
        }
        port.master = pair.master;
        port.holder = pair.holder;
        port.slave = pair.name;
        for (size_t k = p; port.stream.size() < need; k++) {
            port.stream += runs[k % runs.size()];
            port.run_ends.push_back(port.stream.size());
            port.verdicts.push_back(verdicts[k % runs.size()]);
        }
        port.source = port.slave;
    }

    // conserver in front of the lines, in a process group of its own, and
    // the station's --exec options: console NAME is position NAME.
    pid_t conserver_pid = -1;
    int conserver_port = -1;
    std::vector<std::string> execs;
    if (conserver) {
        conserver_port = free_tcp_port();
        std::string port_text = std::to_string(conserver_port);
        std::vector<std::string> consoles;
        for (size_t p = 0; p < ports.size(); p++) {
            std::string name = "pos" + std::to_string(p + 1);
            consoles.push_back(name + "=" + ports[p].slave);
            ports[p].source = "console -n -E -M 127.0.0.1 -p " + port_text + " -s " + name;
            execs.push_back(name + "=" + ports[p].source);
        }
        conserver_pid = conserver_spawn(dir, conserver_port, consoles);
        if (conserver_pid < 0) {
            perror("fork");
            return 1;
        }
        // Its consoles listed: it is up.
        double until = now_seconds() + 10;
        std::string list = "console -n -E -M 127.0.0.1 -p " + port_text + " -i 2>/dev/null | grep -c '^pos'";
        while (atoi(tool_run(list, dir).out.c_str()) < static_cast<int>(ports.size())) {
            if (now_seconds() > until) {
                fprintf(stderr, "pcba-station-measure: conserver did not start:\n%s",
                            file_text(dir + "/conserver.log").c_str());
                kill(-conserver_pid, SIGKILL);
                return 1;
            }
            usleep(50000);
        }
    }

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        perror("pipe");
        return 1;
    }
    // The station is given the pairs' own names (/dev/pts/N). One that
    // outlived the measure (killed by a time-out) would go on retrying those
    // names and take, and set raw, whatever pairs get the numbers next on
    // the machine: it ends with the measure, however the measure ends.
    pid_t measure = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != measure)
            _exit(127);
        dup2(out[1], STDOUT_FILENO);
        std::vector<char *> args = {const_cast<char *>(station.c_str()), const_cast<char *>("--out"),
                                    const_cast<char *>(dir.c_str()), const_cast<char *>("--quiet"),
                                    const_cast<char *>("30")};
        if (conserver) {
            for (std::string &e : execs) {
                args.push_back(const_cast<char *>("--exec"));
                args.push_back(const_cast<char *>(e.c_str()));
            }
        } else {
            for (Port &port : ports)
                args.push_back(const_cast<char *>(port.slave.c_str()));
        }
        args.push_back(nullptr);
        execv(station.c_str(), args.data());
        _exit(127);
    }
    close(out[1]);
    // The event lines: wait for every port's "open", then drain them as
    // they come so that the station never blocks on its output.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string events;
    auto drain = [&]() {
        char buf[65536];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof(buf))) > 0)
            events.append(buf, static_cast<size_t>(n));
    };
    double until = now_seconds() + 10;
    for (;;) {
        drain();
        size_t open = 0;
        if (conserver) {
            // Every client spying on its console.
            std::string who = "console -n -E -M 127.0.0.1 -p " + std::to_string(conserver_port) +
                              " -w 2>/dev/null | grep -c ' spy '";
            open = static_cast<size_t>(atoi(tool_run(who, dir).out.c_str()));
        } else {
            for (size_t at = events.find(" open\n"); at != std::string::npos; at = events.find(" open\n", at + 1))
                open++;
        }
        if (open >= ports.size())
            break;
        if (now_seconds() > until) {
            fprintf(stderr, "pcba-station-measure: the station opened %zu of %zu ports:\n%s", open, ports.size(),
                    events.c_str());
            kill(pid, SIGKILL);
            return 1;
        }
        usleep(10000);
    }

    std::string results = dir + "/results.jsonl";
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(watch, dir.c_str(), IN_MODIFY);
    int results_fd = open(results.c_str(), O_RDONLY | O_CLOEXEC);
    std::string pending;
    auto read_results = [&](double at) {
        char ev[4096];
        while (read(watch, ev, sizeof(ev)) > 0) {
        }
        char buf[65536];
        ssize_t n;
        while ((n = read(results_fd, buf, sizeof(buf))) > 0)
            pending.append(buf, static_cast<size_t>(n));
        for (size_t lf = pending.find('\n'); lf != std::string::npos; lf = pending.find('\n')) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            for (Port &port : ports) {
                if (line.compare(0, port.source.size() + 10, "{\"port\":\"" + port.source + "\"") != 0)
                    continue;
                size_t k = port.json_times.size();
                if (k < port.verdicts.size() &&
                    line.find("\"verdict\":\"" + port.verdicts[k] + "\"") != std::string::npos)
                    port.right++;
                port.json_times.push_back(at);
            }
        }
    };

    // conserver's processes and the clients: their CPU time beside the
    // station's.
    std::vector<pid_t> helpers;
    if (conserver)
        helpers = helper_processes(conserver_pid, pid);
    auto helpers_cpu = [&helpers]() {
        double sum = 0;
        for (pid_t h : helpers)
            sum += std::max(0.0, cpu_seconds(h));
        return sum;
    };
    double helpers_before = helpers_cpu();
    double cpu_before = cpu_seconds(pid);
    double start = now_seconds();
    double end = start + seconds;
    size_t total_sent = 0;
    for (double t = start; t < end; t = now_seconds()) {
        size_t due = static_cast<size_t>((t - start) * line_bytes_per_second);
        for (Port &port : ports) {
            size_t want = std::min(due, port.stream.size());
            while (port.sent < want) {
                ssize_t n = write(port.master, port.stream.data() + port.sent, want - port.sent);
                if (n <= 0)
                    break;
                port.sent += static_cast<size_t>(n);
                total_sent += static_cast<size_t>(n);
            }
            double written = now_seconds();
            while (port.ends_sent < port.run_ends.size() && port.run_ends[port.ends_sent] <= port.sent) {
                port.end_times.push_back(written);
                port.ends_sent++;
            }
        }
        pollfd p[2] = {{watch, POLLIN, 0}, {out[0], POLLIN, 0}};
        if (poll(p, 2, 2) > 0) {
            double at = now_seconds();
            if (p[0].revents)
                read_results(at);
            if (p[1].revents)
                drain();
        }
    }
    double wall = now_seconds() - start;
    // The last end lines' results lines.
    double settle = now_seconds() + 2;
    while (now_seconds() < settle) {
        pollfd p = {watch, POLLIN, 0};
        if (poll(&p, 1, 50) > 0)
            read_results(now_seconds());
        drain();
    }
    double cpu = cpu_seconds(pid) - cpu_before;
    double helpers_spent = helpers_cpu() - helpers_before;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    if (conserver_pid > 0) {
        kill(-conserver_pid, SIGTERM);
        waitpid(conserver_pid, nullptr, 0);
    }

    std::vector<double> delays;
    size_t missing = 0, right = 0;
    for (Port &port : ports) {
        right += port.right;
        for (size_t k = 0; k < port.end_times.size(); k++) {
            if (k < port.json_times.size())
                delays.push_back((port.json_times[k] - port.end_times[k]) * 1000.0);
            else
                missing++;
        }
    }
    printf("ports:                  %zu at %.0f bytes/s each (115,200 baud, the line always busy)\n", ports.size(),
           line_bytes_per_second);
    printf("load:                   %.1f s, %zu bytes sent, %zu runs ended\n", wall, total_sent, delays.size() + missing);
    if (conserver)
        printf("through:                conserver, one spying console client per port (%zu processes)\n",
               helpers.size());
    printf("station CPU time:       %.2f s (%.2f %% of one core)\n", cpu, cpu / wall * 100.0);
    if (conserver)
        printf("conserver and clients:  %.2f s (%.2f %% of one core)\n", helpers_spent, helpers_spent / wall * 100.0);
    printf("runs right:             %zu of %zu (the run's own verdict)\n", right, delays.size() + missing);
    printf("end line to JSON line:  median %.2f ms, 99th percentile %.2f ms, max %.2f ms over %zu runs\n",
           percentile(delays, 0.5), percentile(delays, 0.99), percentile(delays, 1.0), delays.size());
    if (missing)
        printf("runs without a results line: %zu\n", missing);
    if (system(("rm -rf '" + dir + "'").c_str()) != 0)
        fprintf(stderr, "pcba-station-measure: could not remove %s\n", dir.c_str());
    return missing || right != delays.size() ? 1 : 0;
}
