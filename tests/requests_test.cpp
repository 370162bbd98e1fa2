// The requests the program sends the board's kernel drivers and the records
// it hands them, checked against the numbers and layouts those drivers take.
//
// Every request is also taken apart into its fields (direction, type, number,
// size, in the kernel's common layout that ARM and x86 share), so that a
// record of the wrong size shows as a wrong size, not only as a wrong number.
// The board runs a 32-bit ARM kernel. Where a record's size follows the word
// size, the 32-bit figure is worked out from the kernel header's layout on
// ARM (written out beside it) and a 64-bit build checks the figure its own
// kernel takes: each target checks its own value, the cross build's tests
// under qemu-arm the board's.
#include <gtest/gtest.h>

#include <bluetooth/bluetooth.h>
#include <bluetooth/hci.h>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <linux/fb.h>
#include <linux/input.h>
#include <linux/kd.h>
#include <linux/rtc.h>
#include <linux/videodev2.h>
#include <sound/asound.h>
#include <string>

#include "camera/camera.h"
#include "items/bluetooth.h"
#include "items/cpu.h"
#include "items/gsensor.h"
#include "items/key.h"
#include "items/rtc.h"
#include "items/sim.h"
#include "ui/graphics.h"
#include "ui/input.h"

namespace {

constexpr bool board32 = sizeof(void *) == 4;

// The 32-bit board's figure, or the 64-bit build's.
constexpr unsigned long per_target(unsigned long on_board, unsigned long on_64bit)
{
    return board32 ? on_board : on_64bit;
}

enum Dir : unsigned { NONE = 0, W = 1, R = 2, RW = 3 };

struct Fields {
    unsigned dir, type, nr, size;
};

// The kernel's request layout: bits 31-30 direction, 29-16 size, 15-8 type,
// 7-0 number. Bits above 31 must be clear: the kernel takes 32 bits.
Fields fields_of(unsigned long request)
{
    return {static_cast<unsigned>(request >> 30), static_cast<unsigned>(request >> 8) & 0xff,
            static_cast<unsigned>(request) & 0xff, static_cast<unsigned>(request >> 16) & 0x3fff};
}

std::string describe(Fields f)
{
    static const char *const dirs[] = {"none", "write", "read", "read/write"};
    char type[8];
    if (isprint(static_cast<int>(f.type)))
        snprintf(type, sizeof(type), "'%c'", static_cast<char>(f.type));
    else
        snprintf(type, sizeof(type), "0x%02x", f.type);
    char text[96];
    snprintf(text, sizeof(text), "%s, type %s, number 0x%02x, %u bytes", f.dir < 4 ? dirs[f.dir] : "?", type, f.nr,
             f.size);
    return text;
}

std::string hex(unsigned long v)
{
    char text[24];
    snprintf(text, sizeof(text), "0x%08lx", v);
    return text;
}

// How the record the program passes must fit the request's size: EXACT for
// a record the driver reads or fills whole; ROOM for a buffer the driver
// fills up to the size; UNCHECKED where the number carries no size or the
// program passes a plain 32-bit value.
enum Fit { UNCHECKED, EXACT, ROOM };

struct Request {
    const char *name;
    unsigned long sent;       // what the program issues
    unsigned long board;      // what the board's driver answers to
    Fields fields;            // the board number taken apart
    size_t record;            // bytes of the record the program passes
    Fit fit;
};

const Request requests[] = {
    // Clock: struct rtc_time is nine ints.
    {"RTC_RD_TIME", RTC_RD_TIME, 0x80247009, {R, 'p', 0x09, 36}, sizeof(rtc_time), EXACT},
    // The Android alarm's timespec of the 32-bit board: two 32-bit fields.
    {"ANDROID_ALARM_SET_RTC", ANDROID_ALARM_SET_RTC, 0x40086105, {W, 'a', 0x05, 8}, sizeof(AlarmTime), EXACT},

    // Input layer, key and G-sensor items: names asked for 79 bytes into
    // 80, a touch device's for the 64 of its record; the key capabilities
    // (EVIOCGBIT of EV_KEY, number 0x20 + 1) into the 96-byte bitmap; the
    // axis ranges (number 0x40 + axis), struct input_absinfo of six s32.
    {"EVIOCGNAME(79) input scan", INPUT_SCAN_NAME_REQUEST, 0x804F4506, {R, 'E', 0x06, 79}, INPUT_SCAN_NAME_BYTES, ROOM},
    {"EVIOCGNAME(64) touch device", INPUT_NAME_REQUEST, 0x80404506, {R, 'E', 0x06, 64}, sizeof(InputDevice::name),
     ROOM},
    {"EVIOCGBIT(EV_KEY, 96)", KEY_BITS_REQUEST, 0x80604521, {R, 'E', 0x21, 96}, KEY_BITMAP_BYTES, EXACT},
    {"EVIOCGABS(ABS_X)", INPUT_ABS_X_REQUEST, 0x80184540, {R, 'E', 0x40, 24}, sizeof(input_absinfo), EXACT},
    {"EVIOCGABS(ABS_Y)", INPUT_ABS_Y_REQUEST, 0x80184541, {R, 'E', 0x41, 24}, sizeof(input_absinfo), EXACT},
    {"EVIOCGABS(ABS_MT_POSITION_X)", INPUT_MT_X_REQUEST, 0x80184575, {R, 'E', 0x75, 24}, sizeof(input_absinfo),
     EXACT},
    {"EVIOCGABS(ABS_MT_POSITION_Y)", INPUT_MT_Y_REQUEST, 0x80184576, {R, 'E', 0x76, 24}, sizeof(input_absinfo),
     EXACT},

    // Sensors: the accelerometer answers 13 bytes (three s32 and one byte
    // more); the sensor daemon's start carries no data.
    {"accelerometer read", ACCEL_READ, 0x800D6108, {R, 'a', 0x08, 13}, ACCEL_READ_WORDS * sizeof(int32_t), ROOM},
    {"sensor daemon start", GSENSOR_DAEMON_START, 0x6103, {NONE, 'a', 0x03, 0}, 0, UNCHECKED},

    // Voice modem: each with a pointer to a 32-bit value.
    {"modem wake", MODEM_WAKE, 0x40041a03, {W, 0x1a, 0x03, 4}, 0, UNCHECKED},
    {"modem ID", MODEM_READ_ID, 0x80041a07, {R, 0x1a, 0x07, 4}, 0, UNCHECKED},
    {"modem test done", MODEM_TEST_DONE, 0x40041a02, {W, 0x1a, 0x02, 4}, 0, UNCHECKED},

    // Bluetooth: the power devices take a pointer to a 32-bit value (the TCC
    // driver's decimal number encodes no size); HCIDEVUP takes the device
    // number itself.
    {"bthwctl power", BTHWCTL_SET_POWER, 0xc004f600, {RW, 0xf6, 0x00, 4}, 0, UNCHECKED},
    {"tcc_bt_dev power", TCC_BT_SET_POWER, 60004, {NONE, 0xea, 0x64, 0}, 0, UNCHECKED},
    {"HCIDEVUP", HCIDEVUP, 0x400448c9, {W, 'H', 0xc9, 4}, 0, UNCHECKED},

    // ION: the 32-bit board's records (size_t and unsigned long are 32 bits
    // there), fixed-width in the program on every target.
    {"ION_IOC_ALLOC", ION_IOC_ALLOC, 0xC0144900, {RW, 'I', 0x00, 20}, sizeof(IonAllocationData), EXACT},
    {"ION_IOC_FREE", ION_IOC_FREE, 0xC0044901, {RW, 'I', 0x01, 4}, sizeof(IonHandleData), EXACT},
    {"ION_IOC_MAP", ION_IOC_MAP, 0xC0084902, {RW, 'I', 0x02, 8}, sizeof(IonFdData), EXACT},
    {"ION_IOC_CUSTOM", ION_IOC_CUSTOM, 0xC0084906, {RW, 'I', 0x06, 8}, sizeof(IonCustomData), EXACT},
    {"ION physical address", ION_CUSTOM_GET_PHYS, 0xC00C5200, {RW, 'R', 0x00, 12}, sizeof(IonPhysData), EXACT},
    // The PMEM driver's number encodes one word although it answers with
    // its two-word region record: the number is the driver's own.
    {"PMEM_GET_PHY_ADDR", PMEM_GET_PHY_ADDR, 0x40047001, {W, 'p', 0x01, 4}, 0, UNCHECKED},

    // Display drivers' private requests: plain numbers without a size.
    {"overlay panel size", FB1_GET_PANEL_SIZE, 0x5001, {NONE, 'P', 0x01, 0}, 0, UNCHECKED},
    {"overlay queue buffer", FB1_QUEUE_BUFFER, 0x5002, {NONE, 'P', 0x02, 0}, 0, UNCHECKED},
    {"overlay colour key", FB1_SET_COLOR_KEY, 0x4626, {NONE, 'F', 0x26, 0}, 0, UNCHECKED},
    {"overlay layer off", FB1_LAYER_ENABLE, 0x5019, {NONE, 'P', 0x19, 0}, 0, UNCHECKED},
    {"overlay commit", FB1_CONFIG_DONE, 0x4628, {NONE, 'F', 0x28, 0}, 0, UNCHECKED},
    {"framebuffer commit", FB_COMMIT_REQUEST, 0x4628, {NONE, 'F', 0x28, 0}, 0, UNCHECKED},
    {"FBIOGET_VSCREENINFO", FBIOGET_VSCREENINFO, 0x4600, {NONE, 'F', 0x00, 0}, 0, UNCHECKED},
    {"FBIOPUT_VSCREENINFO", FBIOPUT_VSCREENINFO, 0x4601, {NONE, 'F', 0x01, 0}, 0, UNCHECKED},
    {"FBIOGET_FSCREENINFO", FBIOGET_FSCREENINFO, 0x4602, {NONE, 'F', 0x02, 0}, 0, UNCHECKED},
    {"KDSETMODE", KDSETMODE, 0x4B3A, {NONE, 'K', 0x3a, 0}, 0, UNCHECKED},

    // V4L2 capture. struct v4l2_format is a u32 and a 200-byte union that
    // holds pointers: 204 bytes, 208 with 64-bit alignment. struct
    // v4l2_buffer on 32-bit ARM: index, type, bytesused, flags, field (20),
    // timeval of two 32-bit longs (28), timecode (44), sequence, memory
    // (52), the 4-byte union m (56), length, reserved2, request_fd: 68
    // bytes; 88 on 64 bits (16-byte timeval, 8-byte union, padding).
    {"VIDIOC_QUERYCAP", VIDIOC_QUERYCAP, 0x80685600, {R, 'V', 0x00, 104}, 0, UNCHECKED},
    {"VIDIOC_S_FMT", VIDIOC_S_FMT, per_target(0xC0CC5605, 0xC0D05605),
     {RW, 'V', 0x05, static_cast<unsigned>(per_target(204, 208))}, 0, UNCHECKED},
    {"VIDIOC_TRY_FMT", VIDIOC_TRY_FMT, per_target(0xC0CC5640, 0xC0D05640),
     {RW, 'V', 0x40, static_cast<unsigned>(per_target(204, 208))}, 0, UNCHECKED},
    {"VIDIOC_REQBUFS", VIDIOC_REQBUFS, 0xC0145608, {RW, 'V', 0x08, 20}, 0, UNCHECKED},
    {"VIDIOC_QUERYBUF", VIDIOC_QUERYBUF, per_target(0xC0445609, 0xC0585609),
     {RW, 'V', 0x09, static_cast<unsigned>(per_target(68, 88))}, 0, UNCHECKED},
    {"VIDIOC_QBUF", VIDIOC_QBUF, per_target(0xC044560F, 0xC058560F),
     {RW, 'V', 0x0f, static_cast<unsigned>(per_target(68, 88))}, 0, UNCHECKED},
    {"VIDIOC_DQBUF", VIDIOC_DQBUF, per_target(0xC0445611, 0xC0585611),
     {RW, 'V', 0x11, static_cast<unsigned>(per_target(68, 88))}, 0, UNCHECKED},
    {"VIDIOC_STREAMON", VIDIOC_STREAMON, 0x40045612, {W, 'V', 0x12, 4}, 0, UNCHECKED},
    {"VIDIOC_STREAMOFF", VIDIOC_STREAMOFF, 0x40045613, {W, 'V', 0x13, 4}, 0, UNCHECKED},

    // ALSA control device. struct snd_ctl_elem_list: four u32, a pointer and
    // 50 reserved bytes, 72 on 32-bit (padded to 4), 80 on 64. struct
    // snd_ctl_elem_info: 64-byte id, four 32-bit fields, a 128-byte union
    // (8-aligned by its long longs), 8 bytes of dimensions, 56 reserved: 272
    // on both. struct snd_ctl_elem_value: the id, a 32-bit bit field padded
    // to 72, the value union of 128 longs (512 bytes, 1024 on 64), 128
    // reserved: 712, or 1224.
    {"SNDRV_CTL_IOCTL_ELEM_LIST", SNDRV_CTL_IOCTL_ELEM_LIST, per_target(0xC0485510, 0xC0505510),
     {RW, 'U', 0x10, static_cast<unsigned>(per_target(72, 80))}, 0, UNCHECKED},
    {"SNDRV_CTL_IOCTL_ELEM_INFO", SNDRV_CTL_IOCTL_ELEM_INFO, 0xC1105511, {RW, 'U', 0x11, 272}, 0, UNCHECKED},
    {"SNDRV_CTL_IOCTL_ELEM_WRITE", SNDRV_CTL_IOCTL_ELEM_WRITE, per_target(0xC2C85513, 0xC4C85513),
     {RW, 'U', 0x13, static_cast<unsigned>(per_target(712, 1224))}, 0, UNCHECKED},

    // ALSA PCM. struct snd_pcm_info is 288 bytes of ints and texts on both.
    // struct snd_pcm_hw_params: 536 bytes of u32 fields and masks, the
    // unsigned long fifo_size and 64 reserved: 604, or 608. struct
    // snd_pcm_sw_params: three u32, seven unsigned longs, two u32, 56
    // reserved: 104, or 136 (4 bytes of padding). struct snd_xferi: a long,
    // a pointer, an unsigned long: 12, or 24.
    {"SNDRV_PCM_IOCTL_INFO", SNDRV_PCM_IOCTL_INFO, 0x81204101, {R, 'A', 0x01, 288}, 0, UNCHECKED},
    {"SNDRV_PCM_IOCTL_HW_PARAMS", SNDRV_PCM_IOCTL_HW_PARAMS, per_target(0xC25C4111, 0xC2604111),
     {RW, 'A', 0x11, static_cast<unsigned>(per_target(604, 608))}, 0, UNCHECKED},
    {"SNDRV_PCM_IOCTL_SW_PARAMS", SNDRV_PCM_IOCTL_SW_PARAMS, per_target(0xC0684113, 0xC0884113),
     {RW, 'A', 0x13, static_cast<unsigned>(per_target(104, 136))}, 0, UNCHECKED},
    {"SNDRV_PCM_IOCTL_PREPARE", SNDRV_PCM_IOCTL_PREPARE, 0x4140, {NONE, 'A', 0x40, 0}, 0, UNCHECKED},
    {"SNDRV_PCM_IOCTL_START", SNDRV_PCM_IOCTL_START, 0x4142, {NONE, 'A', 0x42, 0}, 0, UNCHECKED},
    {"SNDRV_PCM_IOCTL_WRITEI_FRAMES", SNDRV_PCM_IOCTL_WRITEI_FRAMES, per_target(0x400C4150, 0x40184150),
     {W, 'A', 0x50, static_cast<unsigned>(per_target(12, 24))}, 0, UNCHECKED},
    {"SNDRV_PCM_IOCTL_READI_FRAMES", SNDRV_PCM_IOCTL_READI_FRAMES, per_target(0x800C4151, 0x80184151),
     {R, 'A', 0x51, static_cast<unsigned>(per_target(12, 24))}, 0, UNCHECKED},
    // The status record (two timespecs at its start, two more after the
    // counters): 4 + 8 + 8 + six longs + three u32 + 8 + 8 + a u32 + 36
    // reserved = 108 on 32-bit; 152 on 64.
    {"SNDRV_PCM_IOCTL_STATUS", SNDRV_PCM_IOCTL_STATUS, per_target(0x806C4120, 0x80984120),
     {R, 'A', 0x20, static_cast<unsigned>(per_target(108, 152))}, 0, UNCHECKED},
};

TEST(BoardRequests, NumbersAreTheOnesTheBoardDriversTake)
{
    for (const Request &r : requests) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(hex(r.sent), hex(r.board));
    }
}

