// The steps done before the program starts, wherever their lines stand, and
// the start-up they belong to: the stand-in files, the kernel's boot lines,
// the modem, the input and sound devices and the console, each made after
// the steps its moment (StepWhen) names.
//
// Owns: the start-up's choices (the boot mode, the modem's ID).
#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The start-up's choices, as the last of their lines gives them: the
// kernel's boot mode line (which the CPU test reads back), the modem's ID
// (1: the AT port /dev/ttyS1) and the touch panel's protocol.
const char *boot_mode = "NORMAL (0)";
const char *modem_id = "1";
PanelProtocol panel = PANEL_MT;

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

// Does the steps of one moment of the start-up, in the order of their lines.
void start_steps(StepWhen when)
{
    for (int i = 0; i < step_total(); i++)
        if (step_at(i).def->when == when)
            step_at(i).def->play(step_at(i));
}

}  // namespace

bool start_board()
{
    // The virtual-key file of the panel, then every stand-in file.
    char keys[512];
    int n = 0;
    for (const VirtualKeyDef &k : virtual_keys)
        n += snprintf(keys + n, sizeof keys - n, "%s0x01:%d:%d:%d:%d:%d", n ? ":" : "", k.code, k.x,
                      screen_height() + k.below, k.width, k.height);
    char keyfile[128];
    snprintf(keyfile, sizeof keyfile, "/sys/board_properties/virtualkeys.%s", TOUCH_NAME);
    standin_write(keyfile, keys);
    // The display driver's panel size, as the board's kernel gives it.
    char info[64];
    snprintf(info, sizeof info, "xres:%d\nyres:%d", screen_width(), screen_height());
    standin_write("/sys/class/graphics/fb0/screen_info", info);
    start_steps(START_FILES);

    start_steps(START_CHOICE);
    log_boot_mode(boot_mode);
    // Drivers' messages after it, as a board's drivers log them at boot.
    start_steps(START_KERNEL_LOG);
    if (!modem_start(modem_id))
        say("the modem is missing; going on");
    if (!make_devices(panel))
        say("some input devices are missing; going on");
    sound_start();
    start_steps(START_KEYS);
    // The host's capture port, moved aside by init: /dev/ttyS1 is the modem's.
    if (!open_console("/dev/ttyFIQ0", "/dev/board-capture"))
        return false;
    // Faults in force from the start, once every device stands.
    start_steps(START_FAULTS);
    return true;
}

bool start_sysfs(const Step &st)
{
    standin_write(st.path, st.text);
    return true;
}

// A device the board does not have.
bool start_absent(const Step &st)
{
    make_absent(st.path);
    return true;
}

bool start_boot_mode(const Step &st)
{
    boot_mode = st.text;
    return true;
}

bool start_modem(const Step &st)
{
    modem_id = st.text;
    return true;
}

bool start_panel(const Step &st)
{
    panel = static_cast<PanelProtocol>(st.value[0]);
    return true;
}

bool start_kernel_log(const Step &st)
{
    log_kernel_chatter(st.value[0]);
    return true;
}

// A key held as the board powers on: pressed before the program opens the
// key pad, so that it sees only its release.
bool start_boot_press(const Step &st)
{
    key_event(st.value[0], 1);
    say("key %d held down before the program starts", st.value[0]);
    return true;
}

bool start_boot_fault(const Step &st)
{
    if (!fault_apply(st.path, st.text, static_cast<FaultMode>(st.value[0]), st.word))
        say("boot-fault at line %d not set; going on", st.line);
    return true;
}
