// Lines that nobody reads: a hidden line's program writing 100 MB runs as
// fast as when its line is read (goal: at most 1.2 times the time), both
// while another line is read and while no client reads at all; and the
// catch-up from a 64 MiB spool, in wall time and veldrv's CPU.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_driver.h"
#include "stats.h"

namespace {

// A line whose program writes `bytes` and then its own running time in
// milliseconds to `report`.
std::string writer_line(const std::string& name, long bytes, const std::string& report) {
    return "line " + name + " pty /bin/sh -c 'stty raw -echo; s=$(date +%s%N); head -c " + std::to_string(bytes) +
           " /dev/zero; e=$(date +%s%N); echo $(( (e - s) / 1000000 )) > " + report + "'\n";
}

// Waits for the report and gives its number, -1 after a minute.
double wait_report(const std::string& path) {
    for (int i = 0; i < 6000; ++i) {
        std::ifstream f(path);
        double ms = -1;
        if (f >> ms) return ms;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// READ: a client reads the writer's line. HIDDEN_SHOWN: nobody reads it
// while a client reads another line with a steady trickle of text, as
// velterm showing a shell. HIDDEN_FLOOD: the other line is a flood read as
// fast as it comes (the driver's one thread then serves two floods).
// HIDDEN_NOBODY: no client reads anything.
enum Mode { READ, HIDDEN_SHOWN, HIDDEN_FLOOD, HIDDEN_NOBODY, MODES };

void BM_HiddenLineRunsFreely(benchmark::State& state) {
    const long bytes = 100l << 20;
    std::string report_dir;
    {
        char t[] = "/tmp/velor-bench-report-XXXXXX";
        if (!mkdtemp(t)) return;
        report_dir = t;
    }
    const std::string report = report_dir + "/ms";
    BenchDriver b(writer_line("writer", bytes, report) +
                  "line shown pty /bin/sh -c 'while :; do seq 1 1000; sleep 0.01; done'\n"
                  "line flood pty /bin/sh -c 'stty raw; exec cat /dev/zero'\n");
    if (!b.d) {
        state.SkipWithError("no driver");
        return;
    }
    std::vector<double> ms[MODES];
    for (auto _ : state) {
        for (int rep = 0; rep < 3; ++rep)
            for (int mode = READ; mode < MODES; ++mode) {
                unlink(report.c_str());
                std::atomic<bool> stop{false};
                std::thread other;
                const int other_line = mode == HIDDEN_SHOWN ? 1 : mode == HIDDEN_FLOOD ? 2 : -1;
                if (other_line > 0) {
                    drv_connect(*b.d, other_line);
                    other = std::thread([&stop, other_line] {
                        auto d = drv_open(0x60);
                        while (d && !stop) bench_drain(*d, other_line, 1 << 16);
                    });
                }
                if (drv_connect(*b.d, 0).ax != 0) {
                    state.SkipWithError("the writer did not connect");
                    return;
                }
                if (mode == READ) bench_drain(*b.d, 0, static_cast<size_t>(-1));
                double t = wait_report(report);
                stop = true;
                if (other.joinable()) other.join();
                drv_disconnect(*b.d, 0);
                if (other_line > 0) drv_disconnect(*b.d, other_line);
                if (t < 0) {
                    state.SkipWithError("the writer did not finish");
                    return;
                }
                ms[mode].push_back(t);
            }
    }
    const double read = bench::spread(ms[READ]).median;
    const char* names[MODES] = {"read", "hidden_shown", "hidden_flood", "hidden_nobody"};
    for (int mode = READ; mode < MODES; ++mode) {
        double m = bench::spread(ms[mode]).median;
        state.counters[std::string(names[mode]) + "_ms"] = m;
        if (mode != READ) state.counters[std::string(names[mode]) + "_ratio"] = read > 0 ? m / read : 0;
    }
    unlink(report.c_str());
    rmdir(report_dir.c_str());
}
BENCHMARK(BM_HiddenLineRunsFreely)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A 64 MiB backlog read as fast as a client can: the time it takes and
// the driver's CPU for it.
void BM_SpoolCatchUp(benchmark::State& state) {
    const long bytes = 64l << 20;
    char t[] = "/tmp/velor-bench-report-XXXXXX";
    if (!mkdtemp(t)) return;
    const std::string report = std::string(t) + "/ms";
    BenchDriver b(writer_line("writer", bytes, report));
    if (!b.d) {
        state.SkipWithError("no driver");
        return;
    }
    double wall = 0, cpu = 0;
    int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        unlink(report.c_str());
        if (drv_connect(*b.d, 0).ax != 0 || wait_report(report) < 0) {
            state.SkipWithError("the backlog was not written");
            return;
        }
        double cpu0 = bench_cpu_seconds(b.pid);
        auto t0 = std::chrono::steady_clock::now();
        state.ResumeTiming();
        size_t got = bench_drain(*b.d, 0, static_cast<size_t>(-1));
        state.PauseTiming();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu += bench_cpu_seconds(b.pid) - cpu0;
        ++runs;
        if (got != static_cast<size_t>(bytes)) state.SkipWithError("bytes missing");
        drv_disconnect(*b.d, 0);
        state.ResumeTiming();
    }
    state.counters["catch_up_ms"] = runs ? wall * 1000 / runs : 0;
    state.counters["veldrv_cpu_ms"] = runs ? cpu * 1000 / runs : 0;
    unlink(report.c_str());
    rmdir(t);
}
BENCHMARK(BM_SpoolCatchUp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
