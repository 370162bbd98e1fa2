// pcba-screen-check: a screen drawn by the program's own screen manager,
// saved as PNG, against checks files; the rectangle check and the check
// that takes one of several texts.
#include <gtest/gtest.h>

#ifndef PCBA_NO_PNG

#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/test_root.h"
#include "tests/tool_run.h"
#include "tools/surface_png.h"
#include "ui/graphics.h"
#include "ui/screen.h"

namespace {

class ScreenCheckTool : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(access(tool_path("pcba-screen-check").c_str(), X_OK), 0) << tool_path("pcba-screen-check");
        root = test_root_make();
        // A clock line and two bars, as the items draw them.
        ASSERT_EQ(graphics_init_memory(800, 480), 0);
        screen_reset();
        screen_init();
        screen_printf(0, 5, 0, 255, 0, 255, "%s\n", "clock 13:26:02");
        screen_add_rect(255, 0, 0, 255, 400, 320, 133, 160);
        screen_add_rect(0, 0, 255, 255, 666, 320, 133, 160);
        shot = test_root_path(root, "/shot.png");
        ASSERT_EQ(surface_png_write(shot.c_str(), graphics_page(graphics_active_page())), 0);
    }
    void TearDown() override { test_root_remove(root); }
    // The tool's exit status for the checks.
    int check(const std::string &checks)
    {
        test_root_write(root, "/checks", checks);
        std::string cmd = "'" + tool_path("pcba-screen-check") + "' '" + shot + "' '" + test_root_path(root, "/checks") + "' >/dev/null";
        int status = system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    TestRoot root;
    std::string shot;
};

TEST_F(ScreenCheckTool, RectanglesAreCheckedAtTheirPixels)
{
    EXPECT_EQ(check("rect 255 0 0 400 320 133 160\nrect 0 0 255 666 320 133 160\n"), 0);
    EXPECT_EQ(check("text 0 5 0 255 0 clock 13:26:02\nrect 255 0 0 400 320 133 160\n"
                    "rect 0 0 255 666 320 133 160\nwhole\n"),
              0);
    EXPECT_EQ(check("rect 0 255 0 400 320 133 160\n"), 1) << "another colour";
    EXPECT_EQ(check("rect 255 0 0 401 320 133 160\n"), 1) << "one pixel off";
    EXPECT_EQ(check("rect 255 0 0 400 320 133\n"), 2) << "a number short";
}

TEST_F(ScreenCheckTool, OneOfSeveralTexts)
{
    EXPECT_EQ(check("texts 0 5 0 255 0 clock 13:26:01 || clock 13:26:02 || clock 13:26:03\n"), 0);
    // The text shown stands in the whole frame.
    EXPECT_EQ(check("texts 0 5 0 255 0 clock 13:26:03 || clock 13:26:02\nrect 255 0 0 400 320 133 160\n"
                    "rect 0 0 255 666 320 133 160\nwhole\n"),
              0);
    EXPECT_EQ(check("texts 0 5 0 255 0 clock 13:26:04 || clock 13:26:05\n"), 1);
    EXPECT_EQ(check("texts 0 5 255 0 0 clock 13:26:01 || clock 13:26:02\n"), 1) << "another colour";
    EXPECT_EQ(check("texts 0 5 0 255 0 clock 13:26:02 || \n"), 2) << "an empty text";
}

TEST_F(ScreenCheckTool, LineInOneOfARangeOfRows)
{
    // Two lines whose rows were handed out in the order their threads ran.
    screen_printf(0, 12, 255, 0, 0, 255, "%s\n", "rtc fail");
    screen_printf(0, 13, 0, 255, 0, 255, "%s\n", "sd pass");
    ASSERT_EQ(surface_png_write(shot.c_str(), graphics_page(graphics_active_page())), 0);
    const std::string rest = "text 0 5 0 255 0 clock 13:26:02\nrect 255 0 0 400 320 133 160\n"
                             "rect 0 0 255 666 320 133 160\n";
    EXPECT_EQ(check("text 0 12-13 0 255 0 sd pass\ntext 0 12-13 255 0 0 rtc fail\n" + rest + "whole\n"), 0);
    EXPECT_EQ(check("texts 0 11-13 0 255 0 sd fail || sd pass\ntext 0 12 255 0 0 rtc fail\n" + rest + "whole\n"),
              0);
    EXPECT_EQ(check("text 0 9-11 0 255 0 sd pass\n"), 1) << "not in those rows";
    EXPECT_EQ(check("text 0 12-13 0 255 0 sd fail\n"), 1) << "another text";
    // Both in the same rows: the whole frame still needs each in its own.
    EXPECT_EQ(check("text 0 12-13 0 255 0 sd pass\n" + rest + "whole\n"), 1) << "a line left out";
    EXPECT_EQ(check("text 0 13-12 0 255 0 sd pass\n"), 2) << "a range backwards";
}

}  // namespace

#endif
