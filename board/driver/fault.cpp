// Faults: the "fault PATH CALL MODE" and "boot-fault" steps. A device of the
// stand-in module gets the fault through the module's table
// (/proc/board/fault), which every family asks at the start of a call; the
// kernel's own drivers and the driver's own stand-ins get it from this side
// of the board: the input devices (uinput) stop delivering or go, the modem
// on the AT port stops answering, answers short or hangs up, the Bluetooth
// controller behind /dev/vhci stops answering, the sound cards' nodes go,
// the console's terminal sends XOFF.
//
// Owns: the table of what can be faulted where.
#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Which side of the board plays a fault.
enum FaultSide {
    SIDE_MODULE,     // the stand-in module's table
    SIDE_INPUT,      // a uinput device
    SIDE_MODEM,      // the AT port's modem
    SIDE_VHCI,       // the Bluetooth controller stand-in
    SIDE_SOUND,      // a node of snd-aloop's cards
    SIDE_CONSOLE,    // the console's terminal
};

// What each mode means on a side.
constexpr unsigned M_FAIL = 1u << FAULT_FAIL;
constexpr unsigned M_STALL = 1u << FAULT_STALL;
constexpr unsigned M_SHORT = 1u << FAULT_SHORT;
constexpr unsigned M_GONE = 1u << FAULT_GONE;

struct FaultTarget {
    const char *path;         // as the program opens it
    FaultSide side;
    unsigned modes;
    const char *why_not;      // said when a mode is not had
};

constexpr const char *WHY_UINPUT =
    "an input device is the kernel's (uinput): it can stop delivering (stall) or go (gone)";
constexpr const char *WHY_ALOOP =
    "the sound cards are the kernel's snd-aloop, whose streams run on the kernel's timer whoever reads "
    "the other end: only the node can go (gone)";
constexpr const char *WHY_MODEM = "the AT port is a pseudo-terminal: the modem can stop answering (stall), "
                                  "answer short (short) or hang up (gone)";
constexpr const char *WHY_VHCI = "the controller behind /dev/vhci can only stop answering (stall)";
constexpr const char *WHY_CONSOLE = "the console's terminal can only stop the output (stall: XOFF)";
constexpr const char *WHY_MODULE = "every mode";
constexpr const char *WHY_NO_SHORT = "its calls have no shorter answer: fail, stall or gone";

constexpr unsigned ALL_MODES = M_FAIL | M_STALL | M_SHORT | M_GONE;

constexpr FaultTarget fault_targets[] = {
    {"/dev/graphics/fb0", SIDE_MODULE, M_FAIL | M_STALL | M_GONE, WHY_NO_SHORT},
    {"/dev/graphics/fb1", SIDE_MODULE, M_FAIL | M_STALL | M_GONE, WHY_NO_SHORT},
    {"/dev/alarm", SIDE_MODULE, M_FAIL | M_STALL | M_GONE, WHY_NO_SHORT},
    {"/dev/mma8452_daemon", SIDE_MODULE, M_FAIL | M_STALL | M_GONE, WHY_NO_SHORT},
    {"/dev/accel", SIDE_MODULE, ALL_MODES, WHY_MODULE},
    {"/dev/voice_modem", SIDE_MODULE, M_FAIL | M_STALL | M_GONE, WHY_NO_SHORT},
    {"/dev/bthwctl", SIDE_MODULE, M_FAIL | M_STALL | M_GONE, WHY_NO_SHORT},
    {"/dev/tcc_bt_dev", SIDE_MODULE, M_FAIL | M_STALL | M_GONE, WHY_NO_SHORT},
    {"/dev/ion", SIDE_MODULE, ALL_MODES, WHY_MODULE},
    {"/dev/video0", SIDE_MODULE, ALL_MODES, WHY_MODULE},
    {"/dev/video1", SIDE_MODULE, ALL_MODES, WHY_MODULE},
    {"/dev/rtc", SIDE_MODULE, M_FAIL | M_STALL | M_GONE, WHY_NO_SHORT},
    {"/proc/driver/ddr_ts", SIDE_MODULE, ALL_MODES, WHY_MODULE},
    {"/dev/input/event0", SIDE_INPUT, M_STALL | M_GONE, WHY_UINPUT},
    {"/dev/input/event1", SIDE_INPUT, M_STALL | M_GONE, WHY_UINPUT},
    {"/dev/input/event2", SIDE_INPUT, M_STALL | M_GONE, WHY_UINPUT},
    {"/dev/ttyS1", SIDE_MODEM, M_STALL | M_SHORT | M_GONE, WHY_MODEM},
    {"/dev/ttyUSB0", SIDE_MODEM, M_STALL | M_SHORT | M_GONE, WHY_MODEM},
    {"/5", SIDE_MODEM, M_STALL | M_SHORT | M_GONE, WHY_MODEM},
    {"/dev/vhci", SIDE_VHCI, M_STALL, WHY_VHCI},
    {"/dev/snd/controlC0", SIDE_SOUND, M_GONE, WHY_ALOOP},
    {"/dev/snd/pcmC0D0p", SIDE_SOUND, M_GONE, WHY_ALOOP},
    {"/dev/snd/pcmC0D0c", SIDE_SOUND, M_GONE, WHY_ALOOP},
    {"/dev/snd/pcmC1D0p", SIDE_SOUND, M_GONE, WHY_ALOOP},
    {"/dev/ttyFIQ0", SIDE_CONSOLE, M_STALL, WHY_CONSOLE},
};

