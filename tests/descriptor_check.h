// descriptor_check: every unit test must end with no more open descriptors
// than it began with. A GoogleTest listener, registered by the test program's
// main, lists /proc/self/fd when a test starts and when it ends (after its
// fixture is gone) and fails the test with each descriptor it left open,
// named by what it points at. The suite's own set-up and tear-down are held
// to the same rule.
//
// What was open when a test started is not the test's, and lives for the
// process by design:
// - 0, 1 and 2, the standard streams on the console;
// - what the program inherited from whatever started it (CTest hands its
//   children the descriptor of its own log, a shell or job runner its own);
// - what the sanitizers' run-times and qemu-user open before main, and
//   GoogleTest's own (the output files it writes after the last test).
// No module keeps a record of its own open between tests: a module's state
// goes back to its start with its reset or exit function, which the tests
// call.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/types.h>

namespace descriptor_check {

// The process's open descriptors and what each points at (readlink of its
// /proc/self/fd entry), without the one the listing itself uses; empty,
// with errno set, when the directory cannot be read.
std::map<int, std::string> open_descriptors();

// What the descriptor fd of this process points at (readlink of its
// /proc/self/fd entry); "" when it is not open.
std::string descriptor_target(int fd);

// The same for another process of the test's own, a child it started and
// has not yet waited for (the station, a tool): what that process holds
// open now. Empty, with errno set, when it is gone or cannot be read.
std::map<int, std::string> open_descriptors_of(pid_t pid);

// The descriptors open in after that were not open in before, or that point
// elsewhere now (a file removed while open is still the same), as
// "fd N -> TARGET" lines.
std::string leaked(const std::map<int, std::string> &before, const std::map<int, std::string> &after);

// The listener; the test program's main appends one to GoogleTest's list.
testing::TestEventListener *make_listener();

}  // namespace descriptor_check
