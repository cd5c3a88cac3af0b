// velterm end to end on a real driver: host output through a pty line onto
// a pseudo-terminal whose output is thrown away, and the CPU an idle velterm
// uses.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "velterm_pty.h"

namespace {
using namespace velterm_pty;

// Each iteration starts a fresh driver whose line runs cat on the file, attaches velterm, and
// times from velterm's start until the ring has been emptied. The argument is in MiB: 50 << 20
// makes 52428800 bytes.
void BM_CatThroughPtyLine(benchmark::State& state) {
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    TempDir data;
    std::string file = data.path + "/big.txt";
    {
        std::ofstream f(file, std::ios::binary);
        std::string line;
        for (int i = 0; i < 60; ++i) line += static_cast<char>('!' + (i % 90));
        line += "\r\n";
        // Whole 62-byte lines are written, so the file can run slightly past the target: for
        // 52428800 bytes it takes 845626 lines, 12 bytes over.
        for (size_t n = 0; n < bytes; n += line.size()) f << line;
    }
    for (auto _ : state) {
        state.PauseTiming();
        Daemon dm;
        if (!dm.start("name Bench\nline big pty /bin/cat " + file + "\n")) {
            state.SkipWithError("veldrv did not start");
            return;
        }
        // Declared after the Daemon so that it is destroyed first: velterm is gone before its
        // driver is stopped.
        Velterm vt;
        state.ResumeTiming();
        vt.start({"big"});
        // Done when the line has ended and velterm has taken every byte.
        for (;;) {
            // The ring may not exist yet, so it is looked up again at every turn. Equal head and
            // tail prove nothing alone, since an empty ring looks the same before cat has written;
            // the flag has to be seen first.
            RingHeader* r = dm.ring(0);
            if (r && (__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & RING_FAILED) &&
                __atomic_load_n(&r->tail, __ATOMIC_ACQUIRE) == __atomic_load_n(&r->head, __ATOMIC_ACQUIRE))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        state.PauseTiming();
        vt.type("\r");
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
// The work happens in other processes, so this process's own CPU time would miss it; real time is
// what counts.
BENCHMARK(BM_CatThroughPtyLine)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

double cpu_seconds(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name sits in parentheses and may itself hold spaces or parentheses, so splitting
    // starts after the last one. That makes fields[0] the third field of the line.
    size_t p = s.rfind(')');
    if (p == std::string::npos) return 0;
    std::vector<std::string> fields;
    std::string cur;
    for (size_t i = p + 2; i < s.size(); ++i) {
        if (s[i] == ' ') {
            fields.push_back(cur);
            cur.clear();
        } else {
            cur += s[i];
        }
    }
    // utime and stime are fields 14 and 15 of the whole line.
    if (fields.size() < 13) return 0;
    // Field 14 is therefore fields[11]. With 100 ticks a second, 150 user and 50 system ticks give
    // 2.0 seconds.
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void BM_IdleVeltermCpu(benchmark::State& state) {
    Daemon dm;
    if (!dm.start("name Bench\nline idle pty /bin/cat\n")) {
        state.SkipWithError("veldrv did not start");
        return;
    }
    Velterm vt;
    vt.start({"idle"});
    // Lets the start-up work finish, so that it is not counted as idle use.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double used = 0, wall = 0;
    for (auto _ : state) {
        double before = cpu_seconds(vt.pid);
        auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        used += cpu_seconds(vt.pid) - before;
    }
    // 0.02 CPU seconds over 2 seconds of wall time reads as 1 percent.
    state.counters["cpu_percent"] = wall > 0 ? 100.0 * used / wall : 0;
}
BENCHMARK(BM_IdleVeltermCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
