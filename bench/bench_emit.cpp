// Throughput of the terminal emulation (emit and the escape interpreter) on
// headless screen memory, for streams of the kinds a host sends: plain text
// with line feeds, coloured text, a full-screen program's redraws and a
// scrolling region. The streams are generated with a fixed seed.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "../console/screen.h"
#include "../console/terminal.h"
#include "../term/velterm.h"

namespace {

std::string words(std::mt19937& rng, size_t n) {
    static const char* const pool[] = {"the", "line", "driver", "keeps", "every", "session", "alive", "while",
                                       "velterm", "shows", "one", "screen", "at", "a", "time", "host"};
    std::string s;
    while (s.size() < n) {
        if (!s.empty()) s += ' ';
        s += pool[rng() % 16];
    }
    s.resize(n);
    return s;
}

std::string plain_stream() {
    std::mt19937 rng(1);
    std::string s;
    while (s.size() < (1u << 20)) s += words(rng, 20 + rng() % 60) + "\r\n";
    return s;
}

std::string coloured_stream() {
    std::mt19937 rng(2);
    std::string s;
    while (s.size() < (1u << 20)) {
        for (int k = 0; k < 6; k++) {
            s += "\x1b[" + std::to_string(rng() % 2) + ";" + std::to_string(30 + rng() % 8) + ";" +
                 std::to_string(40 + rng() % 8) + "m" + words(rng, 4 + rng() % 8) + "\x1b[0m ";
        }
        s += "\r\n";
    }
    return s;
}

// A full-screen program redrawing: positioned rows, erase to end of line,
// a status bar in reverse, line drawing for a frame.
std::string redraw_stream() {
    std::mt19937 rng(3);
    std::string s;
    while (s.size() < (1u << 20)) {
        s += "\x1b[H\x1b[2J\x1b(0lqqqqqqqqqqqqqqqqqqqqqqqqqqqqk\x1b(B";
        for (int r = 2; r <= 23; r++) {
            s += "\x1b[" + std::to_string(r) + ";1H" + words(rng, 40 + rng() % 39) + "\x1b[K";
        }
        s += "\x1b[24;1H\x1b[7m" + words(rng, 79) + "\x1b[27m\x1b[" + std::to_string(1 + rng() % 24) + ";" +
             std::to_string(1 + rng() % 80) + "H";
    }
    return s;
}

// A pager scrolling inside a region: index at the bottom, reverse index at
// the top, inserted and deleted lines.
std::string region_stream() {
    std::mt19937 rng(4);
    std::string s = "\x1b[2;23r";
    while (s.size() < (1u << 20)) {
        s += "\x1b[23;1H\n" + words(rng, 70) + "\x1b[2;1H\x1bM" + words(rng, 70);
        s += "\x1b[10;1H\x1b[2L" + words(rng, 30) + "\x1b[15;1H\x1b[M";
    }
    return s;
}

void run_stream(benchmark::State& state, const std::string& stream) {
    con_open_headless();
    con_video_setup(0x07, 0x07);
    emu = EmuState{};
    HostScript script;
    host_io_use_script(&script);
    for (auto _ : state) {
        script.input = stream;
        script.pos = 0;
        uint8_t b;
        while (host_read_byte(&b, 0) == 1) emit(b);
        benchmark::DoNotOptimize(con_screen.screen_mem[0]);
    }
    host_io_use_script(nullptr);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}

void BM_EmitPlainText(benchmark::State& state) {
    static const std::string s = plain_stream();
    run_stream(state, s);
}
void BM_EmitColouredText(benchmark::State& state) {
    static const std::string s = coloured_stream();
    run_stream(state, s);
}
void BM_EmitFullScreenRedraw(benchmark::State& state) {
    static const std::string s = redraw_stream();
    run_stream(state, s);
}
void BM_EmitScrollingRegion(benchmark::State& state) {
    static const std::string s = region_stream();
    run_stream(state, s);
}

BENCHMARK(BM_EmitPlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitColouredText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitFullScreenRedraw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EmitScrollingRegion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
