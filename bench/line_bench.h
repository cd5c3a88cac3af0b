// The set-up of the benchmarks that play velterm on a pty line of their own
// (the transfers and ZMODEM): a veldrv started on 0x60 with the given line
// table in private directories, the line shown, everything removed with the
// object; a file of random bytes; and the line loop's part, the line's bytes
// fed until the line fails (its program ended).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "bench_driver.h"
#include "term/velterm.h"

inline std::string bench_make_dir() {
    char t[] = "/tmp/velor-bench-XXXXXX";
    return mkdtemp(t) ? t : "/tmp";
}

struct LineBench {
    std::string run, tmp, data, conf;
    pid_t pid = -1;
    std::unique_ptr<Driver> d;

    bool start(const std::string& lines) {
        run = bench_make_dir();
        tmp = bench_make_dir();
        data = bench_make_dir();
        conf = run + "/lines.conf";
        std::ofstream(conf) << lines;
        setenv("VELOR_RUN", run.c_str(), 1);
        setenv("TMP", tmp.c_str(), 1);
        pid = bench_veldrv_start(conf);
        d = bench_veldrv_open();
        if (!d) return false;
        drv_info(*d)->current = 0;
        return true;
    }
    LineBench() = default;
    LineBench(const LineBench&) = delete;
    LineBench& operator=(const LineBench&) = delete;
    ~LineBench() {
        bench_veldrv_stop(d, pid);
        std::error_code ec;
        for (const std::string& dir : {run, tmp, data})
            if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

inline void bench_write_random(const std::string& path, size_t n) {
    std::mt19937 rng(1);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    std::ofstream(path, std::ios::binary) << s;
}

// The line loop's part: the line's bytes go to feed(bytes, n) in pieces of
// at most `piece` bytes until the line fails.
template <typename Feed>
void bench_serve_line(Driver& d, size_t piece, Feed feed) {
    for (;;) {
        const uint8_t* bytes = nullptr;
        if (const int n = host_buffered(&bytes); n > 0) {
            const size_t take = std::min(static_cast<size_t>(n), piece);
            host_take(static_cast<int>(take));
            feed(bytes, take);
            continue;
        }
        const int r = host_fill();
        if (r < 0) return;
        if (r == 0 && !drv_arm_wakeup(d, 0)) {
            pollfd p{drv_wait_fd(d), POLLIN, 0};
            if (poll(&p, 1, -1) != 1 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
            drv_take_wakeups(d);
        }
    }
}
