// scenario_driver: the operator of the emulated board. Runs inside the guest
// as the parent of the program under test:
//   - makes the board's input devices through uinput (input.cpp),
//   - stands in for the sysfs files this kernel lacks (standin.cpp),
//   - gives the program its serial console /dev/ttyFIQ0 (console.cpp),
//   - does the steps that come before the program starts (prestart.cpp),
//     then plays the others (scenario.cpp reads them, steps.cpp plays them:
//     taps, strokes, keys, snapshots of the screen, snapshot.cpp),
//   - and reports the program's exit status.
// Static, built on the host with g++ -static; the host may run it too, to
// check a scenario ("check") or to make the test sound ("tone").
//
// Owns: the program's process and its status, the output directory.
#include "driver.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

const char *out_dir = "/out";
bool ended = false;            // the program has ended
pid_t program_pid = -1;
int program_status = -1;       // wait status once it ended

}  // namespace

void say(const char *fmt, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    fprintf(stderr, "board: %s\n", line);
}

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

const char *output_dir()
{
    return out_dir;
}

bool program_ended()
{
    return ended;
}

void check_program()
{
    if (ended || program_pid < 0)
        return;
    int status;
    if (waitpid(program_pid, &status, WNOHANG) == program_pid) {
        program_status = status;
        ended = true;
    }
}

