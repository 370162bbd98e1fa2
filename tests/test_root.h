// test_root: a temporary directory that stands in for the board's file
// system (/res, /data, /sys, /dev) while a test runs.
#pragma once

#include <string>

struct TestRoot {
    std::string dir;
};

// Makes a fresh directory and points the path helper at it.
TestRoot test_root_make();
// Points the path helper back at the real file system and removes dir.
void test_root_remove(TestRoot &root);

// Full host path of a board path under the root.
std::string test_root_path(const TestRoot &root, const std::string &board_path);
// Writes data to a board path, making its directories. Returns 0 or -1.
int test_root_write(const TestRoot &root, const std::string &board_path, const std::string &data);
// Makes the directories of a board path.
int test_root_mkdirs(const TestRoot &root, const std::string &board_dir);
// Reads a board path whole ("" when missing).
std::string test_root_read(const TestRoot &root, const std::string &board_path);

// A key device under the root, /dev/input/event0 (a FIFO), that already
// holds a long hold of the power key, its press and its release, with the
// input thread's clock set to jump 1000 s between readings: a program run in
// the test ends its input thread at once. Returns the FIFO's descriptor (the
// caller closes it and puts back the clock with input_thread_set_hooks), or
// -1.
int test_root_long_hold(const TestRoot &root);
// The same key device without events yet, for a test that ends the run
// later: returns the FIFO's descriptor, or -1.
int test_root_key_device(const TestRoot &root);
// Writes the long hold into the key device fd and sets the jumping clock.
// Returns 0, or -1.
int test_root_send_long_hold(int fd);