TEST(BoardRequests, FieldsCarryTheDirectionAndRecordSize)
{
    for (const Request &r : requests) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(describe(fields_of(r.sent)), describe(r.fields)) << "sent " << hex(r.sent);
        Fields f = fields_of(r.sent);
        if (r.fit == EXACT) {
            EXPECT_EQ(r.record, f.size) << "the record passed";
        } else if (r.fit == ROOM) {
            EXPECT_GE(r.record, f.size) << "the buffer the driver fills";
        }
    }
}

// Records whose layout the kernel fixes and the program hands over or reads:
// their size and the offsets of the fields that move with the word size.
struct Layout {
    const char *name;
    size_t built;              // what this build computes
    unsigned long on_board;    // 32-bit ARM, from the kernel header's layout
    unsigned long on_64bit;
};

const Layout layouts[] = {
    // struct input_event: a timeval of two longs, u16 type, u16 code, s32
    // value: the board's 16 bytes.
    {"sizeof(input_event)", sizeof(input_event), 16, 24},
    {"offsetof(input_event, type)", offsetof(input_event, type), 8, 16},
    {"offsetof(input_event, code)", offsetof(input_event, code), 10, 18},
    {"offsetof(input_event, value)", offsetof(input_event, value), 12, 20},
    {"sizeof(input_absinfo)", sizeof(input_absinfo), 24, 24},
    {"sizeof(rtc_time)", sizeof(rtc_time), 36, 36},
    // The board's timespec is two 32-bit fields; a 64-bit time_t on the
    // 32-bit build (glibc's _TIME_BITS=64) would change every record below
    // that holds a time and the numbers that carry their sizes.
    {"sizeof(timespec)", sizeof(timespec), 8, 16},
    {"offsetof(timespec, tv_nsec)", offsetof(timespec, tv_nsec), 4, 8},
    {"sizeof(AlarmTime)", sizeof(AlarmTime), 8, 8},
    {"offsetof(AlarmTime, tv_nsec)", offsetof(AlarmTime, tv_nsec), 4, 4},
    // The status record's timestamps: trigger_tstamp after the 32-bit state,
    // tstamp after it; audio_tstamp after the counters and two u32.
    {"sizeof(snd_pcm_status)", sizeof(snd_pcm_status), 108, 152},
    {"offsetof(snd_pcm_status, trigger_tstamp)", offsetof(snd_pcm_status, trigger_tstamp), 4, 8},
    {"offsetof(snd_pcm_status, tstamp)", offsetof(snd_pcm_status, tstamp), 12, 24},
    {"offsetof(snd_pcm_status, audio_tstamp)", offsetof(snd_pcm_status, audio_tstamp), 52, 96},
    {"sizeof(snd_xferi)", sizeof(snd_xferi), 12, 24},
    {"sizeof(v4l2_buffer)", sizeof(v4l2_buffer), 68, 88},
    {"offsetof(v4l2_buffer, timestamp)", offsetof(v4l2_buffer, timestamp), 20, 24},
    {"offsetof(v4l2_buffer, m)", offsetof(v4l2_buffer, m), 52, 64},
    {"offsetof(v4l2_buffer, length)", offsetof(v4l2_buffer, length), 56, 72},
    {"sizeof(v4l2_format)", sizeof(v4l2_format), 204, 208},
    // struct fb_fix_screeninfo: id[16], unsigned long smem_start, five u32
    // and three u16 (padded), unsigned long mmio_start, ...: 68, or 80.
    {"sizeof(fb_fix_screeninfo)", sizeof(fb_fix_screeninfo), 68, 80},
    {"offsetof(fb_fix_screeninfo, line_length)", offsetof(fb_fix_screeninfo, line_length), 44, 48},
    {"sizeof(fb_var_screeninfo)", sizeof(fb_var_screeninfo), 160, 160},
};

TEST(BoardRecords, LayoutsAreTheKernelsOwn)
{
    for (const Layout &l : layouts) {
        SCOPED_TRACE(l.name);
        EXPECT_EQ(l.built, per_target(l.on_board, l.on_64bit)) << (board32 ? "on the 32-bit board" : "on 64 bits");
    }
}

} // namespace
