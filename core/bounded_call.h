// bounded_call: a call that may block for good in a device request, a
// script or a daemon runs in a detached thread of its own, and its caller
// waits for it only so long. A call that has not returned by then is left
// behind, blocked where it is, and the caller goes on as if it had failed.
#pragma once

#include <cstddef>

// The caller's data a call works on, at most this many bytes, is copied
// into the call's own record: a call left behind never writes into memory
// its caller has given up.
constexpr size_t BOUNDED_CALL_DATA_BYTES = 64;

inline constexpr const char *BOUNDED_CALL_LEFT_BEHIND = "%s did not return within %d ms: the run goes on\n";

using BoundedFn = int (*)(void *data);

// Runs fn on a copy of the size bytes at data (data may be null with size
// 0) and waits for it up to limit_ms. When it returns in time, the copy goes
// back to data, fn's result to *result (when result is not null), and the
// call returns 0. Otherwise it logs BOUNDED_CALL_LEFT_BEHIND with name and
// limit_ms and returns -1; fn goes on in its thread, on its own copy. When no
// thread can be started, fn runs in the caller's thread, unbounded. A size
// above BOUNDED_CALL_DATA_BYTES runs nothing and returns -1.
int call_bounded(const char *name, int limit_ms, BoundedFn fn, void *data, size_t size, int *result);
