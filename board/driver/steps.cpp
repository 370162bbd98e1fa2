// The scenario's steps: the step table, one row a step saying how its line is
// written, when it is done, which reader takes its arguments and which
// function plays it; and the players of the steps done during the run.
//
// Owns: the step table, the wait-for time-out, the time-out of the
// program's end, whether the end step photographed the screen.
#include "driver.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double wait_for_seconds = 60;
double exit_timeout = 20;
// Set once "screen" has been taken at the end of the run.
bool screen_taken = false;

bool play_wait(const Step &st)
{
    return pass_time(static_cast<long long>(st.seconds * 1000));
}

bool console_missed(const Step &st)
{
    say("line %d: the console did not show \"%s\"%s", st.line, st.text,
        program_ended() ? " before the program ended" : " in time");
    return false;
}

bool play_wait_for(const Step &st)
{
    return wait_for_text(st.text, wait_for_seconds) || console_missed(st);
}

bool play_wait_seen(const Step &st)
{
    return wait_seen_text(st.text, wait_for_seconds) || console_missed(st);
}

bool play_timeout(const Step &st)
{
    wait_for_seconds = st.seconds;
    return true;
}

bool play_exit_timeout(const Step &st)
{
    exit_timeout = st.seconds;
    return true;
}

// A touch at (x, y) for 60 ms.
bool touch_tap(int x, int y)
{
    touch_frame(x, y, true);
    if (!pass_time(60))
        return false;
    touch_lift();
    return pass_time(100);
}

bool play_tap(const Step &st)
{
    return touch_tap(st.value[0], st.value[1]);
}

bool play_virtual_key(const Step &st)
{
    const VirtualKeyDef *k = find_virtual_key(st.value[0]);
    return touch_tap(k->x, screen_height() + k->below);
}

bool play_stroke(const Step &st)
{
    for (int i = 0; i < st.count; i += 2) {
        touch_frame(st.value[i], st.value[i + 1], i == 0);
        if (!pass_time(40))
            return false;
    }
    touch_lift();
    return pass_time(100);
}

bool play_down(const Step &st)
{
    touch_frame(st.value[0], st.value[1], true);
    return pass_time(40);
}

bool play_move(const Step &st)
{
    touch_frame(st.value[0], st.value[1], false);
    return pass_time(40);
}

bool play_up(const Step &)
{
    touch_lift();
    return pass_time(100);
}

bool play_unplug_touch(const Step &)
{
    touch_unplug();
    return pass_time(100);
}

bool play_key(const Step &st)
{
    key_event(st.value[0], 1);
    if (!pass_time(100))
        return false;
    key_event(st.value[0], 0);
    return pass_time(100);
}

bool play_press(const Step &st)
{
    key_event(st.value[0], 1);
    return pass_time(20);
}

bool play_release(const Step &st)
{
    key_event(st.value[0], 0);
    return pass_time(20);
}

// Holds the key for ms; the end step photographs the screen before the
// release.
bool key_hold(const Step &st, long long ms, bool end)
{
    key_event(st.value[0], 1);
    if (!pass_time(ms))
        return false;
    // The screen as the operator sees it when the run ends: once the
    // program has exited, the kernel may show another page.
    if (end)
        screen_taken = snapshot("screen");
    key_event(st.value[0], 0);
    return pass_time(20);
}

bool play_hold(const Step &st)
{
    return key_hold(st, static_cast<long long>(st.seconds * 1000), false);
}

bool play_end(const Step &st)
{
    return key_hold(st, END_HOLD_MS, true);
}

bool play_snapshot(const Step &st)
{
    // Let the program's last redraw reach the screen first.
    pass_time(50);
    snapshot(st.text);
    return !program_ended();
}

// Waits (up to the wait-for time-out) until the page on show has a pixel of
// the step's colour in its rows (wait-row) or at its place (wait-pixel): the
// program logs a verdict before it draws the line, the input thread draws a
// touch after the panel sent it, and the display's presents come later
// still. False, saying so, when it does not come.
bool wait_screen(const Step &st, bool rows)
{
    const int *v = st.value;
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
            say("line %d: %s: not %s", st.line, what, program_ended() ? "before the program ended" : "in time");
            return false;
        }
    }
}

bool play_wait_row(const Step &st)
{
    return wait_screen(st, true);
}

bool play_wait_pixel(const Step &st)
{
    return wait_screen(st, false);
}

