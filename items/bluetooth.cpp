// bluetooth: the Bluetooth item. Finds out which chip the board carries (the
// script's "chip_type", else the name of the Bluetooth rfkill device) and
// proves that it comes up: bdt reports the adapter on, or the chip is powered,
// its HCI attach daemon started on /dev/ttyS0 and HCI device 0 brought up and
// opened through BlueZ's libbluetooth, or a USB chip's driver has registered
// its HCI device in the kernel log. Owns the chip code, the rfkill index with
// its state path and the rfkill chip name; only the item's thread uses them.
#include "items/bluetooth.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <bluetooth/hci_lib.h>

#include "core/path.h"
#include "core/result_line.h"
#include "core/script.h"
#include "items/request_bounds.h"
#include "ui/screen.h"

// Chip codes.
enum : int {
    BT_CHIP_UNSUPPORTED = -1,
    BT_CHIP_QV903 = 5,
    BT_CHIP_MT6622 = 8,
    BT_CHIP_RDA587X = 9,
    BT_CHIP_RDA5990 = 10,
    BT_CHIP_RTK8723AS = 11,
    BT_CHIP_RTK8723BS = 12,
    BT_CHIP_RTK8723AU = 13,
    BT_CHIP_RTK8723BU = 14,
    BT_CHIP_BK3515 = 15,
};

struct BtChip {
    const char *chip_type;   // the script's "chip_type", compared exactly
    int code;
};

static constexpr BtChip bt_chips[] = {
    {"qv903", BT_CHIP_QV903},         {"mt6622", BT_CHIP_MT6622},       {"rda587x", BT_CHIP_RDA587X},
    {"rda5990", BT_CHIP_RDA5990},     {"rtk8723as", BT_CHIP_RTK8723AS}, {"rtk8723bs", BT_CHIP_RTK8723BS},
    {"rtk8723au", BT_CHIP_RTK8723AU}, {"rtk8723bu", BT_CHIP_RTK8723BU}, {"bk3515", BT_CHIP_BK3515},
};

// Names of the Bluetooth rfkill device of the chips found that way; all take
// the bdt path.
static constexpr const char *bt_rfkill_names[] = {
    "qv903_26M", "qv903", "ap6210", "ap6330", "ap6476", "ap6493",
};

// The chips brought up by an HCI attach daemon on the serial port.
struct BtAttach {
    int code;
    const char *command;   // run through the shell, in the background
};

static constexpr BtAttach bt_attach_commands[] = {
    {BT_CHIP_MT6622, "/system/bin/hciattach_mtk -n -t 10 -s 115200 /dev/ttyS0 mtk 1500000 noflow &"},
    {BT_CHIP_RDA587X, "/system/bin/hciattach_5876 -n -s 115200 /dev/ttyS0 rda 1500000 noflow &"},
    {BT_CHIP_RDA5990, "/system/bin/hciattach_5990 -n -s 115200 /dev/ttyS0 rda 921600 noflow &"},
    {BT_CHIP_RTK8723AS, "/system/bin/hciattach_8723 -n -s 115200  /dev/ttyS0 rtk_h5 &"},
};

// bdt reads its three commands from the echo; the line feeds are part of the
// quoted argument.
static constexpr const char *bdt_command = "echo \"enable\ndisable\nquit\" | bdt";
static constexpr const char *bdt_adapter_on = "ADAPTER STATE UPDATED : ON";
static constexpr int bdt_polls = 10;
static constexpr int bdt_read_bytes = 1024;

static constexpr const char *usb_probe_command = "busybox dmesg | toolbox grep 'hci_register_dev success'";
static constexpr const char *usb_module_command = "insmod /res/rtk_btusb.ko";

static constexpr int hci_up_tries = 50;
static constexpr useconds_t hci_up_interval_us = 200 * 1000;

// Vendor power devices; their requests are in bluetooth.h.
static constexpr const char *bthwctl_path = "/dev/bthwctl";
static constexpr const char *tcc_bt_path = "/dev/tcc_bt_dev";

