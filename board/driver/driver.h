// The scenario driver's modules and what they share. The driver is the
// operator of the emulated board: it runs in the guest as the parent of the
// program under test (main.cpp), makes the board's input devices (input.cpp),
// stands in for the files and devices the kernel lacks (standin.cpp),
// carries the program's console (console.cpp), reads the scenario
// (scenario.cpp) and photographs the screen (snapshot.cpp).
#pragma once

#include <cstddef>
#include <sys/types.h>

// ---------------------------------------------------------------------------
// The board's devices.

constexpr int PANEL_MAX = 4095;            // both axes of the touch panel
constexpr int SCREEN_W = 1024;             // the display the panel lies on
constexpr int SCREEN_H = 600;
constexpr const char *TOUCH_NAME = "board_ts";
constexpr const char *KEYPAD_NAME = "board-keypad";
constexpr const char *GSENSOR_NAME = "gsensor";
constexpr int END_HOLD_MS = 6000;          // a hold that ends the program's run

struct VirtualKeyDef {
    int code;
    int x, y, width, height;               // display pixels, below the display
};

// Touch areas under the panel's visible part: the panel reports y beyond the
// display's height there.
constexpr VirtualKeyDef virtual_keys[] = {
    {158, 80, 640, 120, 60},   // back
    {102, 240, 640, 120, 60},  // home
    {139, 400, 640, 120, 60},  // menu
};

// The panel reaches below the display as far as the virtual keys do.
constexpr int PANEL_BOTTOM = 670;          // first pixel row below the panel

constexpr bool virtual_keys_on_panel()
{
    for (const VirtualKeyDef &k : virtual_keys)
        if (k.y + k.height / 2 > PANEL_BOTTOM || k.y - k.height / 2 < SCREEN_H)
            return false;
    return true;
}
static_assert(virtual_keys_on_panel(), "the virtual keys lie on the panel's strip below the display");

// The key pad: power, volume up and down, home, back, menu, wake-up.
constexpr int keypad_codes[] = {116, 115, 114, 102, 158, 139, 143};

// ---------------------------------------------------------------------------
// Scenario steps (scenario.cpp).

enum StepKind {
    STEP_WAIT, STEP_WAIT_FOR, STEP_TIMEOUT, STEP_EXIT_TIMEOUT, STEP_TAP, STEP_STROKE,
    STEP_VKEY, STEP_KEY, STEP_PRESS, STEP_RELEASE, STEP_HOLD, STEP_SNAPSHOT,
    STEP_SET, STEP_SYSFS, STEP_SHELL, STEP_DOWN, STEP_MOVE, STEP_UP, STEP_END,
};

constexpr int MAX_POINTS = 64;
constexpr int TEXT_MAX = 512;
constexpr int SNAPSHOT_NAME_MAX = 63;

struct Step {
    StepKind kind;
    int line;
    int count;                 // numbers used in value[]
    int value[MAX_POINTS * 2];
    double seconds;
    char path[256];
    char text[TEXT_MAX];
};

constexpr int MAX_STEPS = 1024;
extern Step steps[MAX_STEPS];
extern int step_count;

// Reads a scenario file (or a file of "sysfs" lines) and appends its steps;
// false (with every bad line reported) when it has errors.
bool load_steps(const char *file);
bool parse_seconds(const char *word, double *out);
const VirtualKeyDef *find_virtual_key(int code);
// The step's word, as the scenario spells it.
const char *step_word(StepKind kind);

// ---------------------------------------------------------------------------
// The run (main.cpp).

extern const char *out_dir;
extern bool program_ended;

// "board: " and the line, on the kernel's console.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
long long now_ms();
// Notes whether the program has ended (program_ended).
void check_program();

// ---------------------------------------------------------------------------
// Stand-in files (standin.cpp).

bool write_file(const char *path, const char *text);
// Writes TEXT and a line feed to PATH, making its directories (through an
// overlay where sysfs refuses them).
bool standin_write(const char *path, const char *text);
// Writes a result file into the output directory.
void write_out(const char *name, const char *text);

// ---------------------------------------------------------------------------
// Input devices (input.cpp).

bool make_devices();
void touch_frame(int x, int y, bool first);
void touch_lift();
void key_event(int code, int value);

// ---------------------------------------------------------------------------
// The program's console (console.cpp).

extern size_t console_mark;
bool open_console(const char *link, const char *capture);
// Copies what the program wrote to its console, waiting up to ms for it;
// true when something was read.
bool console_pump(int ms);
// Keeps the console flowing for ms milliseconds; false (early) once the
// program has ended.
bool pass_time(long long ms);
// Waits until the console shows text after console_mark, at most seconds.
bool wait_for_text(const char *text, double seconds);
// Waits until the console's last bytes have left for the host.
void console_drain();

// ---------------------------------------------------------------------------
// Screen snapshots (snapshot.cpp).

// Saves the page on show as NAME.fb in the output directory.
bool snapshot(const char *name);
