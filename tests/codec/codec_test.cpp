// Codec test: the probe over sysfs fixtures, the routing by headset state,
// the level meter, and both modes run against the fake sound card: block
// counts, what is played and recorded, the mixer steps and the failure lines.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/alsa.h"
#include "codec/codec.h"
#include "tests/codec/fake_sound.h"
#include "tests/test_root.h"

namespace {

using fake_sound::Scope;
using Requests = std::vector<std::string>;

constexpr const char *card_id = "/sys/devices/platform/soc-audio/sound/card0/id";
constexpr const char *headset = "/sys/class/switch/h2w/state";
constexpr const char *hdmi = "/sys/class/switch/hdmi/state";

struct Files {
    const char *id, *headset, *hdmi;   // null: no file
};

void write_files(const TestRoot &root, const Files &f)
{
    if (f.id)
        test_root_write(root, card_id, f.id);
    if (f.headset)
        test_root_write(root, headset, f.headset);
    if (f.hdmi)
        test_root_write(root, hdmi, f.hdmi);
}

TEST(CodecProbe, ReadsCardHeadsetAndHdmi)
{
    struct Case {
        Files files;
        CodecProbe want;
        const char *console;
    } cases[] = {
        {{nullptr, nullptr, nullptr}, {0, 0, 0x27000, 0x10027000},
         "Open sound card0 id error!\nOpen headset state error!\nOpen hdmi state error!\n"},
        {{"QVQV616\n", "1\n", "1\n"}, {1, 1, 0x27001, 0x10227000},
         "sound card0 is QV616, audio capture uses rate change.\nheadsetState 1\nHDMI is in\n"},
        // Only the first seven bytes count.
        {{"QVQV6160xyz", "2", "1"}, {1, 2, 0x27001, 0x10227000},
         "sound card0 is QV616, audio capture uses rate change.\nheadsetState 2\nHDMI is in\n"},
        {{"qvcodec\n", "2\n", "1\n"}, {0, 2, 0x27001, 0x10027000}, "headsetState 2\nHDMI is in\n"},
        {{"QVQV616\n", "0\n", "0\n"}, {1, 0, 0x27000, 0x10027000},
         "sound card0 is QV616, audio capture uses rate change.\nheadsetState 0\nHDMI is out\n"},
        {{"QVQV61", "0", "10"}, {0, 0, 0x27001, 0x10027000}, "headsetState 0\nHDMI is in\n"},
        // An empty state file: the zero byte minus the digit 0.
        {{"x", "", ""}, {0, -48, 0x27000, 0x10027000}, "headsetState -48\nHDMI is out\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.console);
        TestRoot root = test_root_make();
        write_files(root, c.files);
        CodecProbe p;
        codec_probe_init(&p);
        testing::internal::CaptureStderr();
        codec_probe(&p, 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.console);
        EXPECT_EQ(p.qv616, c.want.qv616);
        EXPECT_EQ(p.headset, c.want.headset);
        EXPECT_EQ(p.playback_flags, c.want.playback_flags);
        EXPECT_EQ(p.capture_flags, c.want.capture_flags);
        test_root_remove(root);
    }
}

TEST(CodecProbe, MissingFilesKeepThePreviousState)
{
    TestRoot root = test_root_make();
    write_files(root, {"QVQV616\n", "2\n", "1\n"});
    CodecProbe p;
    codec_probe_init(&p);
    testing::internal::CaptureStderr();
    codec_probe(&p, 1);
    testing::internal::GetCapturedStderr();
    test_root_remove(root);

    // Without the card step the flag stays; without the files all stays.
    root = test_root_make();
    testing::internal::CaptureStderr();
    codec_probe(&p, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Open headset state error!\nOpen hdmi state error!\n");
    EXPECT_EQ(p.qv616, 1);
    EXPECT_EQ(p.headset, 2);
    EXPECT_EQ(p.playback_flags, 0x27001u);
    EXPECT_EQ(p.capture_flags, 0x10227000u);

    // The card step clears the flag when the id is not QV616's.
    write_files(root, {"qvboard\n", nullptr, "1\n"});
    testing::internal::CaptureStderr();
    codec_probe(&p, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Open headset state error!\nHDMI is in\n");
    EXPECT_EQ(p.qv616, 0);
    EXPECT_EQ(p.capture_flags, 0x10027000u);
    test_root_remove(root);
}

TEST(CodecRouting, PathsFollowTheHeadsetState)
{
    struct Case {
        int headset;
        const char *playback, *capture;
    } cases[] = {
        {2, "HP_NO_MIC", "Main Mic"}, {1, "HP", "Hands Free Mic"}, {0, "SPK", "Main Mic"},
        {3, "SPK", "Main Mic"},       {-48, "SPK", "Main Mic"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(codec_playback_path(c.headset), c.playback) << c.headset;
        EXPECT_STREQ(codec_capture_path(c.headset), c.capture) << c.headset;
    }
    EXPECT_EQ(codec_record_limit(0x10027000), 529200u);
    EXPECT_EQ(codec_record_limit(0x10227000), 96000u);
}

// ---- the meter ----

std::vector<int16_t> block_with(int16_t sample)
{
    std::vector<int16_t> b(2048, 0);
    b[777] = sample;
    return b;
}

TEST(CodecMeter, PublishesThePeakOfElevenBlocks)
{
    volume_meter_reset();
    std::vector<int16_t> loud = block_with(-12000);
    std::vector<int16_t> quiet = block_with(300);
    for (int i = 0; i < 10; i++) {
        volume_meter_update(i == 4 ? loud.data() : quiet.data(), 4096);
        EXPECT_EQ(volume_peak(), 0) << "block " << i;
    }
    volume_meter_update(quiet.data(), 4096);
    EXPECT_EQ(volume_peak(), 12000);
    // The next eleven start from nothing.
    for (int i = 0; i < 10; i++)
        volume_meter_update(quiet.data(), 4096);
    EXPECT_EQ(volume_peak(), 12000);
    volume_meter_update(quiet.data(), 4096);
    EXPECT_EQ(volume_peak(), 300);
    volume_meter_reset();
}

TEST(CodecMeter, MinusFullScaleNeverRaisesThePeak)
{
    volume_meter_reset();
    std::vector<int16_t> b = block_with(-32768);
    b[5] = 7;
    for (int i = 0; i < 11; i++)
        volume_meter_update(b.data(), 4096);
    EXPECT_EQ(volume_peak(), 7);
    b[6] = 32767;
    for (int i = 0; i < 11; i++)
        volume_meter_update(b.data(), 4096);
    EXPECT_EQ(volume_peak(), 32767);
    // Only whole samples of the byte count are looked at.
    std::vector<int16_t> c = block_with(0);
    c[2] = 9000;
    for (int i = 0; i < 11; i++)
        volume_meter_update(c.data(), 5);
    EXPECT_EQ(volume_peak(), 0);
    volume_meter_reset();
}

TEST(CodecMeter, ShownLevelStartsAtTwentyAndCapsAtHundred)
{
    struct Case {
        int peak, shown;
    } cases[] = {{0, 20}, {327, 20}, {328, 21}, {16384, 70}, {26214, 99}, {26215, 100}, {32767, 100}};
    for (const Case &c : cases)
        EXPECT_EQ(volume_shown_percent(c.peak), c.shown) << c.peak;
}

// ---- the play-record mode ----

// A fake card with a test file of `file_bytes` and a headset state.
struct CodecBoard {
    Scope s;
    explicit CodecBoard(std::vector<std::string> devices, int file_bytes, const Files &files)
        : s(std::move(devices))
    {
        if (file_bytes >= 0) {
            std::string data(static_cast<size_t>(file_bytes), '\0');
            for (size_t i = 0; i < data.size(); i++)
                data[i] = static_cast<char>(i * 7);
            test_root_write(s.root, "/res/codectest.pcm", data);
        }
        write_files(s.root, files);
        volume_meter_reset();
    }
    ~CodecBoard() { volume_meter_reset(); }
};

// Runs the mode; returns what it wrote to standard error, the modes' lines.
std::string run_play_record()
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    codec_play_record_test();
    std::string console = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    return console;
}

TEST(CodecPlayRecord, PlaysWholeFileBlocksThenRecords129At44100)
{
    CodecBoard b({"controlC0", "pcmC0D0p", "pcmC0D0c"}, 10000, {"qvboard\n", "0\n", "0\n"});
    // The second playback open fails, which ends the mode.
    b.s.fake.fail = [](const std::string &dev, const std::string &req, int nth) {
        return dev == "pcmC0D0p" && req == "INFO" && nth == 2 ? EIO : 0;
    };
    std::string console = run_play_record();
    EXPECT_EQ(console,
              "headsetState 0\nHDMI is out\n"
              "headsetState 0\nHDMI is out\n"
              "headsetState 0\nHDMI is out\n"
              "the second time pcmOut open but the not ready,will go to fail\n");
    // Two blocks of the file: the last 1808 bytes are not played.
    EXPECT_EQ(b.s.count("pcmC0D0p WRITEI 1024"), 2);
    ASSERT_EQ(b.s.fake.played["pcmC0D0p"].size(), 4096u);
    EXPECT_EQ(b.s.count("pcmC0D0c READI 1024"), 129);
    EXPECT_EQ(b.s.requests_of("controlC0 WRITE"),
              (Requests{"controlC0 WRITE Playback Path=SPK", "controlC0 WRITE Playback Path=OFF",
                        "controlC0 WRITE Capture MIC Path=Main Mic", "controlC0 WRITE Capture MIC Path=MIC OFF",
                        "controlC0 WRITE Playback Path=OFF", "controlC0 WRITE Capture MIC Path=MIC OFF"}));
}

// Each pause after a read: how many blocks had been read then, and its
// length in microseconds.
std::vector<std::pair<size_t, unsigned int>> read_pauses;

void count_read_pause(unsigned int us) { read_pauses.emplace_back(fake_sound::current->read_times.size(), us); }

// The recording passes its offset as the read's no_pause: only the first
// block is followed by the 100 ms pause, the other 128 follow at once. The
// pauses are counted as the reads take them, so a slow machine's gaps
// between blocks are no pauses.
TEST(CodecPlayRecord, OnlyTheFirstRecordedBlockPauses)
{
    CodecBoard b({"controlC0", "pcmC0D0p", "pcmC0D0c"}, 4096, {nullptr, nullptr, nullptr});
    b.s.fake.fail = [](const std::string &dev, const std::string &req, int nth) {
        return dev == "pcmC0D0p" && req == "INFO" && nth == 2 ? EIO : 0;
    };
    read_pauses.clear();
    alsa_set_read_pause_hook_for_test(count_read_pause);
    run_play_record();
    alsa_set_read_pause_hook_for_test(nullptr);
    const auto &t = b.s.fake.read_times;
    ASSERT_EQ(t.size(), 129u);
    using Pauses = std::vector<std::pair<size_t, unsigned int>>;
    EXPECT_EQ(read_pauses, (Pauses{{1u, 100000u}})) << "one pause of 100 ms, after the first block";
    EXPECT_GE(t[1] - t[0], std::chrono::milliseconds(100)) << "the pause is taken";
}

TEST(CodecPlayRecord, HdmiOnQv616Records23BlocksAndPlaysThemBackOnCardOne)
{
    CodecBoard b({"controlC0", "pcmC0D0p", "pcmC1D0p", "pcmC0D0c"}, 8192, {"QVQV616\n", "2\n", "1\n"});
    // Both channels live, each block different.
    std::vector<int16_t> captured;
    b.s.fake.capture = [&](int16_t *samples, size_t count, int block) {
        for (size_t i = 0; i < count; i++)
            samples[i] = static_cast<int16_t>((block * 2048 + static_cast<int>(i)) % 2000 - 1000);
        captured.insert(captured.end(), samples, samples + count);
    };
    // The first write of the second file playback fails: 2 + 23 before it.
    b.s.fake.fail = [](const std::string &dev, const std::string &req, int nth) {
        return dev == "pcmC1D0p" && req == "WRITEI" && nth == 26 ? EIO : 0;
    };
    std::string console = run_play_record();
    EXPECT_EQ(console,
              "sound card0 is QV616, audio capture uses rate change.\nheadsetState 2\nHDMI is in\n"
              "headsetState 2\nHDMI is in\n"
              "headsetState 2\nHDMI is in\n"
              "now goto repeat\n"
              "the pcmOut could not write 4096 bytes file data,will go to fail\n");
    EXPECT_EQ(b.s.count("pcmC0D0c READI 1024"), 23);
    EXPECT_EQ(b.s.count("pcmC0D0p PREPARE"), 0);
    // The capture ran at 8000 Hz, the playback at 44100 Hz.
    EXPECT_EQ(b.s.fake.hw["pcmC0D0c"].intervals[SNDRV_PCM_HW_PARAM_RATE - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL].min,
              8000u);
    EXPECT_EQ(b.s.fake.hw["pcmC1D0p"].intervals[SNDRV_PCM_HW_PARAM_RATE - SNDRV_PCM_HW_PARAM_FIRST_INTERVAL].min,
              44100u);
    // What was played after the file is what was recorded.
    const std::vector<int16_t> &played = b.s.fake.played["pcmC1D0p"];
    ASSERT_EQ(captured.size(), 23u * 2048);
    ASSERT_EQ(played.size(), 2u * 2048 + 23u * 2048);
    EXPECT_TRUE(std::equal(captured.begin(), captured.end(), played.begin() + 2 * 2048));
    EXPECT_EQ(b.s.requests_of("controlC0 WRITE"),
              (Requests{"controlC0 WRITE Playback Path=HP_NO_MIC", "controlC0 WRITE Playback Path=OFF",
                        "controlC0 WRITE Capture MIC Path=Main Mic", "controlC0 WRITE Capture MIC Path=MIC OFF",
                        "controlC0 WRITE Playback Path=HP_NO_MIC", "controlC0 WRITE Playback Path=OFF",
                        "controlC0 WRITE Capture MIC Path=MIC OFF"}));
    // The level of the recording reached the meter.
    EXPECT_EQ(volume_peak(), 1000);
}

TEST(CodecPlayRecord, HeadsetPluggedBetweenCyclesRoutesTheNextOpen)
{
    CodecBoard b({"controlC0", "pcmC0D0p", "pcmC0D0c"}, 4096, {"qvboard\n", "0\n", "0\n"});
    // The headset goes in while the first recording runs.
    b.s.fake.capture = [&](int16_t *samples, size_t count, int block) {
        memset(samples, 0, count * 2);
        if (block == 5)
            test_root_write(b.s.root, headset, "1\n");
    };
    b.s.fake.fail = [](const std::string &dev, const std::string &req, int nth) {
        return dev == "pcmC0D0c" && req == "INFO" && nth == 2 ? EIO : 0;
    };
    std::string console = run_play_record();
    EXPECT_EQ(console,
              "headsetState 0\nHDMI is out\n"
              "headsetState 0\nHDMI is out\n"
              "headsetState 1\nHDMI is out\n"
              "now goto repeat\n"
              "headsetState 1\nHDMI is out\n"
              "the pcmIn open but the not ready,will go to fail\n");
    Requests writes = b.s.requests_of("controlC0 WRITE");
    ASSERT_GE(writes.size(), 5u);
    EXPECT_EQ(writes[2], "controlC0 WRITE Capture MIC Path=Main Mic");
    EXPECT_EQ(writes[4], "controlC0 WRITE Playback Path=HP");
}

TEST(CodecPlayRecord, FailuresEndTheModeWithTheirLine)
{
    struct Case {
        const char *name;
        int file_bytes;                // -1: no test file
        std::vector<std::string> devices;
        std::string dev, request;      // the request made to fail
        int nth;
        const char *last_line;
        int pcm_opens;                 // INFO requests made
    } cases[] = {
        {"no file", -1, {"controlC0", "pcmC0D0p", "pcmC0D0c"}, "", "", 0,
         "could not open /res/codectest.pcm file, will go to fail\n", 0},
        {"no playback", 8192, {"controlC0", "pcmC0D0c"}, "", "", 0,
         "the first time pcmOut open but the not ready,will go to fail\n", 0},
        {"file write", 8192, {"controlC0", "pcmC0D0p", "pcmC0D0c"}, "pcmC0D0p", "WRITEI", 2,
         "the pcmOut could not write 4096 bytes file data,will go to fail\n", 1},
        {"no capture", 8192, {"controlC0", "pcmC0D0p"}, "", "", 0,
         "the pcmIn open but the not ready,will go to fail\n", 1},
        {"short recording", 8192, {"controlC0", "pcmC0D0p", "pcmC0D0c"}, "pcmC0D0c", "READI", 50,
         "the pcmIn could not be read\n", 2},
        {"record playback", 8192, {"controlC0", "pcmC0D0p", "pcmC0D0c"}, "pcmC0D0p", "WRITEI", 10,
         "the pcmOut could not write record data ,will go to fail\n", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CodecBoard b(c.devices, c.file_bytes, {nullptr, nullptr, nullptr});
        b.s.fake.fail = [&](const std::string &dev, const std::string &req, int nth) {
            return dev == c.dev && req == c.request && nth == c.nth ? EIO : 0;
        };
        std::string console = run_play_record();
        ASSERT_GE(console.size(), strlen(c.last_line));
        EXPECT_EQ(console.substr(console.size() - strlen(c.last_line)), c.last_line) << console;
        int infos = b.s.count("pcmC0D0p INFO") + b.s.count("pcmC0D0c INFO");
        EXPECT_EQ(infos, c.pcm_opens);
        // The cleanup always switches both paths off last.
        Requests writes = b.s.requests_of("controlC0 WRITE");
        ASSERT_GE(writes.size(), 2u);
        EXPECT_EQ(writes[writes.size() - 2], "controlC0 WRITE Playback Path=OFF");
        EXPECT_EQ(writes.back(), "controlC0 WRITE Capture MIC Path=MIC OFF");
    }
}

// A codec driver whose routing controls are named otherwise: each missing
// control is said once, however often the mode routes through it; the one
// that is there is still set.
TEST(CodecRouting, EachMissingControlIsLoggedOnce)
{
    struct Case {
        const char *missing;
        const char *present_write;
    } cases[] = {
        {"Playback Path", "controlC0 WRITE Capture MIC Path=Main Mic"},
        {"Capture MIC Path", "controlC0 WRITE Playback Path=SPK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing);
        CodecBoard b({"controlC0", "pcmC0D0p", "pcmC0D0c"}, 4096, {nullptr, nullptr, nullptr});
        for (fake_sound::Control &control : b.s.fake.controls)
            if (control.name == c.missing)
                control.name += " Renamed";
        // Two cycles, then the third playback open fails.
        b.s.fake.fail = [](const std::string &dev, const std::string &req, int nth) {
            return dev == "pcmC0D0p" && req == "INFO" && nth == 4 ? EIO : 0;
        };
        std::string console = run_play_record();
        std::string line = std::string("the mixer has no control \"") + c.missing + "\": its routing is skipped\n";
        size_t first = console.find(line);
        EXPECT_NE(first, std::string::npos) << console;
        EXPECT_EQ(console.find(line, first + 1), std::string::npos) << console;
        EXPECT_EQ(console.find("the mixer has no control", first + 1), std::string::npos) << console;
        EXPECT_GE(b.s.count(c.present_write), 2);
    }
    // Live loopback, both missing: each said once.
    Scope s;
    for (fake_sound::Control &control : s.fake.controls)
        control.name += " Renamed";
    s.fake.fail = [](const std::string &dev, const std::string &req, int nth) {
        return dev == "pcmC0D0c" && req == "READI" && nth == 3 ? EIO : 0;
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    codec_live_loopback();
    std::string console = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    for (const char *missing : {"Playback Path", "Capture MIC Path"}) {
        std::string line = std::string("the mixer has no control \"") + missing + "\": its routing is skipped\n";
        size_t first = console.find(line);
        EXPECT_NE(first, std::string::npos) << console;
        EXPECT_EQ(console.find(line, first + 1), std::string::npos) << console;
    }
}

TEST(CodecPlayRecord, RunsWithoutAMixer)
{
    CodecBoard b({"pcmC0D0p", "pcmC0D0c"}, 4096, {nullptr, nullptr, nullptr});
    b.s.fake.fail = [](const std::string &dev, const std::string &req, int nth) {
        return dev == "pcmC0D0p" && req == "INFO" && nth == 2 ? EIO : 0;
    };
    std::string console = run_play_record();
    EXPECT_EQ(b.s.count("pcmC0D0c READI 1024"), 129);
    EXPECT_TRUE(b.s.requests_of("controlC0").empty());
}

// ---- the live loopback ----

TEST(CodecLiveLoopback, PlaysEveryCapturedBlockUntilAReadFails)
{
    CodecBoard b({"controlC0", "pcmC0D0p", "pcmC0D0c"}, -1, {nullptr, "1\n", "0\n"});
    b.s.fake.capture = [](int16_t *samples, size_t count, int block) {
        for (size_t i = 0; i < count; i++)
            samples[i] = static_cast<int16_t>(block * 100 + (i % 2 ? -60 : 60));
    };
    b.s.fake.fail = [](const std::string &dev, const std::string &req, int nth) {
        return dev == "pcmC0D0c" && req == "READI" && nth == 13 ? EIO : 0;
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    codec_live_loopback();
    std::string console = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(console, "Open sound card0 id error!\nheadsetState 1\nHDMI is out\n");
    EXPECT_EQ(b.s.count("pcmC0D0c READI 1024"), 13);
    EXPECT_EQ(b.s.count("pcmC0D0p WRITEI 1024"), 12);
    const std::vector<int16_t> &played = b.s.fake.played["pcmC0D0p"];
    ASSERT_EQ(played.size(), 12u * 2048);
    EXPECT_EQ(played[11 * 2048], 1160);
    EXPECT_EQ(b.s.requests_of("controlC0 WRITE"),
              (Requests{"controlC0 WRITE Playback Path=HP", "controlC0 WRITE Capture MIC Path=Hands Free Mic",
                        "controlC0 WRITE Playback Path=OFF", "controlC0 WRITE Capture MIC Path=MIC OFF"}));
    // The first eleven blocks published their peak.
    EXPECT_EQ(volume_peak(), 1060);
}

TEST(CodecLiveLoopback, FailuresFinishWithoutTheRoutingOff)
{
    struct Case {
        std::vector<std::string> devices;
        std::string dev, request;
        int nth;
        const char *console_end;
        int mixer_writes;
    } cases[] = {
        {{"controlC0", "pcmC0D0p", "pcmC0D0c"}, "pcmC0D0p", "WRITEI", 3, "could not write 4096 bytes\n", 2},
        {{"controlC0", "pcmC0D0p"}, "", "", 0, "HDMI is out\n", 0},
        {{"controlC0", "pcmC0D0c"}, "", "", 0, "HDMI is out\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.console_end);
        CodecBoard b(c.devices, -1, {nullptr, "0\n", "0\n"});
        b.s.fake.fail = [&](const std::string &dev, const std::string &req, int nth) {
            return dev == c.dev && req == c.request && nth == c.nth ? EIO : 0;
        };
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        codec_live_loopback();
        std::string console = testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(console.substr(console.size() - strlen(c.console_end)), c.console_end);
        EXPECT_EQ(static_cast<int>(b.s.requests_of("controlC0 WRITE").size()), c.mixer_writes);
    }
}

} // namespace