static_assert(AF_BLUETOOTH == 31 && BTPROTO_HCI == 1);
static_assert(HCIDEVUP == 0x400448c9);

static constexpr int BT_PATH_BYTES = 64;

static int bt_chip_code = BT_CHIP_QV903;
static int bt_rfkill_index = -1;
static char bt_rfkill_state_path[BT_PATH_BYTES];
static char bt_chip_name[BT_CHIP_NAME_BYTES];

void bt_state_reset()
{
    bt_chip_code = BT_CHIP_QV903;
    bt_rfkill_index = -1;
    bt_rfkill_state_path[0] = '\0';
    bt_chip_name[0] = '\0';
}

int bt_current_chip_code() { return bt_chip_code; }
int bt_current_rfkill_index() { return bt_rfkill_index; }
const char *bt_current_chip_name() { return bt_chip_name; }

int bt_rfkill_find()
{
    for (int i = 0;; i++) {
        char path[BT_PATH_BYTES];
        snprintf(path, sizeof(path), "/sys/class/rfkill/rfkill%d/type", i);
        int fd = path_open(path, O_RDONLY);
        if (fd < 0) {
            int err = errno;
            printf("W:open(%s) failed: %s (%d)\n", path, strerror(err), err);
            return -1;
        }
        char type[16];
        ssize_t n = read(fd, type, sizeof(type));
        close(fd);
        if (n > 8 && memcmp(type, "bluetooth", 9) == 0) {
            bt_rfkill_index = i;
            snprintf(bt_rfkill_state_path, sizeof(bt_rfkill_state_path), "/sys/class/rfkill/rfkill%d/state", i);
            return 0;
        }
    }
}

int bt_rfkill_read_name(char *buf, size_t size)
{
    if (!buf || size == 0)
        return -1;
    if (bt_rfkill_index == -1 && bt_rfkill_find() < 0)
        return -1;
    char path[BT_PATH_BYTES];
    snprintf(path, sizeof(path), "/sys/class/rfkill/rfkill%d/name", bt_rfkill_index);
    int fd = path_open(path, O_RDONLY);
    if (fd < 0) {
        int err = errno;
        printf("open(%s) failed: %s (%d)", path, strerror(err), err);
        return -1;
    }
    // The name is terminated inside the buffer: at most size - 1 bytes.
    ssize_t n = read(fd, buf, size - 1);
    if (n < 0) {
        int err = errno;
        printf("read(%s) failed: %s (%d)", path, strerror(err), err);
        close(fd);
        return -1;
    }
    buf[n] = '\0';
    if (n > 0 && buf[n - 1] == '\n')
        buf[n - 1] = '\0';
    close(fd);
    return 0;
}

// The rfkill state file takes "1" for on and "0" for off.
static int rfkill_set_power(int on)
{
    if (bt_rfkill_index == -1 && bt_rfkill_find() < 0)
        return -1;
    int fd = path_open(bt_rfkill_state_path, O_WRONLY);
    if (fd < 0) {
        int err = errno;
        printf("open(%s) for write failed: %s (%d)\n", bt_rfkill_state_path, strerror(err), err);
        return -1;
    }
    const char value = on ? '1' : '0';
    if (write(fd, &value, 1) < 0) {
        int err = errno;
        printf("write(%s) failed: %s (%d)\n", bt_rfkill_state_path, strerror(err), err);
        close(fd);
        return -1;
    }
    close(fd);
    return 0;
}

static int bthwctl_set_power(int on)
{
    int fd = path_open(bthwctl_path, O_RDWR);
    if (fd < 0) {
        int err = errno;
        printf("E:Open %s to set BT power fails: %s(%d)", bthwctl_path, strerror(err), err);
        return -1;
    }
    int32_t value = on ? 1 : 0;
    int ret = ioctl(fd, BTHWCTL_SET_POWER, &value);
    if (ret < 0) {
        int err = errno;
        printf("E:Set BT power %d fails: %s(%d)\n", value, strerror(err), err);
    }
    close(fd);
    return ret;
}