namespace {

// Writes exit_status: the program's status, or why it was stopped (note)
// when it did not end by itself.
void report_status(const char *note)
{
    char text[256];
    if (!ended)
        snprintf(text, sizeof text, "none: %s; stopped\n", note);
    else if (WIFEXITED(program_status))
        // The status byte as the program's int: main's -1 arrives as 255.
        snprintf(text, sizeof text, "%d\n", static_cast<signed char>(WEXITSTATUS(program_status)));
    else if (WIFSIGNALED(program_status))
        snprintf(text, sizeof text, "signal %d (%s)\n", WTERMSIG(program_status), strsignal(WTERMSIG(program_status)));
    else
        snprintf(text, sizeof text, "unknown wait status %#x\n", program_status);
    write_out("exit_status", text);
    size_t n = strlen(text);
    if (n)
        text[n - 1] = 0;
    say("program exit status: %s", text);
}

int run(const char *scenario, const char *defaults, char **program)
{
    if (defaults && access(defaults, R_OK) == 0 && !load_steps(defaults))
        return 2;
    int first_scenario_step = step_total();
    if (!load_steps(scenario))
        return 2;
    mkdir(out_dir, 0755);
    if (!start_board())
        return 2;

    say("starting %s", program[0]);
    program_pid = fork();
    if (program_pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        if (chdir("/") != 0)
            _exit(127);
        execv(program[0], program);
        fprintf(stderr, "board: cannot run %s: %s\n", program[0], strerror(errno));
        _exit(127);
    }
    if (program_pid < 0) {
        say("cannot start %s: %s", program[0], strerror(errno));
        return 2;
    }

    // The steps played, numbered without those done before the start.
    int total = 0;
    for (int i = first_scenario_step; i < step_total(); i++)
        total += !step_before_start(step_at(i));

    // Why the program is stopped if it does not end by itself.
    char note[160];
    snprintf(note, sizeof note, "still running");

    // The operator starts once the program reads its input devices.
    // That wait leaves the scenario's own wait-for searching from the start.
    constexpr int START_SECONDS = 120;
    bool go = wait_for_text("E:start input thread!", START_SECONDS);
    bool started = go;
    console_search_from_start();
    if (go) {
        say("the program reads its input; playing the scenario");
    } else if (ended) {
        say("the program ended without starting its input thread; the scenario is not played");
    } else {
        say("the program did not start its input thread within %d s; stopping it", START_SECONDS);
        snprintf(note, sizeof note, "did not start its input thread within %d s", START_SECONDS);
    }
    int played = 0;
    int stop_line = 0;        // the line of the step that could not be played to its end
    for (int i = first_scenario_step; go && i < step_total(); i++) {
        const Step &st = step_at(i);
        if (step_before_start(st))
            continue;
        char what[256];
        step_describe(st, what, sizeof what);
        say("step %d/%d (line %d): %s", ++played, total, st.line, what);
        go = st.def->play(st);
        if (!go)
            stop_line = st.line;
    }
    if (ended) {
        // (Without its input thread, that was said above.)
        if (started && stop_line && played < total)
            say("the program ended at line %d; the %d later step%s not played", stop_line, total - played,
                total - played == 1 ? " was" : "s were");
        else if (started)
            say("the program ended");
    } else if (stop_line) {
        // A wait-for that did not come: nothing more will be played.
        say("the scenario stopped at line %d; stopping the program", stop_line);
        snprintf(note, sizeof note, "still running when the scenario stopped at line %d", stop_line);
    } else if (started) {
        double exit_timeout = exit_timeout_seconds();
        say("scenario done; waiting up to %g s for the program to end", exit_timeout);
        long long done = now_ms();
        long long until = done + static_cast<long long>(exit_timeout * 1000);
        while (!ended && now_ms() < until) {
            console_pump(20);
            check_program();
        }
        // How long the end took (after an end step: from the key's release).
        if (ended)
            say("the program ended %.2f s after the scenario's last step", (now_ms() - done) / 1000.0);
        else
            snprintf(note, sizeof note, "still running %g s after the scenario's last step", exit_timeout);
    }
    // Without an end step: what the program left on the screen, before it
    // is stopped.
    if (!end_screen_taken())
        snapshot("screen");
    bool stopped = false;
    if (!ended) {
        kill(program_pid, SIGKILL);
        waitpid(program_pid, &program_status, 0);
        stopped = true;
    }
    // The console's last words, then make sure they left the port.
    while (console_pump(100)) {
    }
    console_drain();
    if (stopped)
        ended = false;
    report_status(note);
    return 0;
}

int usage()
{
    fprintf(stderr,
            "usage: scenario_driver run [--out DIR] [--defaults FILE] [--display WxH] SCENARIO -- PROGRAM [ARG...]\n"
            "       scenario_driver check [--display WxH] SCENARIO...\n"
            "       scenario_driver tone FILE SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    if (strcmp(argv[1], "check") == 0) {
        int i = 2;
        if (i + 1 < argc && strcmp(argv[i], "--display") == 0) {
            if (!set_display(argv[i + 1])) {
                fprintf(stderr, "--display %s: not WIDTHxHEIGHT, %d to %d by %d to %d\n", argv[i + 1],
                        DISPLAY_MIN_W, DISPLAY_MAX, DISPLAY_MIN_H, DISPLAY_MAX);
                return 2;
            }
            i += 2;
        }
        bool ok = i < argc;
        for (; i < argc; i++)
            ok = load_steps(argv[i]) && ok;
        return ok ? 0 : 1;
    }
    if (strcmp(argv[1], "tone") == 0) {
        double s;
        if (argc != 4 || !parse_seconds(argv[3], &s))
            return usage();
        return sound_tone(argv[2], s) ? 0 : 1;
    }
    if (strcmp(argv[1], "run") != 0)
        return usage();
    const char *defaults = nullptr;
    const char *scenario = nullptr;
    int i = 2;
    for (; i < argc; i++) {
        if (strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            out_dir = argv[++i];
        else if (strcmp(argv[i], "--defaults") == 0 && i + 1 < argc)
            defaults = argv[++i];
        else if (strcmp(argv[i], "--display") == 0 && i + 1 < argc) {
            if (!set_display(argv[++i]))
                return usage();
        }
        else if (strcmp(argv[i], "--") == 0)
            break;
        else if (!scenario)
            scenario = argv[i];
        else
            return usage();
    }
    if (!scenario || i + 1 >= argc)
        return usage();
    signal(SIGPIPE, SIG_IGN);
    return run(scenario, defaults, argv + i + 1);
}
