// ALSA layer: the flag word, the parameter records the kernel is handed,
// opening with its failures and the card-1 fallback, the transfer state
// machine with its xrun recovery, the capture channel check, and the mixer.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "codec/alsa.h"
#include "codec/android_log.h"
#include "tests/codec/fake_sound.h"
#include "tests/test_root.h"

namespace {

using fake_sound::Scope;
using Requests = std::vector<std::string>;

const snd_interval &interval_of(const snd_pcm_hw_params &p, int param)
{
    return p.intervals[param - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL];
}

// The mask's set bits, as bit numbers.
std::vector<unsigned> mask_bits(const snd_pcm_hw_params &p, int param)
{
    const snd_mask &m = p.masks[param - SNDRV_PCM_HW_PARAM_FIRST_MASK];
    std::vector<unsigned> bits;
    for (unsigned i = 0; i < 32 * (sizeof(m.bits) / sizeof(m.bits[0])); i++)
        if (m.bits[i >> 5] & (1u << (i & 31)))
            bits.push_back(i);
    return bits;
}

struct FlagCase {
    uint32_t flags;
    unsigned period;       // frames
    unsigned channels, frame_bits, rate;
};

// The callers' four words, mono, and the period size field's ends.
const FlagCase flag_cases[] = {
    {0x27000, 1024, 2, 32, 44100},
    {0x27001, 1024, 2, 32, 44100},
    {0x10027000, 1024, 2, 32, 44100},
    {0x10227000, 1024, 2, 32, 8000},
    {0x01027000, 1024, 1, 16, 44100},
    {0x00020000, 128, 2, 32, 44100},
    {0x0002f000, 2048, 2, 32, 44100},
};

TEST(AlsaParams, HwParamsPinEveryFieldTheFlagWordChooses)
{
    for (const FlagCase &c : flag_cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        EXPECT_EQ(alsa_pcm_period_frames(c.flags), c.period);
        snd_pcm_hw_params p;
        memset(&p, 0xa5, sizeof(p));
        alsa_pcm_build_hw_params(c.flags, &p);

        EXPECT_EQ(mask_bits(p, SNDRV_PCM_HW_PARAM_ACCESS), std::vector<unsigned>{SNDRV_PCM_ACCESS_RW_INTERLEAVED});
        EXPECT_EQ(mask_bits(p, SNDRV_PCM_HW_PARAM_FORMAT), std::vector<unsigned>{SNDRV_PCM_FORMAT_S16_LE});
        EXPECT_EQ(mask_bits(p, SNDRV_PCM_HW_PARAM_SUBFORMAT), std::vector<unsigned>{SNDRV_PCM_SUBFORMAT_STD});

        struct Exact {
            int param;
            unsigned value;
        } exact[] = {
            {SNDRV_PCM_HW_PARAM_SAMPLE_BITS, 16},
            {SNDRV_PCM_HW_PARAM_FRAME_BITS, c.frame_bits},
            {SNDRV_PCM_HW_PARAM_CHANNELS, c.channels},
            {SNDRV_PCM_HW_PARAM_RATE, c.rate},
            {SNDRV_PCM_HW_PARAM_PERIODS, 4},
        };
        for (int param = SNDRV_PCM_HW_PARAM_FIRST_INTERVAL; param <= SNDRV_PCM_HW_PARAM_LAST_INTERVAL; param++) {
            SCOPED_TRACE(testing::Message() << "interval " << param);
            const snd_interval &in = interval_of(p, param);
            unsigned min = 0, max = UINT_MAX, integer = 0;
            for (const Exact &e : exact)
                if (e.param == param)
                    min = max = e.value, integer = 1;
            if (param == SNDRV_PCM_HW_PARAM_PERIOD_SIZE)
                min = c.period;
            EXPECT_EQ(in.min, min);
            EXPECT_EQ(in.max, max);
            EXPECT_EQ(in.integer, integer);
            EXPECT_EQ(in.openmin, 0u);
            EXPECT_EQ(in.openmax, 0u);
            EXPECT_EQ(in.empty, 0u);
        }

        // Everything else is zero: flags, reserved masks and intervals, the
        // request and answer fields.
        snd_pcm_hw_params zero;
        memset(&zero, 0, sizeof(zero));
        EXPECT_EQ(p.flags, 0u);
        EXPECT_EQ(memcmp(p.mres, zero.mres, sizeof(p.mres)), 0);
        EXPECT_EQ(memcmp(p.ires, zero.ires, sizeof(p.ires)), 0);
        EXPECT_EQ(p.rmask, 0u);
        EXPECT_EQ(p.cmask, 0u);
        EXPECT_EQ(p.info, 0u);
        EXPECT_EQ(p.msbits, 0u);
        EXPECT_EQ(p.rate_num, 0u);
        EXPECT_EQ(p.rate_den, 0u);
        EXPECT_EQ(p.fifo_size, 0u);
        EXPECT_EQ(memcmp(p.reserved, zero.reserved, sizeof(p.reserved)), 0);
    }
}

TEST(AlsaParams, SwParamsFollowThePeriod)
{
    for (const FlagCase &c : flag_cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags);
        snd_pcm_sw_params p;
        memset(&p, 0xa5, sizeof(p));
        alsa_pcm_build_sw_params(c.flags, &p);
        snd_pcm_sw_params want;
        memset(&want, 0, sizeof(want));
        want.period_step = 1;
        want.avail_min = 1;
        want.xfer_align = c.period / 2;
        want.start_threshold = c.period * 4;
        want.stop_threshold = c.period * 4;
        EXPECT_EQ(memcmp(&p, &want, sizeof(p)), 0);
        EXPECT_EQ(p.start_threshold, c.period * 4);
    }
}

