// scenario_driver: the operator of the emulated board. Runs inside the guest
// as the parent of the program under test:
//   - makes the board's input devices through uinput (input.cpp),
//   - stands in for the sysfs files this kernel lacks (standin.cpp),
//   - gives the program its serial console /dev/ttyFIQ0 (console.cpp),
//   - plays the scenario (scenario.cpp: taps, strokes, keys, snapshots of
//     the screen, snapshot.cpp),
//   - and reports the program's exit status.
// Static, built on the host with g++ -static; the host may run it too, to
// check a scenario ("check") or to make the test sound ("tone").
//
// Owns: the program's process and its status, the playing of the steps.
#include "driver.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

const char *out_dir = "/out";
bool program_ended = false;

namespace {

pid_t program_pid = -1;
int program_status = -1;       // wait status once it ended
// Set once "screen" has been taken at the end of the run.
bool screen_taken = false;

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

void check_program()
{
    if (program_ended || program_pid < 0)
        return;
    int status;
    if (waitpid(program_pid, &status, WNOHANG) == program_pid) {
        program_status = status;
        program_ended = true;
    }
}


namespace {

void describe(const Step &st, char *out, size_t size)
{
    int n = snprintf(out, size, "%s", step_word(st.kind));
    if (st.kind == STEP_WAIT_ROW) {
        snprintf(out + n, size - n, " %d-%d %s%d %d %d", st.value[0], st.value[1], st.value[5] ? "not " : "",
                 st.value[2], st.value[3], st.value[4]);
        return;
    }
    for (int i = 0; i < st.count && n > 0 && static_cast<size_t>(n) < size; i++)
        n += snprintf(out + n, size - n, " %d", st.value[i]);
    if (st.kind == STEP_WAIT || st.kind == STEP_HOLD || st.kind == STEP_TIMEOUT || st.kind == STEP_EXIT_TIMEOUT ||
        st.kind == STEP_MIC)
        n += snprintf(out + n, size - n, " %g", st.seconds);
    if (st.path[0] && n > 0 && static_cast<size_t>(n) < size)
        n += snprintf(out + n, size - n, " %s", st.path);
    if (st.text[0] && n > 0 && static_cast<size_t>(n) < size)
        n += snprintf(out + n, size - n, " %s", st.text);
    if ((st.kind == STEP_FAULT || st.kind == STEP_BOOT_FAULT) && n > 0 && static_cast<size_t>(n) < size)
        snprintf(out + n, size - n, " %s%s%s", fault_mode_word(static_cast<FaultMode>(st.value[0])),
                 st.word[0] ? " " : "", st.word);
}

double wait_for_seconds = 60;

// Runs a command through the ramdisk's shell, its output on the kernel's
// console, while the program's console keeps flowing. Waits at most 60 s.
bool run_command(const char *cmd)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(2, 1);
        execl("/bin/sh", "sh", "-c", cmd, static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return !program_ended;
    long long until = now_ms() + 60000;
    int status = 0;
    bool killed = false;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (now_ms() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            say("shell command still running after 60 s; stopped");
            killed = true;
            break;
        }
        console_pump(20);
    }
    if (!killed && WIFEXITED(status) && WEXITSTATUS(status) != 0)
        say("shell command ended with status %d", WEXITSTATUS(status));
    else if (!killed && WIFSIGNALED(status))
        say("shell command killed by signal %d", WTERMSIG(status));
    check_program();
    return !program_ended;
}
double exit_timeout_seconds = 20;

// Waits (up to the wait-for time-out) until a record of the stand-ins holds
// the step's text; false, saying what it held, when it does not.
bool check_record(const Step &st)
{
    long long until = now_ms() + static_cast<long long>(wait_for_seconds * 1000);
    char text[TEXT_MAX];
    for (;;) {
        bool read = record_read(st.path, text, sizeof text);
        if (read && strcmp(text, st.text) == 0) {
            say("check %s: %s", st.path, text);
            return true;
        }
        if (now_ms() >= until || !pass_time(50)) {
            if (read)
                say("line %d: /proc/board/%s holds \"%s\", not \"%s\"", st.line, st.path, text, st.text);
            else
                say("line %d: no record /proc/board/%s", st.line, st.path);
            return false;
        }
    }
}

// Waits (up to the wait-for time-out) until the page on show has a pixel of
// the step's colour in its rows (wait-row) or at its place (wait-pixel): the
// program logs a verdict before it draws the line, the input thread draws a
// touch after the panel sent it, and the display's presents come later
// still. False, saying so, when it does not come.
bool wait_screen(const Step &st)
{
    const int *v = st.value;
    bool rows = st.kind == STEP_WAIT_ROW;
    bool absent = rows && v[5];
    char what[96];
    if (rows)
        snprintf(what, sizeof what, "rows %d-%d %s %d %d %d", v[0], v[1], absent ? "show no" : "show", v[2], v[3], v[4]);
    else
        snprintf(what, sizeof what, "pixel %d,%d shows %d %d %d", v[0], v[1], v[2], v[3], v[4]);
    long long until = now_ms() + static_cast<long long>(wait_for_seconds * 1000);
    for (;;) {
        int n = rows ? screen_rows_count(v[0], v[1], v[2], v[3], v[4]) : screen_pixel_is(v[0], v[1], v[2], v[3], v[4]);
        if (n >= 0 && (absent ? n == 0 : n > 0)) {
            say("%s", what);
            return true;
        }
        if (now_ms() >= until || !pass_time(SETTLE_LOOK_MS)) {
            say("line %d: %s: not %s", st.line, what, program_ended ? "before the program ended" : "in time");
            return false;
        }
    }
}

// Waits (up to the wait-for time-out) until the overlay layer shows a frame
// of the step's camera, or is off: a preview starts after its console line
// and shows its first frame later still. False, saying so, when it does not.
bool wait_overlay(const Step &st)
{
    int want = st.value[0];
    char what[16];
    snprintf(what, sizeof what, want < 0 ? "off" : "camera %d", want);
    long long until = now_ms() + static_cast<long long>(wait_for_seconds * 1000);
    for (;;) {
        if (overlay_camera() == want) {
            say("overlay: %s", what);
            return true;
        }
        // Each look makes the stand-in copy out the frame on show: every
        // 100 ms is enough for a preview of 30 frames a second.
        if (now_ms() >= until || !pass_time(100)) {
            say("line %d: the overlay did not show %s%s", st.line, what,
                program_ended ? " before the program ended" : " in time");
            return false;
        }
    }
}

// Waits (up to the wait-for time-out) until the page on show has shown the
// same pixels for SETTLE_MS and through SETTLE_LOOKS looks in a row after the
// first, each after the console has flowed for SETTLE_LOOK_MS. False, saying
// so, when the screen keeps changing.
bool wait_settled(const Step &st)
{
    long long until = now_ms() + static_cast<long long>(wait_for_seconds * 1000);
    int still = 0;
    long long still_since = 0;   // the look that began the run of same looks
    for (;;) {
        bool same;
        long long at = now_ms();
        if (!screen_look(&same))
            still = 0;
        else if (!same)
            still = 0, still_since = at;
        else
            still++;
        if (still >= SETTLE_LOOKS && at - still_since >= SETTLE_MS)
            return true;
        if (now_ms() >= until || !pass_time(SETTLE_LOOK_MS)) {
            say("line %d: the screen did not settle%s", st.line,
                program_ended ? " before the program ended" : " in time");
            return false;
        }
    }
}

// Plays one step; false when the run cannot go on (the program ended, or
// the console did not show what was waited for).
bool play(const Step &st)
{
    switch (st.kind) {
    case STEP_WAIT:
        return pass_time(static_cast<long long>(st.seconds * 1000));
    case STEP_WAIT_FOR:
        if (!wait_for_text(st.text, wait_for_seconds)) {
            say("line %d: the console did not show \"%s\"%s", st.line, st.text,
                program_ended ? " before the program ended" : " in time");
            return false;
        }
        return true;
    case STEP_WAIT_SEEN:
        if (!wait_seen_text(st.text, wait_for_seconds)) {
            say("line %d: the console did not show \"%s\"%s", st.line, st.text,
                program_ended ? " before the program ended" : " in time");
            return false;
        }
        return true;
    case STEP_TIMEOUT:
        wait_for_seconds = st.seconds;
        return true;
    case STEP_EXIT_TIMEOUT:
        exit_timeout_seconds = st.seconds;
        return true;
    case STEP_TAP:
        touch_frame(st.value[0], st.value[1], true);
        if (!pass_time(60))
            return false;
        touch_lift();
        return pass_time(100);
    case STEP_VKEY: {
        const VirtualKeyDef *k = find_virtual_key(st.value[0]);
        touch_frame(k->x, screen_h + k->below, true);
        if (!pass_time(60))
            return false;
        touch_lift();
        return pass_time(100);
    }
    case STEP_STROKE:
        for (int i = 0; i < st.count; i += 2) {
            touch_frame(st.value[i], st.value[i + 1], i == 0);
            if (!pass_time(40))
                return false;
        }
        touch_lift();
        return pass_time(100);
    case STEP_KEY:
        key_event(st.value[0], 1);
        if (!pass_time(100))
            return false;
        key_event(st.value[0], 0);
        return pass_time(100);
    case STEP_PRESS:
        key_event(st.value[0], 1);
        return pass_time(20);
    case STEP_RELEASE:
        key_event(st.value[0], 0);
        return pass_time(20);
    case STEP_HOLD:
    case STEP_END: {
        long long ms = st.kind == STEP_END ? END_HOLD_MS : static_cast<long long>(st.seconds * 1000);
        key_event(st.value[0], 1);
        if (!pass_time(ms))
            return false;
        // The screen as the operator sees it when the run ends: once the
        // program has exited, the kernel may show another page.
        if (st.kind == STEP_END)
            screen_taken = snapshot("screen");
        key_event(st.value[0], 0);
        return pass_time(20);
    }
    case STEP_WAIT_ROW:
    case STEP_WAIT_PIXEL:
        return wait_screen(st);
    case STEP_WAIT_OVERLAY:
        return wait_overlay(st);
    case STEP_SNAPSHOT_SETTLED:
        if (!wait_settled(st))
            return false;
        snapshot(st.text);
        return !program_ended;
    case STEP_SNAPSHOT:
        // Let the program's last redraw reach the screen first.
        pass_time(50);
        snapshot(st.text);
        return !program_ended;
    case STEP_SET:
        standin_write(st.path, st.text);
        return pass_time(20);
    case STEP_SYSFS:
    case STEP_ABSENT:
    case STEP_MODEM:
    case STEP_BOOT_MODE:
    case STEP_KERNEL_LOG:
    case STEP_PANEL:
    case STEP_BOOT_FAULT:
    case STEP_BOOT_PRESS:
        return true;   // done before the program started
    case STEP_FAULT:
        fault_apply(st.path, st.text, static_cast<FaultMode>(st.value[0]), st.word);
        return pass_time(20);
    case STEP_MODEM_REPLY:
        modem_set_reply(static_cast<ModemReply>(st.value[0]), st.text);
        return pass_time(20);
    case STEP_WATCH:
        watch_start(st.path, st.text);
        return pass_time(20);
    case STEP_GSENSOR:
        gsensor_set(st.value[0], st.value[1], st.value[2]);
        return pass_time(20);
    case STEP_CHECK:
        return check_record(st);
    case STEP_SHELL:
        return run_command(st.text);
    case STEP_DOWN:
    case STEP_MOVE:
        touch_frame(st.value[0], st.value[1], st.kind == STEP_DOWN);
        return pass_time(40);
    case STEP_UP:
        touch_lift();
        return pass_time(100);
    case STEP_UNPLUG_GSENSOR:
        gsensor_unplug();
        return pass_time(100);
    case STEP_UNPLUG_TOUCH:
        touch_unplug();
        return pass_time(100);
    case STEP_MIC:
        sound_voice(st.seconds, st.value[0]);
        return pass_time(20);
    }
    return true;
}

// The boot mode line the boards' kernel logs at boot, for the CPU test's
// dmesg; one line, before the program starts.
void log_boot_mode(const char *mode)
{
    char line[128];
    snprintf(line, sizeof line, "Boot mode: %s\n", mode);
    if (write_file("/dev/kmsg", line))
        say("boot mode: %s", mode);
    else
        say("cannot log the boot mode: %s", strerror(errno));
}

// bytes of driver messages in the kernel's log, in lines of 96 bytes
// at the debug level (kept in the log, not shown on the kernel's console).
// Writes to /dev/kmsg are rate-limited unless printk_devkmsg is "on".
void log_kernel_chatter(int bytes)
{
    constexpr const char *devkmsg = "/proc/sys/kernel/printk_devkmsg";
    char old[32] = "";
    FILE *f = fopen(devkmsg, "re");
    if (f) {
        if (!fgets(old, sizeof old, f))
            old[0] = 0;
        fclose(f);
    }
    old[strcspn(old, "\n")] = 0;
    old[sizeof old - 2] = 0;
    // The kernel takes the word only with its line feed.
    if (!write_file(devkmsg, "on\n"))
        say("cannot switch %s on: %s", devkmsg, strerror(errno));
    int fd = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
    int written = 0;
    for (int n = 0; fd >= 0 && written < bytes; n++) {
        // "<7>" is the level, not part of the message.
        char line[128];
        int len = snprintf(line, sizeof line, "<7>board_chatter: unit %06d probed, %-60s\n", n, "state ok");
        if (write(fd, line, len) != len)
            break;
        written += len - 3;
    }
    if (fd >= 0)
        close(fd);
    if (old[0]) {
        strcat(old, "\n");
        write_file(devkmsg, old);
    }
    say("kernel log: %d bytes of driver messages after the boot mode line", written);
}

// A device node goes; a driver's file under /proc/driver, which only its
// driver can take away, goes through the stand-in's NAME_present record.
void make_absent(const char *path)
{
    constexpr const char *proc_driver = "/proc/driver/";
    bool ok;
    if (strncmp(path, proc_driver, strlen(proc_driver)) == 0) {
        char record[128];
        snprintf(record, sizeof record, "/proc/board/%s_present", path + strlen(proc_driver));
        ok = write_file(record, "0");
    } else {
        ok = unlink(path) == 0;
    }
    if (ok)
        say("absent: %s removed", path);
    else
        say("absent: cannot remove %s: %s", path, strerror(errno));
}

// Steps done before the program starts, wherever they stand.
bool before_start(const Step &st)
{
    return st.kind == STEP_SYSFS || st.kind == STEP_ABSENT || st.kind == STEP_MODEM || st.kind == STEP_BOOT_MODE ||
           st.kind == STEP_PANEL || st.kind == STEP_BOOT_FAULT || st.kind == STEP_KERNEL_LOG ||
           st.kind == STEP_BOOT_PRESS;
}

// Writes exit_status: the program's status, or why it was stopped (note)
// when it did not end by itself.
void report_status(const char *note)
{
    char text[256];
    if (!program_ended)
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
    int first_scenario_step = step_count;
    if (!load_steps(scenario))
        return 2;
    mkdir(out_dir, 0755);

    // The virtual-key file of the panel, then every stand-in file.
    char keys[512];
    int n = 0;
    for (const VirtualKeyDef &k : virtual_keys)
        n += snprintf(keys + n, sizeof keys - n, "%s0x01:%d:%d:%d:%d:%d", n ? ":" : "", k.code, k.x, screen_h + k.below,
                      k.width, k.height);
    char keyfile[128];
    snprintf(keyfile, sizeof keyfile, "/sys/board_properties/virtualkeys.%s", TOUCH_NAME);
    standin_write(keyfile, keys);
    // The display driver's panel size, as the board's kernel gives it.
    char info[64];
    snprintf(info, sizeof info, "xres:%d\nyres:%d", screen_w, screen_h);
    standin_write("/sys/class/graphics/fb0/screen_info", info);
    for (int i = 0; i < step_count; i++) {
        if (steps[i].kind == STEP_SYSFS)
            standin_write(steps[i].path, steps[i].text);
        // A device the board does not have.
        if (steps[i].kind == STEP_ABSENT)
            make_absent(steps[i].path);
    }

    // The kernel's boot mode line, which the CPU test reads back: the last
    // "boot-mode" line's (the defaults give NORMAL).
    const char *boot_mode = "NORMAL (0)";
    for (int i = 0; i < step_count; i++)
        if (steps[i].kind == STEP_BOOT_MODE)
            boot_mode = steps[i].text;
    log_boot_mode(boot_mode);
    // Drivers' messages after it, as a board's drivers log them at boot.
    for (int i = 0; i < step_count; i++)
        if (steps[i].kind == STEP_KERNEL_LOG)
            log_kernel_chatter(steps[i].value[0]);

    // The modem: the ID of the last "modem" line, 1 (the AT port /dev/ttyS1)
    // without one.
    const char *modem_id = "1";
    for (int i = 0; i < step_count; i++)
        if (steps[i].kind == STEP_MODEM)
            modem_id = steps[i].text;
    if (!modem_start(modem_id))
        say("the modem is missing; going on");

    // The touch panel's protocol: the last "panel" line's.
    for (int i = 0; i < step_count; i++)
        if (steps[i].kind == STEP_PANEL)
            panel_protocol = static_cast<PanelProtocol>(steps[i].value[0]);
    if (!make_devices())
        say("some input devices are missing; going on");
    sound_start();
    // Keys held as the board powers on: pressed before the program opens
    // the key pad, so that it sees only their release.
    for (int i = 0; i < step_count; i++)
        if (steps[i].kind == STEP_BOOT_PRESS) {
            key_event(steps[i].value[0], 1);
            say("key %d held down before the program starts", steps[i].value[0]);
        }
    // The host's capture port, moved aside by init: /dev/ttyS1 is the modem's.
    if (!open_console("/dev/ttyFIQ0", "/dev/board-capture"))
        return 2;
    // Faults in force from the start, once every device stands.
    for (int i = 0; i < step_count; i++)
        if (steps[i].kind == STEP_BOOT_FAULT &&
            !fault_apply(steps[i].path, steps[i].text, static_cast<FaultMode>(steps[i].value[0]), steps[i].word))
            say("boot-fault at line %d not set; going on", steps[i].line);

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

    // The steps played, numbered without the "sysfs", "absent", "modem",
    // "boot-mode" and "panel" lines (done already).
    int total = 0;
    for (int i = first_scenario_step; i < step_count; i++)
        total += !before_start(steps[i]);

    // Why the program is stopped if it does not end by itself.
    char note[160];
    snprintf(note, sizeof note, "still running");

    // The operator starts once the program reads its input devices.
    // That wait leaves the scenario's own wait-for searching from the start.
    constexpr int START_SECONDS = 120;
    bool go = wait_for_text("E:start input thread!", START_SECONDS);
    bool started = go;
    console_mark = 0;
    if (go) {
        say("the program reads its input; playing the scenario");
    } else if (program_ended) {
        say("the program ended without starting its input thread; the scenario is not played");
    } else {
        say("the program did not start its input thread within %d s; stopping it", START_SECONDS);
        snprintf(note, sizeof note, "did not start its input thread within %d s", START_SECONDS);
    }
    int played = 0;
    int stop_line = 0;        // the line of the step that could not be played to its end
    for (int i = first_scenario_step; go && i < step_count; i++) {
        if (before_start(steps[i]))
            continue;
        char what[256];
        describe(steps[i], what, sizeof what);
        say("step %d/%d (line %d): %s", ++played, total, steps[i].line, what);
        go = play(steps[i]);
        if (!go)
            stop_line = steps[i].line;
    }
    if (program_ended) {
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
        say("scenario done; waiting up to %g s for the program to end", exit_timeout_seconds);
        long long done = now_ms();
        long long until = done + static_cast<long long>(exit_timeout_seconds * 1000);
        while (!program_ended && now_ms() < until) {
            console_pump(20);
            check_program();
        }
        // How long the end took (after an end step: from the key's release).
        if (program_ended)
            say("the program ended %.2f s after the scenario's last step", (now_ms() - done) / 1000.0);
        else
            snprintf(note, sizeof note, "still running %g s after the scenario's last step", exit_timeout_seconds);
    }
    // Without an end step: what the program left on the screen, before it
    // is stopped.
    if (!screen_taken)
        snapshot("screen");
    bool stopped = false;
    if (!program_ended) {
        kill(program_pid, SIGKILL);
        waitpid(program_pid, &program_status, 0);
        stopped = true;
    }
    // The console's last words, then make sure they left the port.
    while (console_pump(100)) {
    }
    console_drain();
    if (stopped)
        program_ended = false;
    report_status(note);
    return 0;
}

// 1 kHz sine, both channels, 16-bit little-endian at 44100 Hz.
int tone(const char *path, double seconds)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        perror(path);
        return 1;
    }
    long frames = static_cast<long>(seconds * 44100);
    for (long i = 0; i < frames; i++) {
        int v = static_cast<int>(lround(12000 * sin(2 * M_PI * 1000.0 * i / 44100)));
        unsigned char s[4] = {static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff),
                              static_cast<unsigned char>(v & 0xff), static_cast<unsigned char>((v >> 8) & 0xff)};
        fwrite(s, 1, 4, f);
    }
    return fclose(f) == 0 ? 0 : 1;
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
        return tone(argv[2], s);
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
