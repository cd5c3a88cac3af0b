// Throughput of the terminal emulation (the parser and the classic dialect) on
// headless screen memory, for streams of the kinds a host sends: plain text
// with line feeds, coloured text, a full-screen program's redraws and a
// scrolling region: the streams of bench/streams.h, with fixed seeds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "../console/screen.h"
#include "../console/terminal.h"
#include "../term/velterm.h"
#include "streams.h"

namespace {

// window: in the scroll window, as velterm emulates a flood on a classic
// line (rows scrolled from the top move no cells).
void run_stream(benchmark::State& state, const std::string& stream, bool window) {
    con_open_headless();
    con_video_setup(0x07, 0x07);
    EmuLine line = emu_line_new(EmuProfile::classic);
    const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
    for (auto _ : state) {
        if (window) con_scroll_window_begin();
        for (size_t at = 0; at < stream.size(); at += 4096) emu_feed(line, p + at, std::min<size_t>(4096, stream.size() - at));
        con_scroll_window_end();
        benchmark::DoNotOptimize(con_screen.screen_mem[0]);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

// The same on an xterm line's grid of the screen's size (59 x 200: a
// terminal of 200 x 60 less the status row), the line UTF-8 as velterm
// opens it in a UTF-8 locale, in the line loop's pieces of 4 KiB.
void run_xterm(benchmark::State& state, const std::string& stream) {
    con_open_headless();
    con_video_setup(0x07, 0x07);
    EmuLine line = emu_line_new(EmuProfile::xterm);
    charset_open(line.charset, "UTF-8");
    emu_resize(line, 59, 200);
    const auto* p = reinterpret_cast<const uint8_t*>(stream.data());
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 4096) emu_feed(line, p + at, std::min<size_t>(4096, stream.size() - at));
        benchmark::DoNotOptimize(emu_shown_grid(line).cells.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

// One benchmark per stream of bench/streams.h, 1 MiB each.
const int registered = [] {
    for (const bench::Stream& st : bench::STREAMS) {
        benchmark::RegisterBenchmark((std::string("BM_Emit/") + st.name).c_str(),
                                     [stream = st.make(1u << 20)](benchmark::State& state) {
                                         run_stream(state, stream, false);
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_Emit/") + st.name + "/window").c_str(),
                                     [stream = st.make(1u << 20)](benchmark::State& state) {
                                         run_stream(state, stream, true);
                                     })
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_EmitXterm/") + st.name + "/200x59").c_str(),
                                     [stream = st.make(1u << 20)](benchmark::State& state) {
                                         run_xterm(state, stream);
                                     })
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}();

}  // namespace

BENCHMARK_MAIN();
