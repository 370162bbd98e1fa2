// storage: the removable-storage items and the "any" placeholder item,
// which tests nothing and shows one fixed line in a row of its own.
#include "items/items.h"

#include "core/result_line.h"
#include "ui/screen.h"

void *any_test(void *arg)
{
    // Every start shows a new line: the row is always a new one and is not
    // stored in the case.
    (void)arg;
    char text[4];
    for (int i = 0; i < 3; i++)
        text[i] = 'a';
    text[3] = '\0';
    int row = alloc_print_row();
    screen_printf(0, row, 0, 255, 0, 255, "ANY %s : [OK]\n", text);
    return nullptr;
}
