// HDMI item: the switch state as read, the polls that draw the bars and play
// the sound once per connection, the playback of the sound file on the
// card-1 stream against the fake sound card, and the "sound_file" setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/script.h"
#include "items/hdmi.h"
#include "tests/codec/fake_sound.h"
#include "tests/test_root.h"
#include "ui/graphics.h"
#include "ui/screen.h"

namespace {

using fake_sound::Scope;
using Requests = std::vector<std::string>;

constexpr const char *state_file = "/sys/class/switch/hdmi/state";

TEST(HdmiState, FirstLineReadAsANumberOfEightBits)
{
    struct Case {
        const char *text;   // null: no file
        int state;
    } cases[] = {
        {nullptr, -1}, {"1\n", 1}, {"0\n", 0}, {"2\n", 2}, {"1", 1}, {"", 0}, {"on\n", 0},
        // At most four characters, low 8 bits.
        {"12345\n", 1234 & 0xff}, {"257\n", 1}, {"-1\n", 255}, {"0\n1\n", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        TestRoot root = test_root_make();
        if (c.text)
            test_root_write(root, state_file, c.text);
        EXPECT_EQ(hdmi_read_state(), c.state);
        test_root_remove(root);
    }
}

class HdmiItem : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(graphics_init_memory(1024, 600), 0);
        screen_reset();
        screen_init();
    }
    void TearDown() override { screen_reset(); }

    static std::string sound(Scope &s, int bytes)
    {
        std::string data(static_cast<size_t>(bytes), '\0');
        for (size_t i = 0; i < data.size(); i++)
            data[i] = static_cast<char>(i);
        test_root_write(s.root, "/res/hdmi.pcm", data);
        return "/res/hdmi.pcm";
    }
};

TEST_F(HdmiItem, DrawsAndPlaysOncePerConnection)
{
    struct Case {
        std::vector<int> states;
        int plays;
    } cases[] = {
        // Connected at start: the first poll plays.
        {{1}, 1},
        {{1, 1, 1}, 1},
        {{0, 1, 1, 0, 1}, 2},
        // A state other than 1 never plays, nor does a missing file.
        {{2, 2, 0, 2, -1}, 0},
        {{1, 2, 1, -1, 1}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case with " << c.plays << " plays");
        screen_reset();
        screen_init();
        Scope s({"pcmC1D0p"});
        std::string file = sound(s, 4096);
        int last = 0;
        for (int state : c.states)
            last = hdmi_poll(state, last, file.c_str());
        EXPECT_EQ(last, c.states.back());
        EXPECT_EQ(screen_rect_count(), 3 * c.plays);
        EXPECT_EQ(s.count("pcmC1D0p INFO"), c.plays);
        EXPECT_EQ(s.fake.played["pcmC1D0p"].size(), 2048u * c.plays);
    }
}

TEST_F(HdmiItem, BarsAreTheLcdItems)
{
    Scope s(std::vector<std::string>{});
    hdmi_poll(1, 0, "");
    ASSERT_EQ(screen_rect_count(), 3);
    ScreenRect r{};
    ASSERT_EQ(screen_rect(2, &r), 0);
    EXPECT_EQ(r.x, 853);
    EXPECT_EQ(r.y, 400);
    EXPECT_EQ(r.blue, 255);
}

TEST_F(HdmiItem, PlaysEveryChunkWithItsLength)
{
    struct Case {
        std::vector<std::string> devices;
        const char *device;   // where the sound goes
    } cases[] = {{{"pcmC1D0p", "pcmC0D0p"}, "pcmC1D0p"}, {{"pcmC0D0p"}, "pcmC0D0p"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.device);
        Scope s(c.devices);
        std::string file = sound(s, 10000);
        EXPECT_EQ(hdmi_play_sound(file.c_str()), 0);
        std::string d = c.device;
        EXPECT_EQ(s.fake.requests, (Requests{d + " INFO", d + " HW_PARAMS", d + " SW_PARAMS", d + " PREPARE",
                                             d + " WRITEI 1024", d + " WRITEI 1024", d + " WRITEI 452"}));
        const std::vector<int16_t> &played = s.fake.played[d];
        ASSERT_EQ(played.size(), 2u * 2500);
        // The file's bytes as they stand, from the first one.
        EXPECT_EQ(played[0], 0x0100);
        EXPECT_EQ(played[2048 + 1], static_cast<int16_t>(0x0302));
    }
}

TEST_F(HdmiItem, FailuresSkipTheSound)
{
    {
        Scope s({"pcmC1D0p"});
        EXPECT_EQ(hdmi_play_sound(""), -1);
        EXPECT_EQ(hdmi_play_sound("/res/none.pcm"), -1);
        EXPECT_TRUE(s.fake.requests.empty());
    }
    {
        Scope s(std::vector<std::string>{});
        std::string file = sound(s, 4096);
        EXPECT_EQ(hdmi_play_sound(file.c_str()), -1);
    }
    {
        // A failing write stops the playback; the next connection tries again.
        Scope s({"pcmC1D0p"});
        std::string file = sound(s, 5 * 4096);
        s.fake.fail = [](const std::string &, const std::string &req, int nth) {
            return req == "WRITEI" && nth == 2 ? EIO : 0;
        };
        int last = hdmi_poll(1, 0, file.c_str());
        EXPECT_EQ(last, 1);
        EXPECT_EQ(s.count("pcmC1D0p WRITEI 1024"), 2);
        last = hdmi_poll(0, last, file.c_str());
        hdmi_poll(1, last, file.c_str());
        EXPECT_EQ(s.count("pcmC1D0p INFO"), 2);
        EXPECT_EQ(s.count("pcmC1D0p WRITEI 1024"), 2 + 5);
    }
}

void install_script(const std::string &text)
{
    int32_t *block = __parse_script(text.data(), text.size());
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(script_init(block), 0);
}

TEST(HdmiSetting, SoundFileComesFromTheScript)
{
    char path[HDMI_SOUND_PATH_BYTES];
    script_reset();
    hdmi_sound_file(path);
    EXPECT_STREQ(path, "");

    install_script("[hdmi]\nsound_file = \"/res/codectest.pcm\"\n");
    hdmi_sound_file(path);
    EXPECT_STREQ(path, "/res/codectest.pcm");

    // A long path is kept whole.
    std::string longest = "/res/" + std::string(100, 'a') + ".pcm";
    install_script("[hdmi]\nsound_file = \"" + longest + "\"\n");
    hdmi_sound_file(path);
    EXPECT_EQ(std::string(path), longest);

    install_script("[hdmi]\ndisplay_name = \"HDMI\"\n");
    hdmi_sound_file(path);
    EXPECT_STREQ(path, "") << "a section without the key";
    script_reset();
}

} // namespace
