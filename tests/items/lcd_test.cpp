// LCD item: the three bars it adds to the screen manager's rectangle list on
// memory displays of the boards' sizes.
#include <gtest/gtest.h>

#include "items/lcd.h"
#include "ui/graphics.h"
#include "ui/screen.h"

namespace {

struct BarCase {
    int width, height;
    ScreenRect bars[3];
};

// Each bar's left, top, width, height and colour.
const BarCase bar_cases[] = {
    {800, 480, {{400, 320, 133, 160, 255, 0, 0, 255},
                {533, 320, 133, 160, 0, 255, 0, 255},
                {666, 320, 133, 160, 0, 0, 255, 255}}},
    // The blue bar starts at 853: column 852 stays uncovered.
    {1024, 600, {{512, 400, 170, 200, 255, 0, 0, 255},
                 {682, 400, 170, 200, 0, 255, 0, 255},
                 {853, 400, 170, 200, 0, 0, 255, 255}}},
    // An odd width: the blue bar is placed by the even width below it.
    {801, 481, {{400, 320, 133, 160, 255, 0, 0, 255},
                {533, 320, 133, 160, 0, 255, 0, 255},
                {666, 320, 133, 160, 0, 0, 255, 255}}},
};

uint16_t shown_pixel(int x, int y)
{
    const Surface *page = graphics_page(graphics_active_page());
    return static_cast<const uint16_t *>(page->pixels)[y * page->stride + x];
}

TEST(LcdItem, BarsLieOnTheLowerRightOfTheDisplay)
{
    for (const BarCase &c : bar_cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        ASSERT_EQ(graphics_init_memory(c.width, c.height), 0);
        screen_reset();
        screen_init();
        EXPECT_EQ(lcd_test(nullptr), nullptr);
        ASSERT_EQ(screen_rect_count(), 3);
        for (int i = 0; i < 3; i++) {
            ScreenRect got{};
            ASSERT_EQ(screen_rect(i, &got), 0);
            const ScreenRect &want = c.bars[i];
            EXPECT_EQ(got.x, want.x) << "bar " << i;
            EXPECT_EQ(got.y, want.y) << "bar " << i;
            EXPECT_EQ(got.width, want.width) << "bar " << i;
            EXPECT_EQ(got.height, want.height) << "bar " << i;
            EXPECT_EQ(got.red, want.red) << "bar " << i;
            EXPECT_EQ(got.green, want.green) << "bar " << i;
            EXPECT_EQ(got.blue, want.blue) << "bar " << i;
            EXPECT_EQ(got.alpha, want.alpha) << "bar " << i;
        }
    }
}

TEST(LcdItem, PresentedPageShowsTheBarsAndTheGapBetweenThem)
{
    ASSERT_EQ(graphics_init_memory(1024, 600), 0);
    screen_reset();
    screen_init();
    lcd_test();
    EXPECT_EQ(shown_pixel(512, 400), 0xF800);
    EXPECT_EQ(shown_pixel(681, 599), 0xF800);
    EXPECT_EQ(shown_pixel(682, 400), 0x07E0);
    EXPECT_EQ(shown_pixel(851, 599), 0x07E0);
    EXPECT_EQ(shown_pixel(852, 500), 0x0000) << "the column between green and blue";
    EXPECT_EQ(shown_pixel(853, 400), 0x001F);
    EXPECT_EQ(shown_pixel(1022, 599), 0x001F);
    EXPECT_EQ(shown_pixel(1023, 500), 0x0000);
    EXPECT_EQ(shown_pixel(511, 500), 0x0000);
    EXPECT_EQ(shown_pixel(600, 399), 0x0000);
}

TEST(LcdItem, CaseIsHandedBackUntouchedAndEachCallAddsThreeBars)
{
    ASSERT_EQ(graphics_init_memory(800, 480), 0);
    screen_reset();
    screen_init();
    int marker = 7;
    EXPECT_EQ(lcd_test(&marker), &marker);
    EXPECT_EQ(marker, 7);
    lcd_test();
    EXPECT_EQ(screen_rect_count(), 6);
}

}  // namespace
