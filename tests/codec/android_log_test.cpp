// Android log layer: one logger record per line where the board has the
// logger device, the console line otherwise.
#include <gtest/gtest.h>

#include <string>

#include "codec/android_log.h"
#include "tests/test_root.h"

namespace {

TEST(AndroidLog, LineIsOneRecordOfTheLoggerDevice)
{
    TestRoot root = test_root_make();
    test_root_write(root, "/dev/log/main", "");
    android_log_reset();
    testing::internal::CaptureStdout();
    android_log(ANDROID_LOG_INFO, "alsa_mix", "-->%s access %d", "Playback Path", 3);
    android_log(ANDROID_LOG_ERROR, "alsa_pcm", "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    android_log_reset();
    // Priority byte, tag and message, each text with its zero byte.
    static const char records[] = "\x04" "alsa_mix\0-->Playback Path access 3\0" "\x06" "alsa_pcm\0x";
    EXPECT_EQ(test_root_read(root, "/dev/log/main"), std::string(records, sizeof(records)));
    test_root_remove(root);
}

TEST(AndroidLog, WithoutTheDeviceTheConsoleTakesTheLine)
{
    struct Case {
        int priority;
        const char *want;
    } cases[] = {
        {ANDROID_LOG_INFO, "I/alsa_pcm: leftValid 1 rightValid 2\n"},
        {ANDROID_LOG_WARN, "W/alsa_pcm: leftValid 1 rightValid 2\n"},
        {ANDROID_LOG_DEBUG, "D/alsa_pcm: leftValid 1 rightValid 2\n"},
        {ANDROID_LOG_ERROR, "E/alsa_pcm: leftValid 1 rightValid 2\n"},
        {ANDROID_LOG_VERBOSE, "V/alsa_pcm: leftValid 1 rightValid 2\n"},
        {42, "I/alsa_pcm: leftValid 1 rightValid 2\n"},
    };
    TestRoot root = test_root_make();
    android_log_reset();
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        android_log(c.priority, "alsa_pcm", "leftValid %d rightValid %d", 1, 2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
    }
    // A long message is cut, never overrun.
    testing::internal::CaptureStdout();
    android_log(ANDROID_LOG_INFO, "t", "%s", std::string(3000, 'a').c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "I/t: " + std::string(ANDROID_LOG_MAX_TEXT - 1, 'a') + "\n");
    android_log_reset();
    test_root_remove(root);
}

} // namespace
