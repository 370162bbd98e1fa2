// The scenario driver's modules and what they share. The driver is the
// operator of the emulated board: it runs in the guest as the parent of the
// program under test (main.cpp), makes the board's input devices (input.cpp),
// stands in for the files and devices the kernel lacks (standin.cpp), plays
// the sound cards' part of the board (sound.cpp),
// carries the program's console (console.cpp), reads the scenario
// (scenario.cpp), does the steps that come before the start (prestart.cpp),
// plays the others (steps.cpp) and photographs the screen (snapshot.cpp).
#pragma once

#include <cstddef>
#include <sys/types.h>

// ---------------------------------------------------------------------------
// The board's devices.

constexpr int PANEL_MAX = 4095;            // both axes of the touch panel
constexpr const char *TOUCH_NAME = "board_ts";
constexpr const char *KEYPAD_NAME = "board-keypad";
constexpr const char *GSENSOR_NAME = "gsensor";
constexpr int END_HOLD_MS = 6000;          // a hold that ends the program's run
constexpr int GSENSOR_RAW_MAX = 16000000;  // 16 g, in the sensor's raw units

// The display the panel lies on, in pixels (--display WxH, 1024x600 unless
// board/run chooses another size; input.cpp).
int screen_width();
int screen_height();
// Reads "WxH" into the display size; false when it is not a size the
// board's panel and virtual keys fit.
bool set_display(const char *size);

struct VirtualKeyDef {
    int code;
    int x;                                 // centre, display pixels
    int below;                             // centre, rows below the display
    int width, height;
};

// Touch areas under the panel's visible part: the panel reports y beyond the
// display's height there.
constexpr VirtualKeyDef virtual_keys[] = {
    {158, 80, 40, 120, 60},   // back
    {102, 240, 40, 120, 60},  // home
    {139, 400, 40, 120, 60},  // menu
};

// The panel reaches below the display as far as the virtual keys do.
constexpr int KEY_STRIP = 70;              // panel rows below the display
inline int panel_bottom() { return screen_height() + KEY_STRIP; }   // first row below the panel
constexpr int DISPLAY_MIN_W = 480;         // the virtual keys' strip fits
constexpr int DISPLAY_MIN_H = 240;
constexpr int DISPLAY_MAX = 2048;

constexpr bool virtual_keys_on_panel()
{
    for (const VirtualKeyDef &k : virtual_keys)
        if (k.below + k.height / 2 > KEY_STRIP || k.below - k.height / 2 < 0 ||
            k.x + k.width / 2 > DISPLAY_MIN_W)
            return false;
    return true;
}
static_assert(virtual_keys_on_panel(), "the virtual keys lie on the panel's strip below the display");

// The key pad: power, volume up and down, home, back, menu, wake-up.
constexpr int keypad_codes[] = {116, 115, 114, 102, 158, 139, 143};

// ---------------------------------------------------------------------------
// Scenario steps: the step table (steps.cpp), each step's row saying how its
// line is written, when it is done, how it is read and how it is played.

constexpr int MAX_POINTS = 64;
constexpr int TEXT_MAX = 512;
constexpr int SNAPSHOT_NAME_MAX = 63;

struct StepDef;

struct Step {
    const StepDef *def;        // its row of the step table
    int line;
    int count;                 // numbers used in value[]
    int value[MAX_POINTS * 2];
    double seconds;
    bool timed;                // seconds was given
    char path[256];
    char text[TEXT_MAX];
    char word[16];             // a fault's error name
};

// A step's line as its reader sees it: where it stands, for messages, and
// what follows the step's word.
struct StepLine {
    const char *file;
    int line;
    const char *rest;
    const StepDef *def;
};

// When a step is done: in its turn once the program reads its input, or
// before the program starts, wherever its line stands, at one moment of the
// start-up.
enum StepWhen {
    DURING_RUN,
    START_FILES,        // first of all: the stand-in files and devices
    START_CHOICE,       // a choice the start-up follows; the last line counts
    START_KERNEL_LOG,   // after the kernel's boot mode line
    START_KEYS,         // once the input devices stand
    START_FAULTS,       // once every device and the console stand
};

