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

#include "bench_driver.h"
#include "loopback.h"

namespace {

// The table's one line is never connected here, so the driver has no program output to carry while
// the calls are timed.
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
    // The listener comes first because the driver's table needs the port it was given.
    int lfd = loopback_listen(&port);
    BenchDriver b("line raw tcp 127.0.0.1:" + std::to_string(port) + "\n");
    if (!b.d || drv_connect(*b.d, 0).ax != 0) {
        state.SkipWithError("no line");
        close(lfd);
        return;
    }
    // The kernel finishes the connection on the listening socket, so drv_connect can succeed
    // before this accept picks it up.
    int peer = accept(lfd, nullptr, nullptr);
    std::atomic<bool> stop{false};
    // A full socket makes write block, so the reader sets the pace of the flood.
    std::thread host([&] {
        std::string block(65536, 'h');
        while (!stop && write(peer, block.data(), block.size()) > 0) {}
    });
    const size_t chunk = 8 << 20;
    size_t total = 0;
    // Each pass takes at least 8 MiB (8388608 bytes). bench_drain reads up to 4096 bytes at a time
    // and may overshoot by up to 4095, so the returned counts are summed.
    for (auto _ : state) total += bench_drain(*b.d, 0, chunk);
    state.SetBytesProcessed(static_cast<int64_t>(total));
    stop = true;
    shutdown(peer, SHUT_RDWR);
    drv_disconnect(*b.d, 0);
    // The thread writes to peer, so it has to end before that descriptor is closed and its number
    // can be reused.
    host.join();
    close(peer);
    close(lfd);
}
BENCHMARK(BM_TcpLineThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PtyLineThroughput(benchmark::State& state) {
    // Raw mode keeps the terminal from rewriting the output, and exec leaves cat in the shell's
    // place.
    BenchDriver b("line flood pty /bin/sh -c 'stty raw; exec cat /dev/zero'\n");
    if (!b.d || drv_connect(*b.d, 0).ax != 0) {
        state.SkipWithError("no line");
        return;
    }
    const size_t chunk = 8 << 20;
    size_t total = 0;
    for (auto _ : state) total += bench_drain(*b.d, 0, chunk);
    state.SetBytesProcessed(static_cast<int64_t>(total));
    drv_disconnect(*b.d, 0);
}
BENCHMARK(BM_PtyLineThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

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
        double before = bench_cpu_seconds(b.pid);
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Sleep may overrun, so the measured time divides: 0.01 s of the driver's CPU over 2.0 s
        // gives 0.005.
        share = (bench_cpu_seconds(b.pid) - before) / secs;
    }
    state.counters["core_share"] = share;
}
// One iteration is enough, since the body itself watches a two-second window.
BENCHMARK(BM_IdleDriverCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
