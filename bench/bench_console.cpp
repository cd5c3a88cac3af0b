// Console primitives at the rates the terminal drives them: a scroll per
// host line in a flood, character output, rectangle save and restore, and
// the strings file load of start-up.
#include <benchmark/benchmark.h>

#include <string>

#include "console/screen.h"
#include "console/strings.h"
#include "console/terminal.h"

static void setup() {
    static bool done = false;
    if (done) return;
    con_open_headless();
    con_video_setup(0x07, 0x07);
    done = true;
}

static void BM_ScrollUpRegion(benchmark::State& st) {
    setup();
    for (auto _ : st) {
        con_scroll_up(0, 23, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScrollUpRegion);

static void BM_PutCharRow(benchmark::State& st) {
    setup();
    for (auto _ : st) {
        con_set_cursor(5, 0);
        for (int i = 0; i < CON_COLS; ++i) con_put_char(static_cast<uint8_t>('a' + i % 26));
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * CON_COLS);
}
BENCHMARK(BM_PutCharRow);

static void BM_SaveRestoreWindow(benchmark::State& st) {
    setup();
    for (auto _ : st) {
        ConBlock b = con_save_rect(3, 8, 18, 64);
        con_restore_rect(b, 3, 8, 18, 64);
    }
}
BENCHMARK(BM_SaveRestoreWindow);

static void BM_LoadStringsFile(benchmark::State& st) {
    const std::string path = std::string(VELOR_BUILD_DIR) + "/share/velor/velor.str";
    for (auto _ : st) {
        StringTable t;
        std::string err = con_load_strings_from(path, t);
        if (!err.empty()) {
            st.SkipWithError(err.c_str());
            break;
        }
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_LoadStringsFile);

BENCHMARK_MAIN();
