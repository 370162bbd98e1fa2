// lcd: the LCD item. Lays three solid bars, red, green and blue, over the
// lower right of the screen so that the operator can judge the panel's
// colours by eye. The bars are rectangles of the screen manager's list, which
// draws them on every frame from then on; the item keeps no state and writes
// no result line.
#include "items/lcd.h"

#include "ui/graphics.h"
#include "ui/screen.h"

struct LcdBar {
    int red, green, blue, alpha;
};

static constexpr LcdBar lcd_bars[] = {
    {255, 0, 0, 255},
    {0, 255, 0, 255},
    {0, 0, 255, 255},
};

void *lcd_test(void *arg)
{
    int width = display_width();
    int height = display_height();
    int x0 = width >> 1;
    int y0 = 2 * height / 3;
    int bar_width = (width / 2) / 3;
    int bar_height = height / 3;
    // The third bar starts a third of the even width past the middle, which
    // on some widths leaves a column free between the second and the third.
    const int left[] = {x0, x0 + bar_width, x0 + (width & ~1) / 3};
    for (int i = 0; i < 3; i++) {
        const LcdBar &bar = lcd_bars[i];
        screen_add_rect(bar.red, bar.green, bar.blue, bar.alpha, left[i], y0, bar_width, bar_height);
    }
    return arg;
}
