// key: the key item. The input thread reports every key release here
// once the item is armed; the item names the released key on its result line.
#include "items/items.h"

// Set (with release order) by the key item when its key table is complete.
// Nothing arms it yet, so the input thread reports no releases.
std::atomic<int> g_key_test{0};

// With no key table there is no key to name: while the item is not armed a
// release changes nothing.
int key_test_on_release(int code)
{
    (void)code;
    return 0;
}
