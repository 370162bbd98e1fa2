// board-devtest: drives the stand-in module's devices from the guest as the
// program would, and prints what they answered, one "devtest: " line each,
// for the board's own tests. Static, built on the host, in the ramdisk as
// /sbin/board-devtest.
//
//   board-devtest idle                 the program of a device test: logs the
//                                      driver's start line, then waits for
//                                      /run/devtest-stop (at most 120 s)
//   board-devtest fb                   the display: sizes, put, pan, commit,
//                                      mapping
//   board-devtest alarm SECONDS        sets the clock through /dev/alarm and
//                                      reads the RTC back, twice
//   board-devtest gsensor SECONDS      starts the sensor, prints the gsensor's
//                                      events for that long
//   board-devtest accel                one read of /dev/accel
//   board-devtest modem                the SIM test's requests, then
//                                      "AT+CPIN?" on the AT port of the ID
//   board-devtest bt                   both power devices on, then off
//   board-devtest ddr TEXT             writes TEXT to /proc/driver/ddr_ts
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <linux/rtc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Requests of the vendor devices, by the numbers the boards use.
constexpr unsigned long FB_COMMIT = 0x4628;
constexpr unsigned long ALARM_SET_RTC = 0x40086105;
constexpr unsigned long SENSOR_START = 0x6103;
constexpr unsigned long ACCEL_READ = 0x800D6108;
constexpr unsigned long MODEM_WAKE = 0x40041a03;
constexpr unsigned long MODEM_GET_ID = 0x80041a07;
constexpr unsigned long MODEM_SET = 0x40041a02;
constexpr unsigned long BTHWCTL_POWER = 0xc004f600;
constexpr unsigned long TCC_BT_POWER = 60004;

struct AlarmTime {
    int32_t sec, nsec;
};
static_assert(sizeof(AlarmTime) == 8);

struct AccelData {
    int32_t axis[3];
    uint8_t status;
} __attribute__((packed));
static_assert(sizeof(AccelData) == 13);

void out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

void out(const char *fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    printf("devtest: %s\n", line);
    fflush(stdout);
}

// "0" for success, else the error's name as strerror gives it.
const char *result(int r)
{
    return r >= 0 ? "0" : strerror(errno);
}

long long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int idle()
{
    int fd = open("/dev/ttyFIQ0", O_WRONLY | O_NOCTTY);
    if (fd < 0) {
        out("idle: cannot open /dev/ttyFIQ0: %s", strerror(errno));
        return 1;
    }
    // The driver plays the scenario once it sees this.
    const char start[] = "E:start input thread!\n";
    if (write(fd, start, sizeof start - 1) < 0)
        return 1;
    for (int i = 0; i < 1200 && access("/run/devtest-stop", F_OK) != 0; i++)
        usleep(100000);
    const char done[] = "devtest idle done\n";
    if (write(fd, done, sizeof done - 1) < 0)
        return 1;
    close(fd);
    return 0;
}

int fb()
{
    // The console in graphics mode, as the program sets it: in text mode
    // the kernel's console pans the display back to its own page.
    int tty = open("/dev/tty0", O_RDWR);
    if (tty >= 0 && ioctl(tty, KDSETMODE, KD_GRAPHICS) != 0)
        out("fb: KDSETMODE: %s", strerror(errno));
    int fd = open("/dev/graphics/fb0", O_RDWR);
    if (fd < 0) {
        out("fb: cannot open /dev/graphics/fb0: %s", strerror(errno));
        return 1;
    }
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        out("fb: cannot read the screen information: %s", strerror(errno));
        return 1;
    }
    out("fb: %ux%u, %u bits, rgb %u/%u %u/%u %u/%u, smem_len %u, line_length %u", var.xres, var.yres,
        var.bits_per_pixel, var.red.offset, var.red.length, var.green.offset, var.green.length, var.blue.offset,
        var.blue.length, fix.smem_len, fix.line_length);
    // Two pages, as the program asks for them.
    var.yres_virtual = 2 * var.yres;
    var.yoffset = 0;
    var.activate = FB_ACTIVATE_FORCE;
    int r = ioctl(fd, FBIOPUT_VSCREENINFO, &var);
    out("fb: put yres_virtual %u: %s", 2 * var.yres, result(r));
    fb_var_screeninfo back{};
    ioctl(fd, FBIOGET_VSCREENINFO, &back);
    var.yoffset = var.yres;
    r = ioctl(fd, FBIOPUT_VSCREENINFO, &var);
    ioctl(fd, FBIOGET_VSCREENINFO, &back);
    out("fb: pan to yoffset %u: %s, reads back %u", var.yres, result(r), back.yoffset);
    r = ioctl(fd, FB_COMMIT, 0);
    out("fb: commit 0: %s", result(r));
    r = ioctl(fd, FB_COMMIT, 1);
    out("fb: commit 1: %s", result(r));
    // The mapping and the device's reads see the same memory.
    void *map = mmap(nullptr, fix.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        out("fb: mmap %u: %s", fix.smem_len, strerror(errno));
        return 1;
    }
    uint16_t *pixels = static_cast<uint16_t *>(map);
    size_t last = fix.smem_len / 2 - 1;
    pixels[0] = 0xf800;
    pixels[last] = 0x07e0;
    uint16_t first_back = 0, last_back = 0;
    pread(fd, &first_back, 2, 0);
    pread(fd, &last_back, 2, static_cast<off_t>(last) * 2);
    out("fb: mapped %u bytes, first pixel %#x, last %#x", fix.smem_len, first_back, last_back);
    munmap(map, fix.smem_len);
    close(fd);
    if (tty >= 0) {
        ioctl(tty, KDSETMODE, KD_TEXT);
        close(tty);
    }
    return 0;
}

