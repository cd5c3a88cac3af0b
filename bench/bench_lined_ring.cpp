// The line driver's costs: a call's round trip, host output through a tcp
// and a pty line into the reader (ring, wake-ups and backpressure), and the
// CPU an idle driver uses with connected idle lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../driver/driver.h"
#include "loopback.h"

namespace {

struct BenchDriver {
    std::string run, conf;
    pid_t pid = -1;
    std::unique_ptr<Driver> d;
    explicit BenchDriver(const std::string& table) {
        char t[] = "/tmp/velor-bench-XXXXXX";
        if (!mkdtemp(t)) return;
        run = t;
        setenv("VELOR_RUN", run.c_str(), 1);
        conf = run + "/lines.conf";
        std::ofstream(conf) << table;
        pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            std::string prog = std::string(VELOR_BUILD_DIR) + "/bin/veldrv";
            execl(prog.c_str(), "veldrv", "start", "-f", "-c", conf.c_str(), "-i", "0x60", nullptr);
            _exit(127);
        }
        for (int i = 0; i < 500 && !d; ++i) {
            d = drv_open(0x60);
            if (!d) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~BenchDriver() {
        d.reset();
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(run, ec);
    }
};

// Reads `want` bytes (or until the line ends) the way velterm does.
size_t drain(Driver& d, int line, size_t want) {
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

void BM_CallRoundTrip(benchmark::State& state) {
    BenchDriver b("line a pty /bin/cat\n");
    if (!b.d) {
        state.SkipWithError("no driver");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(drv_call(*b.d, DRV_INFO, 0, 0));
}
BENCHMARK(BM_CallRoundTrip);

void BM_TcpLineThroughput(benchmark::State& state) {
    int port = 0;
    int lfd = loopback_listen(&port);
    BenchDriver b("line raw tcp 127.0.0.1:" + std::to_string(port) + "\n");
    if (!b.d || drv_connect(*b.d, 0).ax != 0) {
        state.SkipWithError("no line");
        close(lfd);
        return;
    }
    int peer = accept(lfd, nullptr, nullptr);
    std::atomic<bool> stop{false};
    std::thread host([&] {
        std::string block(65536, 'h');
        while (!stop && write(peer, block.data(), block.size()) > 0) {}
    });
    const size_t chunk = 8 << 20;
    size_t total = 0;
    for (auto _ : state) total += drain(*b.d, 0, chunk);
    state.SetBytesProcessed(static_cast<int64_t>(total));
    stop = true;
    shutdown(peer, SHUT_RDWR);
    drv_disconnect(*b.d, 0);
    host.join();
    close(peer);
    close(lfd);
}
BENCHMARK(BM_TcpLineThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PtyLineThroughput(benchmark::State& state) {
    BenchDriver b("line flood pty /bin/sh -c 'stty raw; exec cat /dev/zero'\n");
    if (!b.d || drv_connect(*b.d, 0).ax != 0) {
        state.SkipWithError("no line");
        return;
    }
    const size_t chunk = 8 << 20;
    size_t total = 0;
    for (auto _ : state) total += drain(*b.d, 0, chunk);
    state.SetBytesProcessed(static_cast<int64_t>(total));
    drv_disconnect(*b.d, 0);
}
BENCHMARK(BM_PtyLineThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

long cpu_ticks(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t at = s.rfind(')');
    if (at == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string w;
    for (size_t i = at + 2; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == ' ') {
            fields.push_back(w);
            w.clear();
        } else {
            w += s[i];
        }
    }
    return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : 0;
}

// The share of one core an idle driver uses, with two idle lines connected.
void BM_IdleDriverCpu(benchmark::State& state) {
    BenchDriver b("line a pty /bin/cat\nline b pty /bin/sh -c 'exec sleep 600'\n");
    if (!b.d || drv_connect(*b.d, 0).ax != 0 || drv_connect(*b.d, 1).ax != 0) {
        state.SkipWithError("no lines");
        return;
    }
    drv_arm_wakeup(*b.d, 0);
    double share = 0;
    for (auto _ : state) {
        long before = cpu_ticks(b.pid);
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (cpu_ticks(b.pid) - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / secs;
    }
    state.counters["core_share"] = share;
}
BENCHMARK(BM_IdleDriverCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