// Waits (up to the wait-for time-out) until the overlay layer shows a frame
// of the step's camera, or is off: a preview starts after its console line
// and shows its first frame later still. False, saying so, when it does not.
bool play_wait_overlay(const Step &st)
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
                program_ended() ? " before the program ended" : " in time");
            return false;
        }
    }
}

// Waits (up to the wait-for time-out) until the page on show has shown the
// same pixels for SETTLE_MS and through SETTLE_LOOKS looks in a row after the
// first, each after the console has flowed for SETTLE_LOOK_MS, then saves it.
// False, saying so, when the screen keeps changing.
bool play_snapshot_settled(const Step &st)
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
            break;
        if (now_ms() >= until || !pass_time(SETTLE_LOOK_MS)) {
            say("line %d: the screen did not settle%s", st.line,
                program_ended() ? " before the program ended" : " in time");
            return false;
        }
    }
    snapshot(st.text);
    return !program_ended();
}

bool play_set(const Step &st)
{
    standin_write(st.path, st.text);
    return pass_time(20);
}

bool play_fault(const Step &st)
{
    fault_apply(st.path, st.text, static_cast<FaultMode>(st.value[0]), st.word);
    return pass_time(20);
}

bool play_modem_reply(const Step &st)
{
    modem_set_reply(static_cast<ModemReply>(st.value[0]), st.text);
    return pass_time(20);
}

bool play_watch(const Step &st)
{
    watch_start(st.path, st.text);
    return pass_time(20);
}

bool play_gsensor(const Step &st)
{
    gsensor_set(st.value[0], st.value[1], st.value[2]);
    return pass_time(20);
}

bool play_unplug_gsensor(const Step &)
{
    gsensor_unplug();
    return pass_time(100);
}

bool play_mic(const Step &st)
{
    sound_voice(st.seconds, st.value[0]);
    return pass_time(20);
}

// Waits (up to the wait-for time-out) until a record of the stand-ins holds
// the step's text; false, saying what it held, when it does not.
bool play_check(const Step &st)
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

// Runs the command through the ramdisk's shell, its output on the kernel's
// console, while the program's console keeps flowing. Waits at most 60 s.
bool play_shell(const Step &st)
{
    pid_t pid = fork();
    if (pid == 0) {
        dup2(2, 1);
        execl("/bin/sh", "sh", "-c", st.text, static_cast<char *>(nullptr));
        _exit(127);
    }
    if (pid < 0)
        return !program_ended();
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
    return !program_ended();
}

void describe_rows(const Step &st, char *out, size_t size)
{
    snprintf(out, size, " %d-%d %s%d %d %d", st.value[0], st.value[1], st.value[5] ? "not " : "", st.value[2],
             st.value[3], st.value[4]);
}

void describe_fault(const Step &st, char *out, size_t size)
{
    snprintf(out, size, " %s%s%s", fault_mode_word(static_cast<FaultMode>(st.value[0])), st.word[0] ? " " : "",
             st.word);
}

constexpr const char *FAULT_ARGS = "PATH CALL fail [ERRNO]|stall|short|gone";