int rtc_read(rtc_time *tm)
{
    int fd = open("/dev/rtc0", O_RDONLY);
    if (fd < 0)
        return -1;
    int r = ioctl(fd, RTC_RD_TIME, tm);
    close(fd);
    return r;
}

int alarm(long seconds)
{
    int fd = open("/dev/alarm", O_RDWR);
    if (fd < 0) {
        out("alarm: cannot open /dev/alarm: %s", strerror(errno));
        return 1;
    }
    AlarmTime t{static_cast<int32_t>(seconds), 0};
    int r = ioctl(fd, ALARM_SET_RTC, &t);
    out("alarm: set %ld: %s", seconds, result(r));
    close(fd);
    // The clock as set, then 1.5 s later: it must have run on.
    long read_at[2];
    for (int i = 0; i < 2; i++) {
        rtc_time tm{};
        if (rtc_read(&tm) != 0) {
            out("alarm: cannot read the RTC: %s", strerror(errno));
            return 1;
        }
        out("alarm: rtc %04d-%02d-%02d %02d:%02d:%02d, clock %ld", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
            tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long>(time(nullptr)));
        read_at[i] = ((tm.tm_mday * 24L + tm.tm_hour) * 60 + tm.tm_min) * 60 + tm.tm_sec;
        if (i == 0)
            usleep(1500000);
    }
    out("alarm: rtc %s", read_at[1] > read_at[0] ? "runs" : "stands still");
    return 0;
}

int find_input(const char *name)
{
    DIR *dir = opendir("/dev/input");
    if (!dir)
        return -1;
    int found = -1;
    while (dirent *e = readdir(dir)) {
        char path[300], got[80] = "";
        snprintf(path, sizeof path, "/dev/input/%s", e->d_name);
        int fd = open(path, O_RDONLY);
        if (fd < 0)
            continue;
        if (ioctl(fd, EVIOCGNAME(sizeof got - 1), got) > 0 && strcmp(got, name) == 0) {
            found = fd;
            break;
        }
        close(fd);
    }
    closedir(dir);
    return found;
}