// The TCC driver is switched off and on again, whatever was asked.
static int tcc_set_power()
{
    int fd = path_open(tcc_bt_path, O_RDWR);
    if (fd < 0) {
        printf("[###### TCC BT #######] [%s] open error[%d]\n", tcc_bt_path, fd);
        return -1;
    }
    for (int32_t want : {0, 1}) {
        int32_t value = want;
        ioctl(fd, TCC_BT_SET_POWER, &value);
        printf("[##### TCC BT #####] set_bluetooth_power [%d]\n", value);
    }
    close(fd);
    return 0;
}

static int set_power_now(void *data)
{
    int on = *static_cast<int *>(data);
    switch (bt_chip_code) {
    case BT_CHIP_MT6622:
        return bthwctl_set_power(on);
    case BT_CHIP_RDA587X:
        return tcc_set_power();
    case BT_CHIP_RDA5990:
        return 0;
    default:
        return rfkill_set_power(on);
    }
}

// A power device that never answers fails the switch, as one that refuses.
int set_bluetooth_power(int on)
{
    int rc = -1;
    if (call_within_bound(BOUND_BT_POWER, set_power_now, &on, sizeof(on), &rc) < 0)
        return -1;
    return rc;
}

// Fetches "chip_type" into text (BT_CHIP_TEXT_BYTES); returns 0 when found.
static int fetch_chip_type(char *text)
{
    int32_t words[BT_CHIP_TEXT_BYTES / 4];
    memset(text, 0, BT_CHIP_TEXT_BYTES);
    if (script_fetch("bluetooth", "chip_type", words, BT_CHIP_TEXT_BYTES / 4) != 0)
        return -1;
    memcpy(text, words, BT_CHIP_TEXT_BYTES - 1);
    text[BT_CHIP_TEXT_BYTES - 1] = '\0';
    return 0;
}

// The chip code for a "chip_type" text, or 0 when the table has no such chip.
static int chip_code_of(const char *text)
{
    for (const BtChip &chip : bt_chips)
        if (strcmp(chip.chip_type, text) == 0)
            return chip.code;
    return 0;
}

static bool rfkill_name_listed(const char *name)
{
    for (const char *listed : bt_rfkill_names)
        if (strcmp(listed, name) == 0)
            return true;
    return false;
}

// The chip by its script text, else by its rfkill name. The two callers word
// their messages differently (prefix "[BT_TEST] " or ""): the thread goes on
// with an empty name when the name cannot be read, the enable path stops.
static int choose_chip(const char *text, const char *prefix)
{
    int code = chip_code_of(text);
    if (code != 0)
        return code;
    if (bt_rfkill_read_name(bt_chip_name, sizeof(bt_chip_name)) < 0) {
        printf("%sCan't read BT chip name\n", prefix);
        bt_chip_name[0] = '\0';
        if (prefix[0] == '\0')
            return BT_CHIP_UNSUPPORTED;
    }
    if (rfkill_name_listed(bt_chip_name))
        return BT_CHIP_QV903;
    printf("%sNot support BT chip, skip bt test.\n", prefix);
    return BT_CHIP_UNSUPPORTED;
}

// Mode changes for bdt's daemon; their failures are logged and ignored.
static void bdt_change_modes()
{
    char buf[PATH_MAX];
    if (!path_resolve(bthwctl_path, buf, sizeof(buf)) || chmod(buf, 0660) != 0)
        printf("[BT_TEST] Error changing permissions of %s to 0660: %s\n", bthwctl_path, strerror(errno));
    static constexpr const char *open_paths[] = {
        "/sys/class/rfkill/rfkill0/state",
        "/sys/class/rfkill/rfkill0/type",
        "/dev/ttyS0",
    };
    for (const char *path : open_paths)
        if (!path_resolve(path, buf, sizeof(buf)) || chmod(buf, 0775) != 0)
            printf("[BT_TEST] Error changing permissions of %s to 0775 %s\n", path, strerror(errno));
    printf("[BT_TEST] Change mode finish\n");
}