// Each step: its word, its arguments as messages show them, when it is done,
// its reader, its player, and what else its line needs.
constexpr StepDef step_table[] = {
    {"wait", "SECONDS", DURING_RUN, read_seconds, play_wait, 0, nullptr},
    {"wait-for", "TEXT", DURING_RUN, read_text, play_wait_for, TEXT_TO_END, nullptr},
    {"wait-seen", "TEXT", DURING_RUN, read_text, play_wait_seen, TEXT_TO_END, nullptr},
    {"timeout", "SECONDS", DURING_RUN, read_seconds, play_timeout, 0, nullptr},
    {"exit-timeout", "SECONDS", DURING_RUN, read_seconds, play_exit_timeout, 0, nullptr},
    {"tap", "X Y", DURING_RUN, read_point, play_tap, TOUCHES, nullptr},
    {"stroke", "X Y X Y ...", DURING_RUN, read_points, play_stroke, TOUCHES, nullptr},
    {"vkey", "CODE", DURING_RUN, read_virtual_key, play_virtual_key, TOUCHES, nullptr},
    {"key", "CODE", DURING_RUN, read_key, play_key, 0, nullptr},
    {"press", "CODE", DURING_RUN, read_key, play_press, 0, nullptr},
    {"release", "CODE", DURING_RUN, read_key, play_release, 0, nullptr},
    {"hold", "CODE SECONDS", DURING_RUN, read_key_seconds, play_hold, 0, nullptr},
    {"snapshot", "NAME", DURING_RUN, read_name, play_snapshot, 0, nullptr},
    {"set", "PATH TEXT", DURING_RUN, read_path_text, play_set, TEXT_TO_END, nullptr},
    {"sysfs", "PATH TEXT", START_FILES, read_path_text, start_sysfs, TEXT_TO_END, nullptr},
    {"shell", "COMMAND", DURING_RUN, read_command, play_shell, TEXT_TO_END, nullptr},
    {"down", "X Y", DURING_RUN, read_point, play_down, TOUCHES, nullptr},
    {"move", "X Y", DURING_RUN, read_point, play_move, TOUCHES, nullptr},
    {"up", "", DURING_RUN, read_none, play_up, TOUCHES, nullptr},
    {"end", "[CODE]", DURING_RUN, read_end_key, play_end, 0, nullptr},
    {"gsensor", "X Y Z", DURING_RUN, read_axes, play_gsensor, 0, nullptr},
    {"check", "RECORD TEXT", DURING_RUN, read_record_text, play_check, TEXT_TO_END, nullptr},
    {"absent", "PATH", START_FILES, read_device, start_absent, 0, nullptr},
    {"modem", "ID", START_CHOICE, read_modem_id, start_modem, 0, nullptr},
    {"boot-mode", "NAME (NUMBER)", START_CHOICE, read_boot_mode, start_boot_mode, 0, nullptr},
    {"modem-reply", "ready|error|silent|split|text TEXT", DURING_RUN, read_modem_reply, play_modem_reply, 0,
     nullptr},
    {"kernel-log", "BYTES", START_KERNEL_LOG, read_bytes, start_kernel_log, 0, nullptr},
    {"unplug-gsensor", "", DURING_RUN, read_none, play_unplug_gsensor, 0, nullptr},
    {"unplug-touch", "", DURING_RUN, read_none, play_unplug_touch, TOUCHES | UNPLUGS_TOUCH, nullptr},
    {"watch", "PATH FILE", DURING_RUN, read_two_paths, play_watch, 0, nullptr},
    {"mic", "SECONDS AMPLITUDE", DURING_RUN, read_voice, play_mic, 0, nullptr},
    {"panel", "mt|slots|slots-pointer|single|combined", START_CHOICE, read_panel, start_panel, 0, nullptr},
    {"fault", FAULT_ARGS, DURING_RUN, read_fault, play_fault, 0, describe_fault},
    {"boot-fault", FAULT_ARGS, START_FAULTS, read_fault, start_boot_fault, 0, describe_fault},
    {"boot-press", "CODE", START_KEYS, read_key, start_boot_press, 0, nullptr},
    {"wait-row", "ROW[-LAST] [not] R G B", DURING_RUN, read_rows, play_wait_row, 0, describe_rows},
    {"wait-pixel", "X Y R G B", DURING_RUN, read_pixel, play_wait_pixel, 0, nullptr},
    {"wait-overlay", "CAMERA|off", DURING_RUN, read_camera, play_wait_overlay, 0, nullptr},
    {"snapshot-settled", "NAME", DURING_RUN, read_name, play_snapshot_settled, 0, nullptr},
};

}  // namespace

const StepDef *step_find(const char *word)
{
    for (const StepDef &d : step_table)
        if (strcmp(d.word, word) == 0)
            return &d;
    return nullptr;
}

void step_describe(const Step &st, char *out, size_t size)
{
    int n = snprintf(out, size, "%s", st.def->word);
    for (int i = 0; i < st.count && n > 0 && static_cast<size_t>(n) < size; i++)
        n += snprintf(out + n, size - n, " %d", st.value[i]);
    if (st.timed && n > 0 && static_cast<size_t>(n) < size)
        n += snprintf(out + n, size - n, " %g", st.seconds);
    if (st.path[0] && n > 0 && static_cast<size_t>(n) < size)
        n += snprintf(out + n, size - n, " %s", st.path);
    if (st.text[0] && n > 0 && static_cast<size_t>(n) < size)
        n += snprintf(out + n, size - n, " %s", st.text);
    if (st.def->describe && n > 0 && static_cast<size_t>(n) < size)
        st.def->describe(st, out + n, size - n);
}

double exit_timeout_seconds()
{
    return exit_timeout;
}

bool end_screen_taken()
{
    return screen_taken;
}