struct ModeWord {
    const char *word;
    FaultMode mode;
};
constexpr ModeWord mode_words[] = {
    {"fail", FAULT_FAIL},
    {"stall", FAULT_STALL},
    {"short", FAULT_SHORT},
    {"gone", FAULT_GONE},
};

// The errors a fail may name (the module knows the same names).
constexpr const char *errno_names[] = {
    "EIO", "ENODEV", "ENXIO", "EINVAL", "ENOMEM", "EBUSY", "EAGAIN", "ETIMEDOUT",
    "EPERM", "EACCES", "ENOENT", "ENOTTY", "EFAULT", "ENOSPC", "EPIPE",
};

// The display's put and pan run under the kernel's console lock, which a
// stall would keep from every kernel message: they fail or go, and the
// commit after each put stalls instead.
bool stall_refused(const char *path, const char *call)
{
    if (strcmp(path, "/dev/graphics/fb0") != 0)
        return false;
    return strcmp(call, "FBIOPUT_VSCREENINFO") == 0 || strcmp(call, "FBIOPAN_DISPLAY") == 0 ||
           strcmp(call, "any") == 0 || strcasecmp(call, "0x4601") == 0 || strcasecmp(call, "0x4606") == 0;
}

const FaultTarget *find_target(const char *path)
{
    for (const FaultTarget &t : fault_targets)
        if (strcmp(t.path, path) == 0)
            return &t;
    return nullptr;
}

// The node the program finds the device by goes: the module's devices and
// the sound cards' nodes are unlinked (a link in /dev/graphics, not the
// device behind it, which the snapshots read); the DDR driver's file goes
// through its record.
void remove_node(const char *path)
{
    bool ok;
    if (strcmp(path, "/proc/driver/ddr_ts") == 0)
        ok = write_file("/proc/board/ddr_ts_present", "0");
    else
        ok = unlink(path) == 0 || errno == ENOENT;
    // The program falls back to rtc0 when /dev/rtc is missing.
    if (ok && strcmp(path, "/dev/rtc") == 0)
        ok = unlink("/dev/rtc0") == 0 || errno == ENOENT;
    if (ok)
        say("fault: %s removed", path);
    else
        say("fault: cannot remove %s: %s", path, strerror(errno));
}

}  // namespace

const char *fault_mode_word(FaultMode mode)
{
    for (const ModeWord &m : mode_words)
        if (m.mode == mode)
            return m.word;
    return "?";
}

bool fault_mode_from_word(const char *word, FaultMode *mode)
{
    for (const ModeWord &m : mode_words)
        if (strcmp(m.word, word) == 0) {
            *mode = m.mode;
            return true;
        }
    return false;
}

bool fault_errno_known(const char *word)
{
    for (const char *e : errno_names)
        if (strcmp(e, word) == 0)
            return true;
    int n;
    char end;
    return sscanf(word, "%d%c", &n, &end) == 1 && n >= 1 && n <= 4095;
}

const char *fault_refused(const char *path, const char *call, FaultMode mode)
{
    if (mode == FAULT_STALL && stall_refused(path, call))
        return "the display's put and pan hold the kernel's console lock: stall FB_COMMIT (the commit after "
               "each put) instead";
    const FaultTarget *t = find_target(path);
    if (!t)
        return "no such device on the board (see the fault table)";
    if (!(t->modes & (1u << mode)))
        return t->why_not;
    return nullptr;
}

bool fault_apply(const char *path, const char *call, FaultMode mode, const char *err)
{
    const FaultTarget *t = find_target(path);
    if (!t)
        return false;
    say("fault: %s %s %s%s%s", path, call, fault_mode_word(mode), err[0] ? " " : "", err);
    switch (t->side) {
    case SIDE_MODULE: {
        char line[TEXT_MAX];
        snprintf(line, sizeof line, "%s %s %s%s%s", path, call, fault_mode_word(mode), err[0] ? " " : "", err);
        if (strcmp(path, "/dev/rtc") == 0 && !rtc_standin_start())
            return false;
        if (!write_file("/proc/board/fault", line)) {
            say("fault: cannot write /proc/board/fault: %s", strerror(errno));
            return false;
        }
        if (mode == FAULT_GONE)
            remove_node(path);
        return true;
    }
    case SIDE_INPUT:
        input_fault(path[strlen(path) - 1] - '0', mode);
        return true;
    case SIDE_MODEM:
        modem_fault(mode);
        return true;
    case SIDE_VHCI:
        // The controller stand-in looks for this file before each answer.
        return write_file(VHCI_SILENT_FILE, "1");
    case SIDE_SOUND:
        remove_node(path);
        return true;
    case SIDE_CONSOLE:
        console_xoff();
        return true;
    }
    return false;
}