// Starts cmd through the ramdisk's shell (the one run_shell runs) with its
// standard output on a pipe; returns the pipe's read end, or -1.
static int bdt_pipe_open(const char *cmd, pid_t *pid)
{
    char sh[PATH_MAX];
    if (!path_resolve("/sbin/sh", sh, sizeof(sh)))
        return -1;
    char arg0[] = "sh", arg1[] = "-c";
    char *argv[] = {arg0, arg1, const_cast<char *>(cmd), nullptr};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        // dup2 clears close-on-exec on the copy.
        if (dup2(fds[1], STDOUT_FILENO) < 0)
            _exit(127);
        execve(sh, argv, environ);
        _exit(127);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return -1;
    }
    *pid = child;
    return fds[0];
}

struct BdtPipe {
    int fd;
    pid_t pid;
};

// Closes the pipe and waits for the shell, as pclose does.
static int bdt_pipe_close_now(void *data)
{
    const BdtPipe *pipe = static_cast<const BdtPipe *>(data);
    close(pipe->fd);
    int status;
    while (waitpid(pipe->pid, &status, 0) < 0 && errno == EINTR) {
    }
    return 0;
}

// Returns 0, or -1 when bdt has not ended within its bound.
static int bdt_pipe_close(int fd, pid_t pid)
{
    BdtPipe pipe = {fd, pid};
    return call_within_bound(BOUND_BDT_EXIT, bdt_pipe_close_now, &pipe, sizeof(pipe), nullptr);
}

