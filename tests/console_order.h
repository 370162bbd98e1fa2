// console_order: the check that a console holds lines in a given order, for
// the tests that follow a run by what it logged.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Checks that the texts occur in the console in this order; each one missing
// or out of order fails the test with the whole console.
inline void expect_in_order(const std::string &console, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        size_t found = console.find(line, at);
        EXPECT_NE(found, std::string::npos) << "missing, or out of order: \"" << line << "\"\nconsole:\n" << console;
        if (found != std::string::npos)
            at = found + line.size();
    }
}
