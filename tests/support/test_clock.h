// The monotonic clock in milliseconds, for tests that wait with a deadline.
#pragma once
#include <cstdint>
#include <ctime>

#include <unistd.h>

inline int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Polls a condition until it holds or timeout_ms pass: the bound is only
// for a run that fails, never a measure of how long the thing may take.
template <typename F>
bool wait_until(F cond, int timeout_ms = 30000) {
    for (const int64_t until = now_ms() + timeout_ms; now_ms() < until; usleep(2000))
        if (cond()) return true;
    return cond();
}