// What else reading a step's line minds.
enum StepFlag : unsigned {
    TEXT_TO_END = 1,      // its text runs to the end: a '#' in it is no comment
    TOUCHES = 2,          // a touch: none may follow unplug-touch
    UNPLUGS_TOUCH = 4,    // takes the touch panel away
};

struct StepDef {
    const char *word;
    const char *args;          // what follows the word, for messages
    StepWhen when;
    // Reads the arguments into the step; false, having reported the line,
    // when it cannot be played.
    bool (*read)(const StepLine &line, Step *st);
    // Plays the step (before the start: does it); false when the run cannot
    // go on.
    bool (*play)(const Step &st);
    unsigned flags;
    // Appends what the run's step line shows after the word; nullptr for the
    // step's numbers, seconds, path and text.
    void (*describe)(const Step &st, char *out, size_t size);
};

// The step's row, nullptr for a word that is no step.
const StepDef *step_find(const char *word);
// What the run's step line shows of the step: its word and arguments.
void step_describe(const Step &st, char *out, size_t size);
// Whether the step is done before the program starts.
inline bool step_before_start(const Step &st) { return st.def->when != DURING_RUN; }
// How long to wait for the program to end after the last step, as the
// exit-timeout steps played set it.
double exit_timeout_seconds();
// Whether the end step photographed the screen as "screen".
bool end_screen_taken();

// ---------------------------------------------------------------------------
// Reading a scenario (scenario.cpp).

constexpr int MAX_STEPS = 4096;   // the soak plays about 1,500
// The steps read so far, in the order of their lines.
int step_total();
const Step &step_at(int i);
void steps_clear();

// Reads a scenario file (or a file of "sysfs" lines) and appends its steps;
// false (with every bad line reported) when it has errors.
bool load_steps(const char *file);
bool parse_seconds(const char *word, double *out);
const VirtualKeyDef *find_virtual_key(int code);

// The readers of the steps' arguments, one for each shape of them. Each
// reports a bad line with its number and returns false.
bool read_none(const StepLine &l, Step *st);          // nothing
bool read_seconds(const StepLine &l, Step *st);       // SECONDS
bool read_point(const StepLine &l, Step *st);         // X Y on the panel
bool read_points(const StepLine &l, Step *st);        // X Y X Y ... on the panel
bool read_virtual_key(const StepLine &l, Step *st);   // a virtual key's CODE
bool read_key(const StepLine &l, Step *st);           // a key pad's CODE
bool read_key_seconds(const StepLine &l, Step *st);   // CODE SECONDS
bool read_end_key(const StepLine &l, Step *st);       // [CODE], power by default
bool read_axes(const StepLine &l, Step *st);          // X Y Z, raw G-sensor units
bool read_voice(const StepLine &l, Step *st);         // SECONDS AMPLITUDE
bool read_pixel(const StepLine &l, Step *st);         // X Y R G B on the display
bool read_rows(const StepLine &l, Step *st);          // ROW[-LAST] [not] R G B
bool read_camera(const StepLine &l, Step *st);        // CAMERA or off
bool read_text(const StepLine &l, Step *st);          // TEXT with escapes
bool read_command(const StepLine &l, Step *st);       // a shell COMMAND, as written
bool read_path_text(const StepLine &l, Step *st);     // an absolute PATH, TEXT
bool read_record_text(const StepLine &l, Step *st);   // a record's NAME, TEXT
bool read_two_paths(const StepLine &l, Step *st);     // PATH FILE, both absolute
bool read_device(const StepLine &l, Step *st);        // a device or driver's file
bool read_boot_mode(const StepLine &l, Step *st);     // a short printable text
bool read_modem_id(const StepLine &l, Step *st);      // a number or fail
bool read_modem_reply(const StepLine &l, Step *st);   // a reply's word [TEXT]
bool read_bytes(const StepLine &l, Step *st);         // a size, 1 to 1048576
bool read_panel(const StepLine &l, Step *st);         // a panel protocol's word
bool read_fault(const StepLine &l, Step *st);         // PATH CALL MODE [ERRNO]
bool read_name(const StepLine &l, Step *st);          // a snapshot's NAME

