// Bounded calls: a call that returns in time hands back its data and its
// result; one that does not is left behind, and what it does later never
// reaches its caller's memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include "core/bounded_call.h"

namespace {

struct Data {
    int in;
    int out;
};

int doubles(void *data)
{
    auto *d = static_cast<Data *>(data);
    d->out = d->in * 2;
    return 7;
}

// A call that blocks until the test lets it go, then writes its data.
std::mutex gate_lock;
std::condition_variable gate_cond;
bool gate_open;
bool call_entered;
bool call_ended;

int blocks_until_let_go(void *data)
{
    std::unique_lock<std::mutex> hold(gate_lock);
    call_entered = true;
    gate_cond.notify_all();
    gate_cond.wait(hold, [] { return gate_open; });
    static_cast<Data *>(data)->out = 99;
    call_ended = true;
    gate_cond.notify_all();
    return 1;
}

int never_called(void *) { return 5; }

} // namespace

TEST(BoundedCall, CallThatReturnsHandsBackItsDataAndResult)
{
    Data d{21, 0};
    int result = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(call_bounded("doubles", 5000, doubles, &d, sizeof(d), &result), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(d.out, 42);
    EXPECT_EQ(result, 7);
}

TEST(BoundedCall, CallThatDoesNotReturnIsLeftBehind)
{
    {
        std::lock_guard<std::mutex> hold(gate_lock);
        gate_open = false;
        call_entered = false;
        call_ended = false;
    }
    Data d{1, 0};
    int result = -7;
    testing::internal::CaptureStdout();
    auto call = std::async(std::launch::async, [&] {
        return call_bounded("the request", 200, blocks_until_let_go, &d, sizeof(d), &result);
    });
    bool ended = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!ended) {
        std::lock_guard<std::mutex> hold(gate_lock);
        gate_open = true;
        gate_cond.notify_all();
    }
    int rc = call.get();
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended) << "the caller waited for a call that never returned";
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(log, "the request did not return within 200 ms: the run goes on\n");
    EXPECT_EQ(result, -7);

    // Let go, the call ends on its own copy: the caller's data stays.
    std::unique_lock<std::mutex> hold(gate_lock);
    EXPECT_TRUE(call_entered);
    gate_open = true;
    gate_cond.notify_all();
    EXPECT_TRUE(gate_cond.wait_for(hold, std::chrono::seconds(10), [] { return call_ended; }));
    EXPECT_EQ(d.out, 0);
}

TEST(BoundedCall, DataAboveTheRecordsRoomRunsNothing)
{
    unsigned char big[BOUNDED_CALL_DATA_BYTES + 1] = {};
    int result = 0;
    EXPECT_EQ(call_bounded("big", 1000, never_called, big, sizeof(big), &result), -1);
    EXPECT_EQ(result, 0);
}