int bt_bdt_test()
{
    bdt_change_modes();
    pid_t pid = -1;
    int fd = bdt_pipe_open(bdt_command, &pid);
    if (fd < 0) {
        printf("[BT_TEST] run bdt fail!\n");
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    printf("[BT_TEST] running bdt for bluetooth test...\n");

    bool on = false;
    for (int left = bdt_polls - 1; left >= 0; left--) {
        // Each chunk is searched on its own: the marker must come whole.
        char chunk[bdt_read_bytes];
        memset(chunk, 0, sizeof(chunk));
        ssize_t n = read(fd, chunk, sizeof(chunk) - 1);
        if (n > 0) {
            printf("[BT_TEST] read: %s\n", chunk);
            if (strstr(chunk, bdt_adapter_on)) {
                printf("[BT_TEST] bt test success!\n");
                on = true;
                break;
            }
        }
        printf("[BT_TEST] wait %d\n", left);
        sleep(1);
    }
    // A bdt that never ends after its polls leaves the chip's state
    // unknown: the item fails.
    int closed = bdt_pipe_close(fd, pid);
    if (!on) {
        printf("[BT_TEST] bt test timeout!\n");
        return -1;
    }
    return closed;
}

static int enable_end(int result)
{
    printf("bluetooth_test main function end\n");
    return result;
}

// The kernel log holds the USB driver's registration line, at once or after
// the module is loaded.
static int usb_probe()
{
    int ret = run_shell(usb_probe_command);
    printf("a:ret = %d.\n", ret);
    if (ret != 0) {
        run_shell(usb_module_command);
        ret = run_shell(usb_probe_command);
    }
    printf("b:ret = %d.\n", ret);
    if (ret == 0) {
        printf("bluetooth_test success.\n");
        return enable_end(0);
    }
    printf("bluetooth_test fail.\n");
    return enable_end(-1);
}

static const char *attach_command_of(int code)
{
    for (const BtAttach &attach : bt_attach_commands)
        if (attach.code == code)
            return attach.command;
    return nullptr;
}

static int kernel_hci_socket() { return socket(AF_BLUETOOTH, SOCK_RAW | SOCK_CLOEXEC, BTPROTO_HCI); }

static int kernel_hci_dev_up(int sk) { return ioctl(sk, HCIDEVUP, 0); }

static std::atomic<int (*)()> hci_socket_call{kernel_hci_socket};
static std::atomic<int (*)(int)> hci_dev_up_call{kernel_hci_dev_up};

void bt_set_hci_calls(const BtHciCalls *calls)
{
    hci_socket_call = calls && calls->open_socket ? calls->open_socket : kernel_hci_socket;
    hci_dev_up_call = calls && calls->dev_up ? calls->dev_up : kernel_hci_dev_up;
}

// Brings HCI device 0 up: 50 tries 200 ms apart; a device already up counts.
// Returns 1 when up, 0 after the last try, -1 when no HCI socket can be made.
static int hci_wait_up()
{
    printf("Waiting for HCI device present...\n");
    int ret = -1;
    for (int n = hci_up_tries; n >= 1; n--) {
        printf("..%d..\n", n);
        int sk = hci_socket_call.load()();
        if (sk < 0) {
            int err = errno;
            printf("bluetooth_test Failed to create bluetooth hci socket: %s (%d)\n", strerror(err), err);
            return -1;
        }
        ret = hci_dev_up_call.load()(sk);
        if (ret == 0 || errno == EALREADY) {
            if (ret != 0)
                printf("Bluetoothd already started, unexpectedly!\n");
            printf("bt_enable success.\n");
            close(sk);
            return 1;
        }
        close(sk);
        usleep(hci_up_interval_us);
    }
    printf("%s: Timeout waiting for HCI device to come up, ret=%d\n", "bt_test_enable", ret);
    return 0;
}

int bt_test_enable()
{
    char text[BT_CHIP_TEXT_BYTES];
    bt_chip_code = BT_CHIP_QV903;
    if (fetch_chip_type(text) == 0)
        printf("script_fetch chip_type = %s.\n", text);
    int code = choose_chip(text, "");
    bt_chip_code = code;
    if (code == BT_CHIP_UNSUPPORTED)
        return enable_end(-1);
    printf("bluetooth_test main function started: chip_type = %d\n", code);

    if (code == BT_CHIP_RTK8723AU || code == BT_CHIP_RTK8723BU)
        return usb_probe();

    const char *attach = attach_command_of(code);
    if (attach && set_bluetooth_power(1) >= 0) {
        printf("Starting hciattach daemon\n");
        if (run_shell(attach) != 0) {
            printf("Failed to start hciattach\n");
            set_bluetooth_power(0);
        } else {
            int up = hci_wait_up();
            if (up == 0)
                set_bluetooth_power(0);
            if (up == 1) {
                int dev_id = hci_get_route(nullptr);
                if (dev_id < 0) {
                    printf("bluetooth_test main function fail to get dev id\n");
                    return enable_end(-1);
                }
                printf("bluetooth_test main function hci_get_route dev_id=%d\n", dev_id);
                int sock = hci_open_dev(dev_id);
                if (sock < 0) {
                    printf("bluetooth_test main function fail to open bluetooth sock\n");
                    return enable_end(-1);
                }
                fcntl(sock, F_SETFD, FD_CLOEXEC);
                printf("bluetooth_test main function hci_open_dev ok\n");
                close(sock);
                return enable_end(0);
            }
        }
    }
    printf("bluetooth_test main function fail to enable \n");
    return enable_end(-1);
}

void *bluetooth_test(void *arg)
{
    TestCase *tc = static_cast<TestCase *>(arg);
    const char *label = BLUETOOTH_LABEL;
    int row = take_result_row(tc);
    result_line_testing(row, label);

    char text[BT_CHIP_TEXT_BYTES];
    bt_chip_code = BT_CHIP_QV903;
    if (fetch_chip_type(text) == 0)
        printf("[BT_TEST] script_fetch chip_type = %s.\n", text);
    bt_chip_code = choose_chip(text, "[BT_TEST] ");
    printf("[BT_TEST] chip type is: %d\n", bt_chip_code);

    int result;
    switch (bt_chip_code) {
    case BT_CHIP_QV903:
    case BT_CHIP_RTK8723BS:
    case BT_CHIP_BK3515:
        result = bt_bdt_test();
        break;
    default:
        result = bt_test_enable();
        break;
    }

    if (result != 0)
        tc->result.store(-1);
    const StatusWord &verdict = status_words[result == 0 ? STATUS_PASS : STATUS_FAIL];
    verdict_printf(tc, false, row, verdict.red, verdict.green, verdict.blue, verdict.alpha, "%s:[%s]\n", label,
                   verdict.word);
    return nullptr;
}
