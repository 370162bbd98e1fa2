// screen_rows: what the screen manager holds for a text row, as the item
// and launcher tests check it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/screen.h"

// The row's text ("" for an empty row).
inline std::string row_text(int row)
{
    char buf[SCREEN_ROW_BYTES + 8];
    screen_row_text(row, buf, sizeof(buf));
    return buf;
}

// The row's colour as red, green, blue, alpha.
inline std::vector<int> row_colour(int row)
{
    RowStyle s{};
    EXPECT_EQ(screen_row_style(row, &s), 0);
    return {s.red, s.green, s.blue, s.alpha};
}
