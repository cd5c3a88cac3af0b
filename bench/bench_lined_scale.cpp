// veldrv's CPU per megabyte on one busy line while 1, 10 or 50 lines are
// connected: a pass of the driver's loop should cost what the lines with
// work cost, not what every line costs (goal: flat within 20 %).
#include <benchmark/benchmark.h>

#include <string>

#include "bench_driver.h"

namespace {

void BM_DriverCpuPerMB(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    std::string table = "line flood pty /bin/sh -c 'stty raw; exec cat /dev/zero'\n";
    for (int i = 1; i < lines; ++i) table += "line idle" + std::to_string(i) + " pty /bin/cat\n";
    BenchDriver b(table);
    if (!b.d) {
        state.SkipWithError("no driver");
        return;
    }
    for (int i = 0; i < lines; ++i)
        if (drv_connect(*b.d, i).ax != 0) {
            state.SkipWithError("a line did not connect");
            return;
        }
    bench_drain(*b.d, 0, 4 << 20);  // the flood under way before the clock starts
    const size_t chunk = 32 << 20;
    double cpu = 0;
    size_t total = 0;
    for (auto _ : state) {
        double before = bench_cpu_seconds(b.pid);
        total += bench_drain(*b.d, 0, chunk);
        cpu += bench_cpu_seconds(b.pid) - before;
    }
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["veldrv_ms_per_MB"] = total ? cpu * 1000.0 / (static_cast<double>(total) / (1 << 20)) : 0;
    for (int i = 0; i < lines; ++i) drv_disconnect(*b.d, i);
}
BENCHMARK(BM_DriverCpuPerMB)->Arg(1)->Arg(10)->Arg(50)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
