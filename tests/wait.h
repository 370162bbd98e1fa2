// wait: a test's wait for a state that another thread or process brings
// about, bounded so that a state that never comes fails the test instead of
// hanging it. The condition is checked every millisecond with no lock held
// between the checks, so the thread being waited for is never held up.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <thread>

// Whether cond() holds within seconds (five unless told).
template <typename Cond> bool eventually(Cond cond, double seconds = 5)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > until)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether the thread tid of this process sleeps in the kernel (its state
// 'S': blocked in a call such as poll or read) within seconds: a thread
// that waits for input says so by its state.
inline bool thread_sleeps(pid_t tid, double seconds = 5)
{
    return eventually(
        [tid] {
            std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
            std::string line;
            std::getline(stat, line);
            size_t close_paren = line.rfind(')');
            return close_paren != std::string::npos && close_paren + 2 < line.size() && line[close_paren + 2] == 'S';
        },
        seconds);
}
