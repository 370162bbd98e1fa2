// input_thread: the one reader of the input devices, for the whole run.
//
// Touches paint strokes through the screen manager and are offered to the
// items' tap hook at each lift; key releases go to the items' key hook while
// it is armed; and every key's hold is timed in whole seconds from its press,
// because a release after a hold of more than four seconds is how the
// operator ends the run.
// Owns touch_in_progress and the key time stamps; sets touch_drawing, which
// the screen manager reads.
#include "ui/input.h"

#include <bitset>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

#include "ui/screen.h"

std::atomic<int> touch_in_progress{0};

static constexpr int key_touch_button = BTN_TOUCH;   // 330, sent by touch panels
static constexpr int key_wake_up = KEY_WAKEUP;       // 143
static constexpr long hold_to_end_seconds = 4;

// Holds are timed on the monotonic clock: the RTC item sets the wall clock
// (to a date years back) while the run goes on, and a hold across that set
// would otherwise be lost.
static int clock_now(timeval *tv)
{
    timespec ts;
    int rc = clock_gettime(CLOCK_MONOTONIC, &ts);
    tv->tv_sec = ts.tv_sec;
    tv->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
    return rc;
}

static int no_tap(int, int) { return 0; }
static int not_armed() { return 0; }
static int no_release(int) { return 0; }

static std::atomic<int (*)(timeval *)> now_hook{clock_now};
// The items' hooks, and the tap a test puts in their place (null: none).
static std::atomic<int (*)(int, int)> item_tap_hook{no_tap};
static std::atomic<int (*)()> key_armed_hook{not_armed};
static std::atomic<int (*)(int)> key_release_hook{no_release};
static std::atomic<int (*)(int, int)> test_tap_hook{nullptr};

void input_thread_set_item_hooks(const InputItemHooks *hooks)
{
    item_tap_hook = hooks && hooks->tap ? hooks->tap : no_tap;
    key_armed_hook = hooks && hooks->key_armed ? hooks->key_armed : not_armed;
    key_release_hook = hooks && hooks->key_release ? hooks->key_release : no_release;
}

void input_thread_set_hooks(const InputThreadHooks *hooks)
{
    now_hook = hooks && hooks->now ? hooks->now : clock_now;
    test_tap_hook = hooks ? hooks->tap : nullptr;
}

static int tap(int x, int y)
{
    int (*test_tap)(int, int) = test_tap_hook.load();
    return test_tap ? test_tap(x, y) : item_tap_hook.load()(x, y);
}

// x is the high half taken with its sign, y the low half without.
static void unpack_point(int value, int *x, int *y)
{
    *x = value >> 16;
    *y = value & 0xFFFF;
}

static void on_touch(const input_event *ev, int *touch_active)
{
    int x, y;
    unpack_point(ev->value, &x, &y);
    if (ev->code == TOUCH_CODE_LIFT) {
        touch_drawing = 0;
        tap(x, y);
        screen_touch_draw(2, x, y);
        touch_in_progress = 0;
        *touch_active = 0;
    } else if (ev->code == TOUCH_CODE_GONE) {
        // The touch's device went away: no lift will come. End the touch as
        // a lift would, or the reads would go on without waiting and live
        // lines stay held back for the rest of the run; but offer no tap,
        // since the finger never lifted.
        printf("W:touch ended without a lift\n");
        touch_drawing = 0;
        screen_touch_draw(2, x, y);
        touch_in_progress = 0;
        *touch_active = 0;
    } else if (ev->code == TOUCH_CODE_POINT) {
        if (!*touch_active) {
            screen_touch_draw(0, x, y);
            touch_in_progress = 1;
            *touch_active = 1;
        } else {
            touch_drawing = 1;
            screen_touch_draw(1, x, y);
        }
    }
}

// The keys whose press (or repeat) the thread has seen and whose release has
// not come yet. A key held when the program started sends its release only:
// that release times no hold, since the program never saw the hold begin.
using KeysDown = std::bitset<1 << 16>;

// Returns 1 when the event ends the run.
static int on_key(const input_event *ev, timeval *key_down_time, KeysDown *down)
{
    printf("E:TOUCH_KEY: %d\n", ev->code);
    if (ev->code == key_touch_button || ev->code == key_wake_up)
        return 0;
    if (ev->value != 0) {
        // A repeat restarts the hold, like a press.
        now_hook.load()(key_down_time);
        down->set(ev->code);
        printf("key down:%lu\n", static_cast<unsigned long>(key_down_time->tv_sec));
        touch_in_progress = 0;
        return 0;
    }
    bool seen = down->test(ev->code);
    down->reset(ev->code);
    int armed = key_armed_hook.load()();
    long hold = 0;
    if (seen) {
        timeval key_up_time = {};
        now_hook.load()(&key_up_time);
        hold = static_cast<long>(key_up_time.tv_sec - key_down_time->tv_sec);
        printf("key hold time:%lu, g_key_test=%d\n", static_cast<unsigned long>(hold), armed);
    } else {
        printf("key %d released without a press seen: no hold, g_key_test=%d\n", ev->code, armed);
    }
    if (armed)
        key_release_hook.load()(ev->code);
    touch_in_progress = 0;
    return seen && hold > hold_to_end_seconds;
}

void *input_thread(void *unused)
{
    (void)unused;
    printf("E:start input thread!\n");
    int touch_active = 0;
    timeval key_down_time = {};
    KeysDown keys_down;
    for (;;) {
        input_event ev;
        if (input_read_event(&ev, touch_in_progress) != 0) {
            // Nothing pending while a touch is held. Nothing here is timed
            // between events (a hold is measured at its release), so the
            // thread waits for the next one instead of polling again at once:
            // a held finger would otherwise take a whole core from the items.
            input_wait_event(-1);
            continue;
        }
        if (ev.type == EV_ABS)
            on_touch(&ev, &touch_active);
        else if (ev.type == EV_KEY && on_key(&ev, &key_down_time, &keys_down))
            return nullptr;
    }
}

int run_input_thread()
{
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, input_thread, nullptr);
    if (rc != 0) {
        printf("E:Unable to start input thread: %s\n", strerror(rc));
        return -1;
    }
    pthread_join(thread, nullptr);
    return 0;
}