// The records reach the device as built, on the device the word chooses.
TEST(AlsaOpen, EachCallerWordOpensItsDeviceWithItsRecords)
{
    struct Case {
        uint32_t flags;
        const char *device;
    } cases[] = {
        {0x27000, "pcmC0D0p"},
        {0x27001, "pcmC1D0p"},
        {0x10027000, "pcmC0D0c"},
        {0x10227000, "pcmC0D0c"},
        // The card bit chooses nothing for capture.
        {0x10027001, "pcmC0D0c"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        Scope s({"pcmC0D0p", "pcmC1D0p", "pcmC0D0c"});
        AlsaPcm *pcm = alsa_pcm_open(c.flags);
        ASSERT_TRUE(alsa_pcm_is_ready(pcm)) << pcm->error;
        EXPECT_EQ(pcm->flags, c.flags);
        EXPECT_EQ(alsa_pcm_size(pcm), 4096u);
        EXPECT_EQ(pcm->xruns, 0);
        EXPECT_EQ(pcm->running, 0u);
        std::string d = c.device;
        EXPECT_EQ(s.fake.requests, (Requests{d + " INFO", d + " HW_PARAMS", d + " SW_PARAMS"}));
        snd_pcm_hw_params hw;
        alsa_pcm_build_hw_params(c.flags, &hw);
        snd_pcm_sw_params sw;
        alsa_pcm_build_sw_params(c.flags, &sw);
        EXPECT_EQ(memcmp(&s.fake.hw[d], &hw, sizeof(hw)), 0);
        EXPECT_EQ(memcmp(&s.fake.sw[d], &sw, sizeof(sw)), 0);
        alsa_pcm_close(pcm);
    }
}

TEST(AlsaOpen, MissingCardOneFallsBackToCardZeroSilently)
{
    Scope s({"pcmC0D0p"});
    testing::internal::CaptureStdout();
    AlsaPcm *pcm = alsa_pcm_open(0x27001);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(alsa_pcm_is_ready(pcm));
    EXPECT_EQ(pcm->flags, 0x27000u);
    EXPECT_STREQ(pcm->error, "cannot open device '/dev/snd/pcmC1D0p': No such file or directory");
    EXPECT_EQ(s.fake.requests[0], "pcmC0D0p INFO");
    alsa_pcm_close(pcm);
}

TEST(AlsaOpen, FailedStepsLeaveAClosedStreamWithTheirText)
{
    struct Case {
        std::vector<std::string> devices;
        uint32_t flags;
        const char *failing;   // request made to fail with EIO, or null
        const char *error;
    } cases[] = {
        {{"pcmC0D0p"}, 0x10027000, nullptr,
         "cannot open device '/dev/snd/pcmC0D0c': No such file or directory"},
        // Neither card: the text is the fallback's.
        {{}, 0x27001, nullptr, "cannot open device '/dev/snd/pcmC0D0p': No such file or directory"},
        {{"pcmC0D0p"}, 0x27000, "INFO", "cannot get info - /dev/snd/pcmC0D0p: Input/output error"},
        {{"pcmC0D0p"}, 0x27001, "INFO", "cannot get info - /dev/snd/pcmC0D0p: Input/output error"},
        {{"pcmC0D0c"}, 0x10027000, "HW_PARAMS", "cannot set hw params: Input/output error"},
        {{"pcmC0D0c"}, 0x10027000, "SW_PARAMS", "cannot set sw params: Input/output error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        Scope s(c.devices);
        std::string failing = c.failing ? c.failing : "";
        s.fake.fail = [&](const std::string &, const std::string &req, int) { return req == failing ? EIO : 0; };
        AlsaPcm *pcm = alsa_pcm_open(c.flags);
        ASSERT_NE(pcm, nullptr);
        EXPECT_FALSE(alsa_pcm_is_ready(pcm));
        EXPECT_EQ(pcm->fd, -1);
        EXPECT_STREQ(pcm->error, c.error);
        alsa_pcm_close(pcm);
    }
}

TEST(AlsaFail, TextIsBoundedAndTakesTheErrorText)
{
    Scope s({"pcmC0D0p"});
    AlsaPcm *pcm = alsa_pcm_open(0x27000);
    ASSERT_TRUE(alsa_pcm_is_ready(pcm));
    EXPECT_EQ(alsa_pcm_fail(pcm, 0, "plain %d", 7), -1);
    EXPECT_STREQ(pcm->error, "plain 7");
    std::string longer(200, 'x');
    alsa_pcm_fail(pcm, EPIPE, "%s", longer.c_str());
    EXPECT_EQ(strlen(pcm->error), 127u);
    alsa_pcm_fail(pcm, EPIPE, "%s", std::string(120, 'y').c_str());
    EXPECT_EQ(std::string(pcm->error), std::string(120, 'y') + ": Broke");
    alsa_pcm_close(pcm);
}

TEST(AlsaPcmBad, SurvivesEveryOperation)
{
    AlsaPcm *bad = const_cast<AlsaPcm *>(&alsa_pcm_bad);
    Scope s(std::vector<std::string>{});
    char block[4096] = {};
    EXPECT_FALSE(alsa_pcm_is_ready(bad));
    EXPECT_EQ(alsa_pcm_size(bad), 0u);
    EXPECT_EQ(alsa_pcm_write(bad, block, sizeof(block)), -1);
    EXPECT_EQ(alsa_pcm_fail(bad, EIO, "x"), -1);
    alsa_pcm_close(bad);
    EXPECT_EQ(alsa_pcm_bad.fd, -1);
    EXPECT_EQ(alsa_pcm_bad.running, 0u);
    EXPECT_STREQ(alsa_pcm_bad.error, "");
}

// ---- transfers ----

TEST(AlsaTransfer, WrongDirectionGivesMinus22WithoutARequest)
{
    Scope s;
    char block[4096] = {};
    AlsaPcm *in = alsa_pcm_open(0x10027000);
    AlsaPcm *out = alsa_pcm_open(0x27000);
    s.fake.requests.clear();
    EXPECT_EQ(alsa_pcm_write(in, block, sizeof(block)), -22);
    EXPECT_EQ(alsa_pcm_read(out, block, sizeof(block), 1), -22);
    EXPECT_TRUE(s.fake.requests.empty());
    alsa_pcm_close(in);
    alsa_pcm_close(out);
}

TEST(AlsaTransfer, PlaybackPreparesOnceAndCountsFrames)
{
    Scope s({"pcmC0D0p"});
    std::vector<int16_t> block(2048);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = static_cast<int16_t>(i);
    AlsaPcm *pcm = alsa_pcm_open(0x27000);
    s.fake.requests.clear();
    EXPECT_EQ(alsa_pcm_write(pcm, block.data(), 4096), 0);
    EXPECT_EQ(pcm->running, 1u);
    EXPECT_EQ(alsa_pcm_write(pcm, block.data(), 4096), 0);
    EXPECT_EQ(alsa_pcm_write(pcm, block.data(), 1000), 0);   // 250 whole frames
    EXPECT_EQ(s.fake.requests,
              (Requests{"pcmC0D0p PREPARE", "pcmC0D0p WRITEI 1024", "pcmC0D0p WRITEI 1024", "pcmC0D0p WRITEI 250"}));
    ASSERT_EQ(s.fake.played["pcmC0D0p"].size(), 2048u * 2 + 500);
    EXPECT_EQ(s.fake.played["pcmC0D0p"][2048 + 7], 7);
    alsa_pcm_close(pcm);
}

TEST(AlsaTransfer, MonoFramesAreTwoBytes)
{
    Scope s({"pcmC0D0p"});
    char block[4096] = {};
    AlsaPcm *pcm = alsa_pcm_open(0x01027000);
    s.fake.requests.clear();
    EXPECT_EQ(alsa_pcm_write(pcm, block, sizeof(block)), 0);
    EXPECT_EQ(s.fake.requests, (Requests{"pcmC0D0p PREPARE", "pcmC0D0p WRITEI 2048"}));
    alsa_pcm_close(pcm);
}

TEST(AlsaTransfer, UnderrunIsCountedAndTheSameBlockSentAgain)
{
    Scope s({"pcmC0D0p"});
    std::vector<int16_t> block(2048, 5);
    AlsaPcm *pcm = alsa_pcm_open(0x27000);
    // The second and third writes underrun; the fourth goes through.
    s.fake.fail = [](const std::string &, const std::string &req, int nth) {
        return req == "WRITEI" && (nth == 2 || nth == 4) ? EPIPE : 0;
    };
    ASSERT_EQ(alsa_pcm_write(pcm, block.data(), 4096), 0);
    s.fake.requests.clear();
    EXPECT_EQ(alsa_pcm_write(pcm, block.data(), 4096), 0);
    EXPECT_EQ(pcm->xruns, 1);
    EXPECT_EQ(s.fake.requests, (Requests{"pcmC0D0p WRITEI 1024", "pcmC0D0p PREPARE", "pcmC0D0p WRITEI 1024"}));
    // An underrun of the block right after a re-prepare's initial write.
    s.fake.requests.clear();
    EXPECT_EQ(alsa_pcm_write(pcm, block.data(), 4096), 0);
    EXPECT_EQ(pcm->xruns, 2);
    EXPECT_EQ(s.fake.requests, (Requests{"pcmC0D0p WRITEI 1024", "pcmC0D0p PREPARE", "pcmC0D0p WRITEI 1024"}));
    EXPECT_EQ(s.fake.played["pcmC0D0p"].size(), 3u * 2048);
    EXPECT_STREQ(pcm->error, "");
    alsa_pcm_close(pcm);
}

TEST(AlsaTransfer, FailuresRecordTheirStep)
{
    struct Case {
        uint32_t flags;
        const char *request;
        int nth;
        const char *error;
    } cases[] = {
        {0x27000, "PREPARE", 1, "cannot prepare channel: Input/output error"},
        {0x27000, "WRITEI", 1, "cannot write initial data: Input/output error"},
        {0x27000, "WRITEI", 2, "cannot write stream data: Input/output error"},
        {0x10027000, "PREPARE", 1, "cannot prepare channel: Input/output error"},
        {0x10027000, "START", 1, "cannot start channel: Input/output error"},
        {0x10027000, "READI", 1, "cannot read stream data: Input/output error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error);
        Scope s;
        AlsaPcm *pcm = alsa_pcm_open(c.flags);
        std::string request = c.request;
        int nth = c.nth;
        s.fake.fail = [&](const std::string &, const std::string &req, int n) {
            return req == request && n == nth ? EIO : 0;
        };
        char block[4096] = {};
        bool capture = c.flags & ALSA_PCM_CAPTURE;
        int rc = 0;
        for (int i = 0; i < 2 && rc == 0; i++)
            rc = capture ? alsa_pcm_read(pcm, block, sizeof(block), 1) : alsa_pcm_write(pcm, block, sizeof(block));
        EXPECT_EQ(rc, -1);
        EXPECT_STREQ(pcm->error, c.error);
        EXPECT_EQ(pcm->running, 0u);
        EXPECT_EQ(pcm->xruns, 0);
        alsa_pcm_close(pcm);
    }
}

TEST(AlsaTransfer, CaptureStartsOnceAndRecoversFromOverruns)
{
    Scope s({"pcmC0D0c"});
    AlsaPcm *pcm = alsa_pcm_open(0x10027000);
    s.fake.fail = [](const std::string &, const std::string &req, int nth) {
        return req == "READI" && nth == 2 ? EPIPE : 0;
    };
    s.fake.requests.clear();
    char block[4096];
    EXPECT_EQ(alsa_pcm_read(pcm, block, sizeof(block), 1), 0);
    EXPECT_EQ(alsa_pcm_read(pcm, block, sizeof(block), 1), 0);
    EXPECT_EQ(alsa_pcm_read(pcm, block, sizeof(block), 1), 0);
    EXPECT_EQ(pcm->xruns, 1);
    EXPECT_EQ(s.fake.requests, (Requests{"pcmC0D0c PREPARE", "pcmC0D0c START", "pcmC0D0c READI 1024",
                                         "pcmC0D0c READI 1024", "pcmC0D0c PREPARE", "pcmC0D0c START",
                                         "pcmC0D0c READI 1024", "pcmC0D0c READI 1024"}));
    alsa_pcm_close(pcm);
}

TEST(AlsaTransfer, ReadPausesUnlessToldNot)
{
    Scope s({"pcmC0D0c"});
    AlsaPcm *pcm = alsa_pcm_open(0x10027000);
    char block[4096];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(alsa_pcm_read(pcm, block, sizeof(block), 0), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    alsa_pcm_close(pcm);
}

// ---- the capture channel check ----

// A stereo block: each channel flat at its base, with the first `live`
// samples of it (after the reference) deviating by `by`.
std::vector<int16_t> stereo_block(size_t frames, int left_base, int left_live, int right_base, int right_live,
                                  int by = 1000)
{
    std::vector<int16_t> s(frames * 2);
    for (size_t f = 0; f < frames; f++) {
        s[2 * f] = static_cast<int16_t>(left_base + (f >= 1 && f <= static_cast<size_t>(left_live) ? by : 0));
        s[2 * f + 1] = static_cast<int16_t>(right_base + (f >= 1 && f <= static_cast<size_t>(right_live) ? by : 0));
    }
    return s;
}

TEST(AlsaChannels, CheckCountsSamplesBeyondFortyNineOfTheFirst)
{
    struct Case {
        int left_live, right_live, by;
        int want;
    } cases[] = {
        {0, 0, 1000, 0},      // both flat
        {0, 500, 1000, 2},    // silent left, live right
        {500, 0, 1000, 1},
        {500, 500, 1000, 3},
        {20, 21, 1000, 2},    // exactly 20 is still dead, 21 is live
        {21, 20, -1000, 1},   // below the reference counts too
        {500, 500, 49, 0},    // 49 away is within
        {500, 500, -49, 0},
        {500, 500, 50, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.left_live << " " << c.right_live << " by " << c.by);
        std::vector<int16_t> s = stereo_block(1024, 100, c.left_live, -300, c.right_live, c.by);
        testing::internal::CaptureStdout();
        EXPECT_EQ(pcm_check_channels(s.data(), static_cast<unsigned>(s.size())), c.want);
        std::string log = testing::internal::GetCapturedStdout();
        char last[64];
        snprintf(last, sizeof(last), "I/alsa_pcm: leftValid %d rightValid %d\n", c.want & 1, c.want & 2);
        EXPECT_TRUE(log.size() >= strlen(last) && log.compare(log.size() - strlen(last), strlen(last), last) == 0)
            << log.substr(log.size() > 200 ? log.size() - 200 : 0);
    }
}

// The logger device takes a record per deviating sample.
TEST(AlsaChannels, CheckLogsEachDeviatingSampleToTheLogger)
{
    TestRoot root = test_root_make();
    test_root_write(root, "/dev/log/main", "");
    android_log_reset();
    std::vector<int16_t> s = stereo_block(8, 10, 0, 0, 0);
    s[4] = 200;   // left sample of the third pair
    s[7] = -80;   // right sample of the fourth pair
    testing::internal::CaptureStdout();
    pcm_check_channels(s.data(), static_cast<unsigned>(s.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    android_log_reset();
    static const char records[] = "\x04" "alsa_pcm\0-->pcmLeftChannel[4] = 200 checkValue 10 leftValid 1\0"
                                  "\x04" "alsa_pcm\0-->pcmRightChannel[6] = -80 checkValue 0 rightValid 1\0"
                                  "\x04" "alsa_pcm\0leftValid 0 rightValid 0";
    EXPECT_EQ(test_root_read(root, "/dev/log/main"), std::string(records, sizeof(records)));
    test_root_remove(root);
}

// Without the logger the lines go to the serial console: one line counts
// what the check found, however many samples deviate.
TEST(AlsaChannels, CheckWithoutTheLoggerWritesOneCountingLine)
{
    TestRoot root = test_root_make();
    android_log_reset();
    std::vector<int16_t> s = stereo_block(1024, 100, 500, -300, 1000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(pcm_check_channels(s.data(), static_cast<unsigned>(s.size())), 3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "I/alsa_pcm: -->pcmChannels deviating left 500 right 1000 of 1024 frames, checkValue 100 -300\n"
              "I/alsa_pcm: leftValid 1 rightValid 2\n");
    android_log_reset();
    test_root_remove(root);
}

TEST(AlsaChannels, LiveChannelIsCopiedOverTheDeadOne)
{
    const std::vector<int16_t> block = {1, -2, 3, -4, 5, -6};
    struct Case {
        int state;
        std::vector<int16_t> want;
    } cases[] = {
        {1, {1, 1, 3, 3, 5, 5}},
        {2, {-2, -2, -4, -4, -6, -6}},
        {-1, block},
        {0, block},
        {3, block},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state);
        std::vector<int16_t> s = block;
        pcm_copy_live_channel(s.data(), static_cast<unsigned>(s.size()), c.state);
        EXPECT_EQ(s, c.want);
    }
}

TEST(AlsaChannels, CheckRunsOnTheFirstBlockAfterMoreThan8819Bytes)
{
    struct Case {
        unsigned before;   // bytes captured in one block before
        bool checked;
    } cases[] = {{8819, false}, {8820, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        pcm_channels_reset();
        std::vector<int16_t> first(c.before / 2 + 1);
        testing::internal::CaptureStdout();
        pcm_capture_block(first.data(), c.before);
        EXPECT_EQ(pcm_bytes_before_check(), static_cast<int>(c.before));
        std::vector<int16_t> s = stereo_block(1024, 0, 0, 0, 500);
        pcm_capture_block(s.data(), 4096);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(pcm_valid_channels(), c.checked ? 2 : -1);
        // A checked block already carries the live channel on both sides.
        EXPECT_EQ(s[2], c.checked ? s[3] : 0);
    }
    pcm_channels_reset();
}

TEST(AlsaChannels, ReadsCopyTheLiveRightChannelOnceDecided)
{
    Scope s({"pcmC0D0c"});
    // Left silent, right a square wave.
    s.fake.capture = [](int16_t *samples, size_t count, int) {
        for (size_t i = 0; i < count; i += 2) {
            samples[i] = 0;
            samples[i + 1] = static_cast<int16_t>((i / 2) % 40 < 20 ? 8000 : -8000);
        }
    };
    AlsaPcm *pcm = alsa_pcm_open(0x10027000);
    std::vector<int16_t> block(2048);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(alsa_pcm_read(pcm, block.data(), 4096, 1), 0);
        EXPECT_EQ(block[0], 0) << "block " << i << " passes unchanged";
        EXPECT_EQ(block[41], -8000);
    }
    EXPECT_EQ(pcm_valid_channels(), -1);
    EXPECT_EQ(pcm_bytes_before_check(), 12288);
    for (int i = 3; i < 5; i++) {
        ASSERT_EQ(alsa_pcm_read(pcm, block.data(), 4096, 1), 0);
        EXPECT_EQ(pcm_valid_channels(), 2);
        for (size_t j = 0; j < block.size(); j += 2)
            ASSERT_EQ(block[j], block[j + 1]) << "block " << i << " sample " << j;
        EXPECT_EQ(block[40], -8000);
    }
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("I/alsa_pcm: leftValid 0 rightValid 2\n"), std::string::npos);
    alsa_pcm_close(pcm);
}

TEST(AlsaChannels, MonoCaptureIsNeverChecked)
{
    Scope s({"pcmC0D0c"});
    AlsaPcm *pcm = alsa_pcm_open(0x11027000);
    std::vector<int16_t> block(2048);
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(alsa_pcm_read(pcm, block.data(), 4096, 1), 0);
    EXPECT_EQ(pcm_bytes_before_check(), 0);
    EXPECT_EQ(pcm_valid_channels(), -1);
    alsa_pcm_close(pcm);
}

// ---- the mixer ----

TEST(AlsaMixer, OpenReadsEveryControlAndItsItems)
{
    Scope s({"controlC0"});
    AlsaMixer *mixer = alsa_mix_open();
    ASSERT_NE(mixer, nullptr);
    ASSERT_EQ(mixer->count, 3u);
    EXPECT_EQ(mixer->controls[0].item_names, nullptr);
    ASSERT_NE(mixer->controls[1].item_names, nullptr);
    EXPECT_STREQ(mixer->controls[1].item_names[4], "HP_NO_MIC");
    EXPECT_STREQ(mixer->controls[2].item_names[0], "MIC OFF");
    EXPECT_EQ(mixer->controls[2].info->id.numid, 3u);
    EXPECT_EQ(mixer->controls[2].mixer, mixer);
    alsa_mix_close(mixer);
}

TEST(AlsaMixer, FindMatchesWholeNameAndIndexAndLogsIt)
{
    Scope s({"controlC0"});
    s.fake.controls.push_back({"Playback Path", 1, SNDRV_CTL_ELEM_TYPE_ENUMERATED, {"OFF", "LINE"}, 0, 1});
    AlsaMixer *mixer = alsa_mix_open();
    ASSERT_NE(mixer, nullptr);
    testing::internal::CaptureStdout();
    AlsaMixerControl *c = alsa_mix_find(mixer, "Playback Path", 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "I/alsa_mix: -->Playback Path access 3\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->info->id.numid, 2u);
    AlsaMixerControl *second = alsa_mix_find(mixer, "Playback Path", 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->info->id.numid, 4u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(alsa_mix_find(mixer, "Playback", 0), nullptr);
    EXPECT_EQ(alsa_mix_find(mixer, "Playback Path ", 0), nullptr);
    EXPECT_EQ(alsa_mix_find(mixer, "Playback Path", 2), nullptr);
    EXPECT_EQ(alsa_mix_find(mixer, std::string(60, 'P').c_str(), 0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    alsa_mix_close(mixer);
}

TEST(AlsaMixer, SelectWritesTheItemNumber)
{
    Scope s({"controlC0"});
    AlsaMixer *mixer = alsa_mix_open();
    ASSERT_NE(mixer, nullptr);
    testing::internal::CaptureStdout();
    AlsaMixerControl *path = alsa_mix_find(mixer, "Playback Path", 0);
    AlsaMixerControl *volume = alsa_mix_find(mixer, "Master Playback Volume", 0);
    testing::internal::GetCapturedStdout();
    s.fake.requests.clear();

    EXPECT_EQ(alsa_mix_select(path, "HP_NO_MIC"), 0);
    EXPECT_EQ(s.fake.controls[1].value, 4u);
    EXPECT_EQ(alsa_mix_select(path, "OFF"), 0);
    EXPECT_EQ(s.fake.controls[1].value, 0u);
    EXPECT_EQ(s.fake.requests, (Requests{"controlC0 WRITE Playback Path=HP_NO_MIC", "controlC0 WRITE Playback Path=OFF"}));

    s.fake.requests.clear();
    errno = 0;
    EXPECT_EQ(alsa_mix_select(volume, "OFF"), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(alsa_mix_select(path, "hp"), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(s.fake.requests.empty());

    s.fake.fail = [](const std::string &, const std::string &req, int) { return req == "WRITE" ? EBUSY : 0; };
    EXPECT_EQ(alsa_mix_select(path, "SPK"), -1);
    EXPECT_EQ(s.fake.controls[1].value, 0u);
    alsa_mix_close(mixer);
}

TEST(AlsaMixer, OpenFailsWholeOnAnyFailedRequest)
{
    {
        Scope s(std::vector<std::string>{});
        EXPECT_EQ(alsa_mix_open(), nullptr);
    }
    // The count, the ids, a control's info, an item's name.
    struct Case {
        const char *request;
        int nth;
    } cases[] = {{"LIST", 1}, {"LIST", 2}, {"INFO", 1}, {"INFO", 3}, {"INFO", 5}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.request << " " << c.nth);
        Scope s({"controlC0"});
        std::string request = c.request;
        int nth = c.nth;
        s.fake.fail = [&](const std::string &, const std::string &req, int n) {
            return req == request && n == nth ? EIO : 0;
        };
        EXPECT_EQ(alsa_mix_open(), nullptr);
    }
}

TEST(AlsaMixer, CardWithoutControlsOpens)
{
    Scope s({"controlC0"});
    s.fake.controls.clear();
    AlsaMixer *mixer = alsa_mix_open();
    ASSERT_NE(mixer, nullptr);
    EXPECT_EQ(mixer->count, 0u);
    EXPECT_EQ(alsa_mix_find(mixer, "Playback Path", 0), nullptr);
    alsa_mix_close(mixer);
}

} // namespace
