// The presenter's cost: bytes sent to the terminal and time per frame for the
// changes a terminal session makes most.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../emu/emu.h"
#include "streams.h"
#include "term_internal.h"

namespace {

// Fixture for the text-screen benchmarks. A benchmark edits mem and calls frame(), and st is
// carried from each frame to the next, so a frame is measured against the one drawn before it.
struct Setup {
    TermCaps caps;
    PresenterState st;
    ScreenMemory mem{};
    std::string out;

    Setup() {
        con_ti_setup("xterm-256color", -1);
        con_caps_from_terminfo(caps, true, false);
        // Text-like rows: letters and blanks in no pattern that a scroll keeps.
        uint32_t seed = 12345;
        for (int r = 0; r < CON_ROWS; ++r)
            for (int c = 0; c < CON_COLS; ++c) {
                // The arithmetic wraps modulo 2^32, and the fixed start value gives the same
                // screen in each run. The value is taken from bit 16 upwards because the low bits
                // of such a generator repeat quickly. Of the 32 values, 0 to 25 become letters and
                // 26 to 31 blanks.
                seed = seed * 1103515245 + 12345;
                uint32_t v = (seed >> 16) % 32;
                mem.cells[(r * CON_COLS + c) * 2] = static_cast<uint8_t>(v < 26 ? 'a' + v : ' ');
                // A cell is two bytes, the character at the even offset and its attribute after
                // it. The attribute depends on the column alone, so all rows share one pattern and
                // a scroll need not move it.
                mem.cells[(r * CON_COLS + c) * 2 + 1] = static_cast<uint8_t>(c % 7 == 0 ? 0x1F : 0x07);
            }
        mem.hw_shape = 1;
        // The first full paint happens here, outside the timed loops.
        frame();
    }
    size_t frame() {
        // Emptied first, so the size returned counts this frame alone.
        out.clear();
        con_render_frame(caps, st, mem, out);
        return out.size();
    }
};

// The callers overwrite bytes on each pass, so the counter shows the size of the last frame, not
// an average.
void report(benchmark::State& state, size_t bytes) {
    state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}

void BM_OneCellChange(benchmark::State& state) {
    Setup s;
    size_t bytes = 0;
    uint8_t ch = 'a';
    for (auto _ : state) {
        s.mem.cells[(12 * CON_COLS + 40) * 2] = ch++;
        bytes = s.frame();
        benchmark::DoNotOptimize(s.out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_OneCellChange);

void BM_FullScreenChange(benchmark::State& state) {
    Setup s;
    size_t bytes = 0;
    uint8_t shift = 0;
    for (auto _ : state) {
        ++shift;
        // The step of 2 leaves the attributes alone. Cell 0 is 'B' at shift 1 and 'C' at shift 2.
        // When shift wraps from 255 to 0, the letter still changes, as 255 % 26 is 21.
        for (int i = 0; i < CON_CELLS_BYTES; i += 2) s.mem.cells[i] = static_cast<uint8_t>('A' + (i / 2 + shift) % 26);
        bytes = s.frame();
        benchmark::DoNotOptimize(s.out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_FullScreenChange);

void BM_OneRowScroll(benchmark::State& state) {
    Setup s;
    size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        // Rows 1-23 move up one, a new row 23 comes in; row 24 stays.
        for (int i = 0; i < 23 * CON_COLS * 2; ++i) s.mem.cells[i] = s.mem.cells[i + CON_COLS * 2];
        // A new seed on each pass gives a different bottom row each time.
        uint32_t seed = static_cast<uint32_t>(++n);
        for (int c = 0; c < CON_COLS; ++c) {
            seed = seed * 1103515245 + 12345;
            uint32_t v = (seed >> 16) % 32;
            // Only characters are written; row 23 keeps its attributes, which match those of the
            // rows above.
            s.mem.cells[(23 * CON_COLS + c) * 2] = static_cast<uint8_t>(v < 26 ? 'a' + v : ' ');
        }
        bytes = s.frame();
        benchmark::DoNotOptimize(s.out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_OneRowScroll);

void BM_NothingChanged(benchmark::State& state) {
    Setup s;
    for (auto _ : state) benchmark::DoNotOptimize(s.frame());
}
BENCHMARK(BM_NothingChanged);

// --- A line's own screen at 200 x 60 ------------------------------------------

struct GridSetup {
    TermCaps caps;
    PresenterState st;
    ScreenMemory mem{};   // rows 0..23 see-through
    EmuGrid a, b;         // two lines' screens
    ConGridFrame frame;
    std::string out;

    // The seed decides only the characters. Colours and bold follow from the position, so both
    // grids have them in the same places.
    static void fill(EmuGrid& g, uint32_t seed) {
        emu_grid_init(g, 59, 200);
        for (int r = 0; r < g.rows; ++r)
            for (int c = 0; c < g.cols; ++c) {
                seed = seed * 1103515245 + 12345;
                const uint32_t v = (seed >> 16) % 40;
                EmuCell& cell = emu_grid_cell(g, r, c);
                // Of the 40 values, 0 to 25 give letters, 26 to 29 give U+03CB to U+03CE, which
                // take two bytes each in UTF-8, and the remaining ten give blanks.
                cell.ch = v < 26 ? 'a' + v : v < 30 ? 0x3B1 + v : ' ';   // some Greek
                // Column 0 and each ninth column get a direct colour, even where the column also
                // divides by 5, as 45 does. The components stay within a byte: r * 4 reaches 232
                // and c reaches 199. The indexed colours run from 16 to 74.
                cell.fg = c % 9 == 0 ? emu_color_rgb(r * 4, c, 200) : c % 5 == 0 ? emu_color_index(r + 16) : 0;
                cell.attr = c % 13 == 0 ? EMU_ATTR_BOLD : 0;
            }
    }
    GridSetup() {
        con_ti_setup("xterm-256color", -1);
        con_caps_from_terminfo(caps, true, false);
        con_sgr_caps_from_terminfo(caps.sgr, "truecolor", false);
        // One row more than the 59 of the grids, for the status row filled in below.
        st.term_rows = 60;
        st.term_cols = 200;
        for (int c = 0; c < CON_COLS; ++c) {
            mem.cells[(24 * CON_COLS + c) * 2] = ' ';
            mem.cells[(24 * CON_COLS + c) * 2 + 1] = 0x70;
        }
        fill(a, 1);
        fill(b, 2);
        // This points into the object itself, so a copied GridSetup would still draw the grid of
        // the first one.
        frame.grid = &a;
        this->frame_now();
    }
    size_t frame_now() {
        out.clear();
        con_render_grid(caps, st, mem, frame, out);
        return out.size();
    }
};

// Switching lines: the other line's whole screen, every cell different.
void BM_GridSwitch200x60(benchmark::State& state) {
    GridSetup s;
    size_t bytes = 0;
    for (auto _ : state) {
        // The constructor drew a, so the first timed frame switches to b.
        s.frame.grid = s.frame.grid == &s.a ? &s.b : &s.a;
        bytes = s.frame_now();
        benchmark::DoNotOptimize(s.out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_GridSwitch200x60);

void BM_GridOneCell200x60(benchmark::State& state) {
    GridSetup s;
    size_t bytes = 0;
    uint32_t ch = 'a';
    for (auto _ : state) {
        emu_grid_cell(s.a, 30, 100).ch = 'a' + ch++ % 26;
        emu_grid_touch(s.a, 30);
        bytes = s.frame_now();
        benchmark::DoNotOptimize(s.out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_GridOneCell200x60);

// A line feed at the bottom: every row moved up one.
void BM_GridScroll200x60(benchmark::State& state) {
    GridSetup s;
    size_t bytes = 0;
    uint32_t n = 0;
    for (auto _ : state) {
        // The range is inclusive, rows 0 to 58, and the freed bottom row is filled with default
        // cells.
        emu_grid_scroll_up(s.a, 0, s.a.rows - 1, 1, EmuCell{});
        EmuCell* row = emu_grid_row(s.a, s.a.rows - 1);
        ++n;
        // Every third column gets a letter, 67 in all. Adding n makes each new row differ from the
        // one above: column 0 holds 'b' on the first pass and 'c' on the second.
        for (int c = 0; c < 200; c += 3) row[c].ch = 'a' + (n + static_cast<uint32_t>(c)) % 26;
        bytes = s.frame_now();
        benchmark::DoNotOptimize(s.out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_GridScroll200x60);

// A full-screen program's redraws on an xterm line of 59 x 200, a frame
// after each (the feed of the screen's bytes, about 1 us a KB, is in the
// time): the redraw stream of a 24 x 80 program (range 0) and the same
// drawn for the whole screen (range 1).
void BM_GridRedraw200x60(benchmark::State& state) {
    GridSetup s;
    const std::string stream = state.range(0) ? bench::redraw_stream_sized(1u << 20, 59, 200) : bench::redraw_stream(1u << 20);
    std::vector<std::string> screens;
    for (size_t at = 0; at < stream.size();) {
        // Each piece starts at a home-and-clear sequence. Searching from at + 1 skips the one that
        // opens the current piece, and the last piece runs to the end of the stream, so no bytes
        // are lost.
        const size_t next = stream.find("\x1b[H\x1b[2J", at + 1);
        screens.push_back(stream.substr(at, next == std::string::npos ? std::string::npos : next - at));
        at = next == std::string::npos ? stream.size() : next;
    }
    EmuLine line = emu_line_new(EmuProfile::xterm);
    emu_resize(line, 59, 200);
    // Taken once, after the resize, so the frames show the redraws only while the line keeps
    // showing this same grid.
    s.frame.grid = &emu_shown_grid(line);
    // Replaces the constructor's screen with the line's still undrawn grid before timing starts.
    s.frame_now();
    size_t k = 0, bytes = 0;
    for (auto _ : state) {
        // The pieces are used in turn and start over after the last; the remainder needs at least
        // one piece, so the stream must not be empty.
        const std::string& screen = screens[k++ % screens.size()];
        emu_feed(line, reinterpret_cast<const uint8_t*>(screen.data()), screen.size());
        bytes = s.frame_now();
        benchmark::DoNotOptimize(s.out.data());
    }
    report(state, bytes);
}
BENCHMARK(BM_GridRedraw200x60)->Arg(0)->Arg(1);

void BM_GridNothingChanged200x60(benchmark::State& state) {
    GridSetup s;
    for (auto _ : state) benchmark::DoNotOptimize(s.frame_now());
}
BENCHMARK(BM_GridNothingChanged200x60);

}  // namespace

BENCHMARK_MAIN();