// ---------------------------------------------------------------------------
// The run (main.cpp).

// The directory the run's result files go to (--out, /out by default).
const char *output_dir();
// Whether the program has ended, as check_program last saw it.
bool program_ended();

// "board: " and the line, on the kernel's console.
void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
long long now_ms();
// Notes whether the program has ended (program_ended).
void check_program();

// ---------------------------------------------------------------------------
// The start-up (prestart.cpp).

// Makes the board the program starts on, doing each step that comes before
// the start at its moment; false when the console cannot be opened.
bool start_board();
// The steps done before the program starts, for the step table.
bool start_sysfs(const Step &st);
bool start_absent(const Step &st);
bool start_boot_mode(const Step &st);
bool start_modem(const Step &st);
bool start_panel(const Step &st);
bool start_kernel_log(const Step &st);
bool start_boot_press(const Step &st);
bool start_boot_fault(const Step &st);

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

// How the touch panel reports touches (a "panel" step, before the program
// starts): the old multi-touch protocol without slots (the default); the
// slot protocol with tracking ids; the same with the single-touch pointer
// the kernel's slot helpers add for a direct touch screen; the single-touch
// axes; the combined x/y code 0x2A of some vendor drivers.
enum PanelProtocol { PANEL_MT, PANEL_SLOTS, PANEL_SLOTS_POINTER, PANEL_SINGLE, PANEL_COMBINED };
bool panel_from_word(const char *word, PanelProtocol *protocol);
const char *panel_word(PanelProtocol protocol);
// Makes the touch panel (in that protocol), the key pad and the "gsensor".
bool make_devices(PanelProtocol protocol);
void touch_frame(int x, int y, bool first);
void touch_lift();
// Takes the touch panel away, as a cable pulled out: its event device goes.
void touch_unplug();
void key_event(int code, int value);
// One frame of the "gsensor": x, y, z in raw units; nothing once it is
// unplugged.
void gsensor_frame(const int axes[3]);
// Takes the "gsensor" input device away, as a sensor that fails: its event
// device goes.
void gsensor_unplug();

// ---------------------------------------------------------------------------
// The vendor devices' other side (devices.cpp): the records of the stand-in
// module under /proc/board, the G-sensor's feed.

// The record's line (without its line feed); false when it cannot be read.
bool record_read(const char *name, char *text, size_t size);
// Sets the G-sensor's axes (raw units) and /dev/accel's values; the
// "gsensor" input device delivers them once the sensor daemon is started.
void gsensor_set(int x, int y, int z);
// Answers the modem's AT port, and looks (at most every 100 ms) for what
// the program did to the stand-ins that the driver must follow: the sensor
// daemon's start.
void devices_poll();
// From now on, every change of the text of the file at path goes, as one
// line, to the end of the file out (a "watch" step). One watch at a time.
bool watch_start(const char *path, const char *out);

// How the modem answers "AT+CPIN?": "+CPIN: READY" and "OK"; "+CME ERROR:
// 10"; nothing at all; the ready reply split across two writes; a text the
// scenario gives.
enum ModemReply { MODEM_READY, MODEM_ERROR, MODEM_SILENT, MODEM_SPLIT, MODEM_TEXT };
bool modem_reply_from_word(const char *word, ModemReply *reply);
// text: the reply of MODEM_TEXT, as written to the port after the echo.
void modem_set_reply(ModemReply reply, const char *text);
// The AT port the modem ID names (nullptr for none), as the boards' table
// gives it.
const char *modem_port_for(const char *id);
// Gives /dev/voice_modem the ID ("fail": its request fails) and puts the
// modem on the AT port the ID names.
bool modem_start(const char *id);

// ---------------------------------------------------------------------------
// The program's console (console.cpp).

