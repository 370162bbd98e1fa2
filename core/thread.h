// thread: the one way the program starts a thread that nobody joins (the
// cases, their helpers, the bounded calls); it ends by returning, or with
// the process.
#pragma once

// Starts body(arg) in a detached thread. Returns 0, or pthread_create's
// error code when no thread was started.
int start_detached(void *(*body)(void *), void *arg);
