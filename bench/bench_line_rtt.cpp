// The bare round trip of a line as the transfer tools see it: one byte out
// through DRV_WRITE and its echo back out of the receive ring, waiting on
// wake-ups as the link does. The line's program echoes what it reads.
//   bench_line_rtt VECTOR LINE SAMPLES   (VELOR_RUN names the driver)
// Prints "rtt_us MEDIAN P99 MIN".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <vector>

#include "driver/driver.h"
#include "stats.h"

namespace {

// Waits for at least one byte of the line; false after timeout_ms.
bool read_some(Driver& d, int line, int timeout_ms) {
    auto t0 = std::chrono::steady_clock::now();
    for (;;) {
        uint8_t buf[256];
        int16_t err = 0;
        int n = drv_read(d, line, buf, sizeof buf, &err);
        if (n > 0) return true;
        if (n == 0 || err != DRV_NOTHING_YET) return false;
        if (bench::seconds_since(t0) * 1000 > timeout_ms) return false;
        if (drv_arm_wakeup(d, line)) continue;
        pollfd p{drv_wait_fd(d), POLLIN, 0};
        if (poll(&p, 1, 100) > 0) drv_take_wakeups(d);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: bench_line_rtt VECTOR LINE SAMPLES\n");
        return 2;
    }
    const int vector = static_cast<int>(strtol(argv[1], nullptr, 0));
    const int line = atoi(argv[2]);
    const int samples = atoi(argv[3]);
    std::unique_ptr<Driver> d = drv_open(vector);
    if (!d) {
        fprintf(stderr, "no driver at %#x\n", vector);
        return 1;
    }
    LineEntry* e = drv_line(*d, line);
    if (!e) return 1;
    if (e->state != 1 && drv_connect(*d, line).ax != 0) {
        fprintf(stderr, "line %d does not connect\n", line);
        return 1;
    }
    // Let the program set its terminal up, and drop what it said on the way.
    poll(nullptr, 0, 300);
    while (read_some(*d, line, 50)) {
    }
    std::vector<double> us;
    for (int i = 0; i < samples; ++i) {
        const uint8_t b = static_cast<uint8_t>('a' + i % 26);
        auto t0 = std::chrono::steady_clock::now();
        if (drv_write(*d, line, &b, 1) <= 0) return 1;
        if (!read_some(*d, line, 2000)) {
            fprintf(stderr, "no echo\n");
            return 1;
        }
        us.push_back(bench::seconds_since(t0) * 1e6);
    }
    drv_disconnect(*d, line);
    printf("rtt_us %.1f %.1f %.1f\n", bench::percentile(us, 50), bench::percentile(us, 99), bench::spread(us).min);
    return 0;
}