bool open_console(const char *link, const char *capture);
// Copies what the program wrote to its console, waiting up to ms for it;
// true when something was read.
bool console_pump(int ms);
// Keeps the console flowing for ms milliseconds; false (early) once the
// program has ended.
bool pass_time(long long ms);
// Waits until the console shows text after the end of the previous match
// (from the start for the first), at most seconds.
bool wait_for_text(const char *text, double seconds);
// The next wait_for_text searches from the start of the console.
void console_search_from_start();
// Waits until the console has shown text anywhere since the start, at most
// seconds; the mark stays.
bool wait_seen_text(const char *text, double seconds);
// Waits until the console's last bytes have left for the host.
void console_drain();

// ---------------------------------------------------------------------------
// Sound (sound.cpp).

constexpr int VOICE_MAX = 32767;           // amplitude of the operator's voice
// Adds the codec's routing controls to card 0 and starts the room between
// speaker and microphone and the HDMI sink's listener.
void sound_start();
// The operator speaks into the microphone for that long at that amplitude.
void sound_voice(double seconds, int amplitude);
// Writes the test sound the program's codec test plays (raw samples, 16-bit
// stereo at 44100 Hz: a 1 kHz tone) to path; false, having said why, when it
// cannot.
bool sound_tone(const char *path, double seconds);

// ---------------------------------------------------------------------------
// Faults (fault.cpp): "fault PATH CALL MODE [ERRNO]" and "boot-fault".

enum FaultMode { FAULT_FAIL, FAULT_STALL, FAULT_SHORT, FAULT_GONE };
bool fault_mode_from_word(const char *word, FaultMode *mode);
const char *fault_mode_word(FaultMode mode);
// An error a fail may name: EIO and the like, or a number 1..4095.
bool fault_errno_known(const char *word);
// Why the board cannot have that fault on that path, nullptr when it can.
const char *fault_refused(const char *path, const char *call, FaultMode mode);
// Puts the fault in force now; false when it could not be set.
bool fault_apply(const char *path, const char *call, FaultMode mode, const char *err);

// The file whose presence (written by a "sysfs" step, before the start)
// gives the codec's routing controls other names, "Playback Route" and
// "Capture MIC Route", as a codec driver with renamed controls has.
constexpr const char *CODEC_RENAMED_FILE = "/run/board-codec-renamed";

// The file whose presence makes the Bluetooth controller stand-in stop
// answering the host's commands.
constexpr const char *VHCI_SILENT_FILE = "/run/board-vhci-silent";

// The driver's sides of faults: the input device eventN stops delivering
// (stall) or goes (gone); the modem stops reading and answering, answers
// short or hangs up; the console's terminal sends XOFF.
void input_fault(int event, FaultMode mode);
void modem_fault(FaultMode mode);
void console_xoff();
// Puts the stand-in module's RTC (which reads rtc0) behind /dev/rtc, so
// that the module's faults reach the RTC's calls; the program opens
// /dev/rtc afresh for each read.
bool rtc_standin_start();

// ---------------------------------------------------------------------------
// Screen snapshots (snapshot.cpp).

// The program's text rows are 32 pixels high, from the top of the screen.
constexpr int TEXT_ROW_H = 32;
// A settled snapshot: the page must show the same pixels for this long and
// through this many looks in a row after the first, the console flowing for
// SETTLE_LOOK_MS between looks. Time alone is not enough (a guest that
// looks nothing for a while has not seen the screen stay still), nor a count
// alone (on a slow guest ten looks outlast a clock line's second).
constexpr int SETTLE_MS = 500;
constexpr int SETTLE_LOOKS = 3;
constexpr int SETTLE_LOOK_MS = 50;

// Saves the page on show as NAME.fb in the output directory.
bool snapshot(const char *name);
// Reads the page on show; *same says whether it shows what the previous look
// read, pixel for pixel (a flip to a page of the same pixels changes nothing
// on the screen). False when it cannot be read.
bool screen_look(bool *same);
// How many pixels of the text rows first..last of the page on show have the
// colour r g b as the RGB 565 display shows it; -1 when it cannot be read.
int screen_rows_count(int first, int last, int r, int g, int b);
// Whether the pixel x, y of the page on show has that colour, the same way.
bool screen_pixel_is(int x, int y, int r, int g, int b);
// The camera whose frame the overlay layer shows (0, 1), -1 while the layer
// is off, -2 when the stand-in cannot say.
int overlay_camera();
