// Transfer speed: velhost put and get of 20 MB over a local pty line (the
// line's program is velhost itself; this process plays velterm and starts
// velrecv or velsend as velterm does), and the round trip of one packet over
// a tcp line (the link in this process, a host thread acknowledging).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "loopback.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "line_bench.h"
#include "term/velterm.h"
#include "transfer/link.h"

namespace {

// Serves the line as velterm's line loop does, its bytes through the
// emulation (which runs the local commands), until it fails (velhost ended).
void serve_line(Driver& d) {
    bench_serve_line(d, SIZE_MAX, [](const uint8_t* bytes, size_t n) { emu_feed(shown_emu(), bytes, n); });
}

// window 0: velhost's own choice (the largest the tool takes). fault >= 0:
// through bench/fault_relay.cpp, whose line drops, repeats and flips bits
// of bytes at that rate per byte and kind (0: the relay's own cost).
void transfer(benchmark::State& state, bool put, int window = 0, double fault = -1) {
    const size_t size = 20u << 20;
    LineBench drv;
    const std::string src = bench_make_dir(), dst = bench_make_dir();
    const std::string velhost = std::string(VELOR_BUILD_DIR) + "/bin/velhost";
    // This process answers no box: the host's requests run unasked.
    std::string relay;
    if (fault >= 0) {
        char r[32];
        snprintf(r, sizeof r, "%g", fault);
        relay = std::string(VELOR_BUILD_DIR) + "/bin/fault_relay " + r + " 7 ";
    }
    std::string line = put ? "line x commands=all pty /bin/sh -c \"cd " + src + " && exec " + relay + velhost + " put " + (window ? "-W " + std::to_string(window) + " " : std::string()) + "-d " + dst + " file\"\n"
                           : "line x commands=all pty /bin/sh -c \"cd " + dst + " && exec " + relay + velhost + " get " + (window ? "-W " + std::to_string(window) + " " : std::string()) + src + "/file\"\n";
    bench_write_random(src + "/file", size);
    if (!drv.start("name Bench\n" + line)) {
        state.SkipWithError("no driver");
        return;
    }
    int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, 0);
    con_open_headless();
    con_video_setup(7, 7);
    term_emu_hooks_install();
    vt.cur_driver = drv.d.get();
    for (auto _ : state) {
        unlink((dst + "/file").c_str());
        if (drv_connect(*drv.d, 0).ax != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        serve_line(*drv.d);
        drv_disconnect(*drv.d, 0);
        host_buffer_drop(drv.d.get(), 0);
        struct stat st {};
        if (stat((dst + "/file").c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != size) {
            state.SkipWithError("the file did not arrive");
            break;
        }
    }
    vt.cur_driver = nullptr;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    std::string cmd = "rm -rf '" + src + "' '" + dst + "'";
    if (system(cmd.c_str()) != 0) {
    }
}

void BM_VelhostPut20MB(benchmark::State& state) { transfer(state, true); }
void BM_VelhostGet20MB(benchmark::State& state) { transfer(state, false); }
void BM_VelhostPut20MBWindow8(benchmark::State& state) { transfer(state, true, 8); }
void BM_VelhostPut20MBWindow1(benchmark::State& state) { transfer(state, true, 1); }
// Under faults: 2 x 10^-5 per byte and kind, and 10^-3.
void BM_VelhostPut20MBFaults2e5(benchmark::State& state) { transfer(state, true, 0, 2e-5); }
void BM_VelhostGet20MBFaults2e5(benchmark::State& state) { transfer(state, false, 0, 2e-5); }
void BM_VelhostPut20MBWindow1Faults2e5(benchmark::State& state) { transfer(state, true, 1, 2e-5); }
void BM_VelhostPut20MBRelayNoFaults(benchmark::State& state) { transfer(state, true, 0, 0); }
void BM_VelhostGet20MBRelayNoFaults(benchmark::State& state) { transfer(state, false, 0, 0); }
void BM_VelhostGet20MBFaults1e3(benchmark::State& state) { transfer(state, false, 0, 1e-3); }
void BM_VelhostPut20MBFaults1e3(benchmark::State& state) { transfer(state, true, 0, 1e-3); }

void BM_PacketRoundTrip(benchmark::State& state) {
    int port = 0;
    int lfd = loopback_listen(&port);
    LineBench drv;
    if (!drv.start("name Bench\nline raw tcp 127.0.0.1:" + std::to_string(port) + "\n") ||
        drv_connect(*drv.d, 0).ax != 0) {
        state.SkipWithError("no line");
        return;
    }
    int host = accept(lfd, nullptr, nullptr);
    std::atomic<bool> stop{false};
    // The host: one acknowledgement for every frame end it sees.
    std::thread peer([&] {
        const std::vector<uint8_t> ack = link_frame(PKT_ACK, 0, nullptr, 0);
        uint8_t buf[4096];
        while (!stop) {
            pollfd p{host, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            ssize_t n = read(host, buf, sizeof buf);
            if (n <= 0) return;
            for (ssize_t i = 0; i < n; ++i)
                if (buf[i] == FRAME_END && write(host, ack.data(), ack.size()) < 0) return;
        }
    });
    link_use_driver(drv.d.get());
    std::vector<uint8_t> data(250, 'd');
    for (auto _ : state) {
        if (link_send(PKT_DATA, data.data(), static_cast<int>(data.size()), true) != nullptr) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    stop = true;
    peer.join();
    link_use_driver(nullptr);
    close(host);
    close(lfd);
}

BENCHMARK(BM_VelhostPut20MB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VelhostPut20MBWindow8)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VelhostPut20MBWindow1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VelhostPut20MBFaults2e5)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VelhostGet20MBFaults2e5)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VelhostPut20MBWindow1Faults2e5)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VelhostPut20MBRelayNoFaults)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VelhostGet20MBRelayNoFaults)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_VelhostGet20MBFaults1e3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_VelhostPut20MBFaults1e3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_VelhostGet20MB)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PacketRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
