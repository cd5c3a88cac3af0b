// Catch-up: a line with a large backlog is shown, and the time until its
// final screen is on the terminal is measured. The backlog waits in the
// driver (its ring and, where the driver spools, its spool); velterm runs it
// all through the emulation and paints the last screen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "velterm_pty.h"

namespace {
using namespace velterm_pty;

// Shows a line whose program wrote `MiB` of scrolling text (numbered rows)
// and then a marker, while nobody read it. `options`: the line's profile.
void catch_up(benchmark::State& state, const std::string& options) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    TempDir data;
    std::string file = data.path + "/backlog.txt";
    {
        std::ofstream f(file, std::ios::binary);
        char row[96];
        for (size_t n = 0, i = 0; n < bytes; ++i) {
            int len = std::snprintf(row, sizeof row, "%08zu the quick brown fox jumps over the lazy dog %08zu\r\n", i, i);
            f.write(row, len);
            n += static_cast<size_t>(len);
        }
        f << "CATCHUP-MARK\r\n";
    }
    for (auto _ : state) {
        state.PauseTiming();
        Daemon dm;
        // The spool takes the whole backlog (its default limit is 256 MiB).
        const std::string spool = std::to_string(2 * bytes + (64 << 20));
        if (!dm.start("name Bench\nline big " + options + " spool=" + spool + " pty /bin/sh -c 'cat " + file +
                      "; exec sleep 600'\n")) {
            state.SkipWithError("veldrv did not start");
            return;
        }
        if (drv_connect(*dm.d, 0).ax != 0) {
            state.SkipWithError("the line did not connect");
            return;
        }
        drv_line(*dm.d, 0)->hotkey = 1;
        drv_info(*dm.d)->current = 0;
        // The backlog: as much as the driver keeps without a reader. The
        // driver stops taking more once its ring (and spool) is full.
        int64_t last = -1;
        for (int quiet = 0; quiet < 25;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            int64_t now = drv_line(*dm.d, 0)->counters[0];
            quiet = now == last ? quiet + 1 : 0;
            last = now;
        }
        state.counters["backlog_MiB"] = static_cast<double>(last) / (1 << 20);
        Velterm vt;
        vt.marker = "CATCHUP-MARK";
        state.ResumeTiming();
        vt.start({});
        while (!vt.seen.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        state.PauseTiming();
        vt.type("\x1bx");   // Alt+X
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
void BM_CatchUpOnSwitch(benchmark::State& state) { catch_up(state, "profile=classic"); }
// The same on an xterm line: its own grid of 80 x 24 in the 80 x 25 terminal.
void BM_CatchUpOnSwitchXterm(benchmark::State& state) { catch_up(state, "profile=xterm"); }
BENCHMARK(BM_CatchUpOnSwitch)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The goal's size: a backlog of 1 GiB.
BENCHMARK(BM_CatchUpOnSwitch)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CatchUpOnSwitchXterm)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CatchUpOnSwitchXterm)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