int gsensor(double seconds)
{
    int in = find_input("gsensor");
    if (in < 0) {
        out("gsensor: no input device gsensor");
        return 1;
    }
    int fd = open("/dev/mma8452_daemon", O_RDONLY);
    if (fd < 0) {
        out("gsensor: cannot open /dev/mma8452_daemon: %s", strerror(errno));
        return 1;
    }
    int r = ioctl(fd, SENSOR_START);
    out("gsensor: start: %s", result(r));
    long long until = now_ms() + static_cast<long long>(seconds * 1000);
    for (long long left; (left = until - now_ms()) > 0;) {
        pollfd p{in, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        input_event ev;
        if (read(in, &ev, sizeof ev) != static_cast<ssize_t>(sizeof ev))
            break;
        if (ev.type == EV_ABS)
            out("gsensor: axis %d %d", ev.code, ev.value);
        else if (ev.type == EV_SYN)
            out("gsensor: frame");
    }
    out("gsensor: done");
    return 0;
}

int accel()
{
    int fd = open("/dev/accel", O_RDWR);
    if (fd < 0) {
        out("accel: cannot open /dev/accel: %s", strerror(errno));
        return 1;
    }
    AccelData d{};
    memset(&d, 0x55, sizeof d);
    int r = ioctl(fd, ACCEL_READ, &d);
    out("accel: read: %s, %d %d %d, status %d", result(r), d.axis[0], d.axis[1], d.axis[2], d.status);
    close(fd);
    return 0;
}

// The AT port by modem ID, as the boards' SIM test has it.
const char *at_port(uint32_t id)
{
    if (id == 0 || id > 14)
        return nullptr;
    return id == 3 ? "/dev/ttyUSB0" : id == 5 ? "5" : "/dev/ttyS1";
}

// What came from the port within ms, its CR and LF written as \r and \n,
// one line per read.
void at_read(int fd, int ms)
{
    long long until = now_ms() + ms;
    for (long long left; (left = until - now_ms()) > 0;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buf[256], shown[1100];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        size_t k = 0;
        for (ssize_t i = 0; i < n && k + 3 < sizeof shown; i++) {
            if (buf[i] == '\r' || buf[i] == '\n') {
                shown[k++] = '\\';
                shown[k++] = buf[i] == '\r' ? 'r' : 'n';
            } else {
                shown[k++] = buf[i];
            }
        }
        shown[k] = 0;
        out("modem: read \"%s\"", shown);
    }
}

int modem()
{
    int fd = open("/dev/voice_modem", O_RDWR);
    if (fd < 0) {
        out("modem: cannot open /dev/voice_modem: %s", strerror(errno));
        return 1;
    }
    uint32_t one = 1, id = 0;
    int r = ioctl(fd, MODEM_WAKE, &one);
    out("modem: wake: %s", result(r));
    r = ioctl(fd, MODEM_GET_ID, &id);
    out("modem: id: %s, %u", result(r), id);
    if (r == 0) {
        const char *port = at_port(id);
        int at = port ? open(port, O_RDWR | O_NOCTTY) : -1;
        if (at < 0) {
            out("modem: cannot open the AT port %s", port ? port : "(none)");
        } else {
            termios t;
            tcgetattr(at, &t);
            cfmakeraw(&t);
            cfsetspeed(&t, id == 13 ? B460800 : B115200);
            r = tcsetattr(at, TCSANOW, &t);
            out("modem: port %s: %s", port, result(r));
            const char cmd[] = "AT+CPIN?\r\n";
            r = static_cast<int>(write(at, cmd, sizeof cmd - 1));
            out("modem: wrote AT+CPIN?: %d", r);
            at_read(at, 1500);
            out("modem: read done");
            close(at);
        }
    }
    r = ioctl(fd, MODEM_SET, &one);
    out("modem: set: %s", result(r));
    close(fd);
    return 0;
}

int bt()
{
    struct Dev {
        const char *path;
        unsigned long request;
    };
    constexpr Dev devs[] = {{"/dev/bthwctl", BTHWCTL_POWER}, {"/dev/tcc_bt_dev", TCC_BT_POWER}};
    for (const Dev &d : devs) {
        int fd = open(d.path, O_RDWR);
        if (fd < 0) {
            out("bt: cannot open %s: %s", d.path, strerror(errno));
            continue;
        }
        constexpr uint32_t powers[] = {1, 0};
        for (uint32_t v : powers) {
            uint32_t value = v;
            int r = ioctl(fd, d.request, &value);
            out("bt: %s power %u: %s", d.path, v, result(r));
        }
        int r = ioctl(fd, d.request + 1, nullptr);
        out("bt: %s another request: %s", d.path, result(r));
        close(fd);
    }
    return 0;
}

int ddr(const char *text)
{
    int fd = open("/proc/driver/ddr_ts", O_WRONLY);
    if (fd < 0) {
        out("ddr: cannot open /proc/driver/ddr_ts: %s", strerror(errno));
        return 1;
    }
    char line[512];
    snprintf(line, sizeof line, "%s\n", text);
    ssize_t n = write(fd, line, strlen(line));
    out("ddr: wrote %zd of %zu", n, strlen(line));
    close(fd);
    char back[512] = "";
    fd = open("/proc/driver/ddr_ts", O_RDONLY);
    ssize_t got = fd >= 0 ? read(fd, back, sizeof back - 1) : -1;
    if (got > 0) {
        back[got] = 0;
        back[strcspn(back, "\n")] = 0;
    }
    out("ddr: reads back \"%s\"", back);
    if (fd >= 0)
        close(fd);
    return 0;
}

int usage()
{
    fprintf(stderr, "usage: board-devtest idle | fb | alarm SECONDS | gsensor SECONDS | accel | modem | bt | ddr TEXT\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    const char *what = argv[1];
    if (!strcmp(what, "idle"))
        return idle();
    if (!strcmp(what, "fb"))
        return fb();
    if (!strcmp(what, "alarm") && argc == 3)
        return alarm(strtol(argv[2], nullptr, 10));
    if (!strcmp(what, "gsensor") && argc == 3)
        return gsensor(strtod(argv[2], nullptr));
    if (!strcmp(what, "accel"))
        return accel();
    if (!strcmp(what, "modem"))
        return modem();
    if (!strcmp(what, "bt"))
        return bt();
    if (!strcmp(what, "ddr") && argc == 3)
        return ddr(argv[2]);
    return usage();
}
