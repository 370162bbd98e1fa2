// gsensor: the G-sensor item. Finds the input device named "gsensor", starts
// the sensor through the sensor daemon's device, and from then on shows the
// three acceleration values in m/s² on its result line, about ten times a
// second, for the operator to watch while tilting the board. The input
// thread never sees this device (the event layer leaves it out), so this
// thread is its only reader.
//
// Owns the three axis values and the outcome of the last read, both per
// thread: a second "gsensor" case keeps its own.
#include "items/gsensor.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "core/path.h"
#include "core/result_line.h"
#include "items/request_bounds.h"
#include "ui/input.h"
#include "ui/screen.h"

static constexpr const char *sensor_name = "gsensor";
static constexpr const char *daemon_path = "/dev/mma8452_daemon";
// A raw 1,000,000 is one standard gravity.
static constexpr double raw_to_mps2 = 9.80665e-6;
static constexpr useconds_t refresh_us = 100000;

static thread_local float axes[3];
static thread_local ssize_t last_read_bytes = sizeof(input_event);
static thread_local int last_read_errno;

int gsensor_store_axis(int code, int raw)
{
    if (code >= ABS_X && code <= ABS_Z)
        axes[code] = static_cast<float>(raw * raw_to_mps2);
    return 0;
}

float gsensor_axis(int code) { return code >= ABS_X && code <= ABS_Z ? axes[code] : 0.0f; }

void gsensor_axes_reset()
{
    for (float &a : axes)
        a = 0.0f;
}

int gsensor_read_event(int fd)
{
    input_event ev;
    ssize_t n = read(fd, &ev, sizeof(ev));
    last_read_bytes = n;
    last_read_errno = n < 0 ? errno : 0;
    if (n != static_cast<ssize_t>(sizeof(ev))) {
        puts("gsensor read fail!");
        // An end of file or a part of a record is a failed read too.
        return n < 0 ? static_cast<int>(n) : -1;
    }
    if (ev.type == EV_ABS)
        gsensor_store_axis(ev.code, ev.value);
    return 0;
}

int gsensor_device_gone(int fd)
{
    // As in the input thread: a read that ended or failed for good, on a
    // device that poll reports hung up or in error, will never read again.
    bool failed = last_read_bytes == 0 ||
                  (last_read_bytes < 0 && last_read_errno != EINTR && last_read_errno != EAGAIN);
    if (!failed)
        return 0;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) < 0)
        return 0;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

void gsensor_show_axes(int row)
{
    const StatusWord &pass = status_words[STATUS_PASS];
    // x, z, y: the order of the boards' line, not x, y, z.
    screen_printf_live(0, row, pass.red, pass.green, pass.blue, pass.alpha, "%s:[%s] { %2d,%2d,%2d }\n",
                       GSENSOR_LABEL, pass.word, static_cast<int>(axes[ABS_X]),
                       static_cast<int>(axes[ABS_Z]), static_cast<int>(axes[ABS_Y]));
}

static void show_fail(TestCase *tc, int row)
{
    const StatusWord &fail = status_words[STATUS_FAIL];
    verdict_printf(tc, false, row, fail.red, fail.green, fail.blue, fail.alpha, "%s:[%s]\n",
                   GSENSOR_LABEL, fail.word);
    tc->result.store(-1);
}

void gsensor_follow(TestCase *tc, int fd)
{
    int row = tc->row.load();
    // A started sensor reports at once; one that never does has failed.
    int bound = request_bound_ms(BOUND_GSENSOR_FIRST_EVENT);
    pollfd first = {fd, POLLIN, 0};
    int ready;
    do
        ready = poll(&first, 1, bound);
    while (ready < 0 && errno == EINTR);
    if (ready == 0) {
        printf("gsensor sent no event for %d ms!\n", bound);
        show_fail(tc, row);
        return;
    }
    for (;;) {
        // One raw event a pass, whatever its type.
        if (gsensor_read_event(fd) < 0 && gsensor_device_gone(fd)) {
            // A failing read of a device that has gone would otherwise be
            // logged ten times a second for the rest of the run; and a
            // sensor whose cable came loose has failed, whatever it showed
            // before.
            printf("gsensor device is gone\n");
            show_fail(tc, row);
            return;
        }
        gsensor_show_axes(row);
        // The green line with the axes is the item's pass.
        result_line_verdict(tc);
        usleep(refresh_us);
    }
}

static int start_sensor_now(void *data) { return ioctl(*static_cast<int *>(data), GSENSOR_DAEMON_START); }

void *gsensor_test(void *arg)
{
    TestCase *tc = static_cast<TestCase *>(arg);
    int row = take_result_row(tc);
    result_line_testing(row, GSENSOR_LABEL);

    int input_fd = input_find_device(sensor_name);
    if (input_fd < 0) {
        show_fail(tc, row);
        return arg;
    }
    int daemon_fd = path_open(daemon_path, O_RDONLY);
    if (daemon_fd < 0) {
        puts("opne gsensor demon fail");
        show_fail(tc, row);
        close(input_fd);
        return arg;
    }
    int started = -1;
    bool returned = call_within_bound(BOUND_SENSOR_START, start_sensor_now, &daemon_fd, sizeof(daemon_fd),
                                      &started) == 0;
    if (!returned || started < 0) {
        puts("start sensor fail!");
        show_fail(tc, row);
        // A start left behind still uses the daemon's descriptor.
        if (returned)
            close(daemon_fd);
        close(input_fd);
        return arg;
    }
    gsensor_follow(tc, input_fd);
    close(daemon_fd);
    close(input_fd);
    return arg;
}
