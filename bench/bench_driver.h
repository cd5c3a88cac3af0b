// A real veldrv for the driver benchmarks: started in the foreground on
// vector 0x60 in a private rendezvous directory (its spools in there too),
// bound, and stopped with the object. Also the reader loop velterm uses and
// the CPU a process has used.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "../driver/driver.h"

// veldrv started in the foreground on 0x60 with the line table `conf`
// (VELOR_RUN and the rest already set), on /dev/null for its input and
// output, so it never holds the benchmark's terminal.
inline pid_t bench_veldrv_start(const std::string& conf) {
    const pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        std::string prog = std::string(VELOR_BUILD_DIR) + "/bin/veldrv";
        execl(prog.c_str(), "veldrv", "start", "-f", "-c", conf.c_str(), "-i", "0x60", nullptr);
        _exit(127);
    }
    return pid;
}

// The driver bound once it answers; null after 5 s without.
inline std::unique_ptr<Driver> bench_veldrv_open() {
    std::unique_ptr<Driver> d;
    for (int i = 0; i < 500 && !d; ++i) {
        d = drv_open(0x60);
        if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return d;
}

// Lets go of the driver and stops what bench_veldrv_start started.
inline void bench_veldrv_stop(std::unique_ptr<Driver>& d, pid_t pid) {
    d.reset();
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

struct BenchDriver {
    std::string run, conf;
    pid_t pid = -1;
    std::unique_ptr<Driver> d;
    explicit BenchDriver(const std::string& table) {
        char t[] = "/tmp/velor-bench-XXXXXX";
        if (!mkdtemp(t)) return;
        run = t;
        setenv("VELOR_RUN", run.c_str(), 1);
        setenv("VELOR_SPOOL", (run + "/spool").c_str(), 1);
        conf = run + "/lines.conf";
        std::ofstream(conf) << table;
        pid = bench_veldrv_start(conf);
        d = bench_veldrv_open();
    }
    BenchDriver(const BenchDriver&) = delete;
    BenchDriver& operator=(const BenchDriver&) = delete;
    ~BenchDriver() {
        bench_veldrv_stop(d, pid);
        std::error_code ec;
        std::filesystem::remove_all(run, ec);
    }
};

// Reads `want` bytes (or until the line ends) the way velterm does.
inline size_t bench_drain(Driver& d, int line, size_t want) {
    size_t got = 0;
    char buf[4096];
    while (got < want) {
        int16_t err = 0;
        int n = drv_read(d, line, buf, sizeof buf, &err);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        if (n == 0 || err != DRV_NOTHING_YET) break;
        if (drv_arm_wakeup(d, line)) continue;
        pollfd p{drv_wait_fd(d), POLLIN, 0};
        poll(&p, 1, 1000);
        drv_take_wakeups(d);
    }
    return got;
}

// CPU time a process has used, in seconds: the scheduler's nanoseconds of
// its main thread where the kernel keeps them, else utime + stime ticks.
inline double bench_cpu_seconds(pid_t pid) {
    std::ifstream ss("/proc/" + std::to_string(pid) + "/schedstat");
    unsigned long long ns = 0;
    if (ss >> ns && ns > 0) return static_cast<double>(ns) / 1e9;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = s.rfind(')');
    if (at == std::string::npos || at + 2 > s.size()) return 0;
    std::istringstream in(s.substr(at + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && in >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}
