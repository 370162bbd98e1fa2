// bounded_call: owns nothing beyond each call's record, which both the
// caller and the call's thread hold; whichever lets go last frees it.
#include "core/bounded_call.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "core/thread.h"

struct BoundedCall {
    BoundedFn fn;
    unsigned char data[BOUNDED_CALL_DATA_BYTES];
    int result;
    std::mutex lock;              // guards returned and holders
    std::condition_variable cond;
    bool returned;
    int holders;
};

static void call_release(BoundedCall *call)
{
    bool last;
    {
        std::lock_guard<std::mutex> hold(call->lock);
        last = --call->holders == 0;
    }
    if (last)
        delete call;
}

static void *call_body(void *arg)
{
    auto *call = static_cast<BoundedCall *>(arg);
    int result = call->fn(call->data);
    {
        std::lock_guard<std::mutex> hold(call->lock);
        call->result = result;
        call->returned = true;
        call->cond.notify_all();
    }
    call_release(call);
    return nullptr;
}

int call_bounded(const char *name, int limit_ms, BoundedFn fn, void *data, size_t size, int *result)
{
    if (size > BOUNDED_CALL_DATA_BYTES)
        return -1;
    auto *call = new (std::nothrow) BoundedCall{};
    if (!call) {
        int r = fn(data);
        if (result)
            *result = r;
        return 0;
    }
    call->fn = fn;
    if (size)
        memcpy(call->data, data, size);
    call->holders = 2;
    if (start_detached(call_body, call) != 0) {
        int r = fn(call->data);
        if (size)
            memcpy(data, call->data, size);
        if (result)
            *result = r;
        delete call;
        return 0;
    }
    bool returned;
    {
        std::unique_lock<std::mutex> hold(call->lock);
        returned = call->cond.wait_for(hold, std::chrono::milliseconds(limit_ms), [call] { return call->returned; });
        if (returned) {
            if (size)
                memcpy(data, call->data, size);
            if (result)
                *result = call->result;
        }
    }
    if (!returned)
        printf(BOUNDED_CALL_LEFT_BEHIND, name, limit_ms);
    call_release(call);
    return returned ? 0 : -1;
}
