// request_bounds: owns the bound in force for the tests, 0 for the table's.
#include "items/request_bounds.h"

#include <atomic>

#include "core/bounded_call.h"
#include "ui/screen.h"

// Runs a request under a time limit looked up by id, where a positive test override replaces every
// table limit; shell commands take the same path through an adapter.
static std::atomic<int> bound_for_test{0};

// Counts rows only: a duplicated id would still pass.
static_assert(sizeof(request_bounds) / sizeof(request_bounds[0]) == BOUND_WIFI_SCAN + 1);

const RequestBound &request_bound(RequestBoundId id)
{
    for (const RequestBound &b : request_bounds)
        if (b.id == id)
            return b;
    return request_bounds[0];
}

void request_bounds_set_for_test(int ms) { bound_for_test = ms > 0 ? ms : 0; }

int request_bound_ms(RequestBoundId id)
{
    // One load, so the value compared is the value returned.
    int test_ms = bound_for_test.load();
    return test_ms > 0 ? test_ms : request_bound(id).ms;
}

int call_within_bound(RequestBoundId id, int (*fn)(void *data), void *data, unsigned long size, int *result)
{
    return call_bounded(request_bound(id).request, request_bound_ms(id), fn, data, size, result);
}

static int shell_call(void *data) { return run_shell(*static_cast<const char **>(data)); }

int run_shell_within_bound(RequestBoundId id, const char *cmd, int *status)
{
    // The size covers the pointer alone, so the command text must outlive a shell left behind.
    return call_within_bound(id, shell_call, &cmd, sizeof(cmd), status);
}
