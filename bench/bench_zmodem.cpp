// ZMODEM from a host through velterm: 20 MB over a local pty line whose
// program is lrzsz's sz (velterm runs rz in the downloads directory) or rz
// (velterm runs sz with the file typed in its prompt), this process playing
// velterm's line loop. Each iteration also times lrzsz alone, sz and rz
// joined by socat, on the same file: speed_ratio is lrzsz's time over
// velterm's (1.0: as fast as lrzsz itself); pty_ratio the same against
// lrzsz with the host's tool on a pty, as on the line.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "console/events.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "line_bench.h"
#include "term/velterm.h"

namespace {

using Clock = std::chrono::steady_clock;

// The line loop's part: the line's bytes through the watch (which runs the
// transfer) in the loop's pieces of 512.
void serve_line(Driver& d) {
    bench_serve_line(d, 512, [&](const uint8_t* bytes, size_t n) { view_feed(&d, 0, shown_emu(), bytes, n); });
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// lrzsz alone, sz and rz joined by socat; host_pty: the host's tool (sz
// when host_sends, else rz) on a pty, as it is on the line, the other on
// socat's socket.
double lrzsz_alone(const std::string& src, const std::string& dst, bool host_pty, bool host_sends) {
    unlink((dst + "/file").c_str());
    const std::string pty = ",pty,raw,echo=0";
    const std::string cmd = "cd '" + src + "' && socat EXEC:'sz -q file'" + (host_pty && host_sends ? pty : "") +
                            " SYSTEM:'cd " + dst + " && exec rz -q'" + (host_pty && !host_sends ? pty : "") +
                            " 2>/dev/null";
    const auto t = Clock::now();
    if (system(cmd.c_str()) != 0) return -1;
    return seconds_since(t);
}

bool same_size(const std::string& path, size_t size) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) == size;
}

// host_sends: the host runs sz (velterm's rz receives), else rz.
void zmodem(benchmark::State& state, bool host_sends) {
    signal(SIGPIPE, SIG_IGN);
    const size_t size = 20u << 20;
    LineBench drv;
    const std::string src = bench_make_dir(), dst = bench_make_dir();
    const std::string line = host_sends ? "line x commands=all pty /bin/sh -c \"cd " + src + " && exec sz -q file\"\n"
                                        : "line x commands=all pty /bin/sh -c \"cd " + dst + " && exec rz -q\"\n";
    bench_write_random(src + "/file", size);
    setenv("VELOR_DOWNLOADS", dst.c_str(), 1);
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
    double velterm_s = 0, lrzsz_s = 0, lrzsz_pty_s = 0;
    for (auto _ : state) {
        unlink((dst + "/file").c_str());
        if (!host_sends) {
            // The file typed in velterm's prompt, and Enter.
            for (char c : src + "/file") con_queue_key(static_cast<uint16_t>(c));
            con_queue_key(KEY_ENTER);
        }
        const auto t = Clock::now();
        if (drv_connect(*drv.d, 0).ax != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        serve_line(*drv.d);
        drv_disconnect(*drv.d, 0);
        velterm_s += seconds_since(t);
        host_buffer_drop(drv.d.get(), 0);
        term_emu_drop(drv.d.get(), 0);
        if (!same_size(dst + "/file", size)) {
            state.SkipWithError("the file did not arrive");
            break;
        }
        state.PauseTiming();
        const double alone = lrzsz_alone(src, dst, false, host_sends);
        const bool alone_ok = alone >= 0 && same_size(dst + "/file", size);
        const double on_pty = alone_ok ? lrzsz_alone(src, dst, true, host_sends) : -1;
        state.ResumeTiming();
        if (!alone_ok || on_pty < 0 || !same_size(dst + "/file", size)) {
            state.SkipWithError("lrzsz alone failed");
            break;
        }
        lrzsz_s += alone;
        lrzsz_pty_s += on_pty;
    }
    vt.cur_driver = nullptr;
    const double n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["velterm_s"] = velterm_s / n;
        state.counters["lrzsz_s"] = lrzsz_s / n;
        state.counters["speed_ratio"] = velterm_s > 0 ? lrzsz_s / velterm_s : 0;
        // Against lrzsz with the host's tool on a pty as well: what the
        // line itself costs left out.
        state.counters["lrzsz_pty_s"] = lrzsz_pty_s / n;
        state.counters["pty_ratio"] = velterm_s > 0 ? lrzsz_pty_s / velterm_s : 0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    std::string cmd = "rm -rf '" + src + "' '" + dst + "'";
    if (system(cmd.c_str()) != 0) {
    }
}

void BM_ZmodemHostSz20MB(benchmark::State& state) { zmodem(state, true); }
void BM_ZmodemHostRz20MB(benchmark::State& state) { zmodem(state, false); }

BENCHMARK(BM_ZmodemHostSz20MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZmodemHostRz20MB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
