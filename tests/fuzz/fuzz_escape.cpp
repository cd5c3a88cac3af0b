// Arbitrary host bytes through the emulation of both profiles, on a CP437
// and on a UTF-8 line, as the line loop hands them over: after every piece the cursor must stand inside the
// host's rows (classic: column 80 being the pending wrap; xterm: inside its
// grid, whose wide characters come in pairs) and the scrolling region must
// be a non-empty band of them; and the screen (the PC screen, or the xterm
// line's grid) must come out the same whatever the split of the bytes into
// pieces.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "term/velterm.h"

namespace {

HostScript script;

// An xterm line's grid: its cursor and region inside it, and the halves of
// every wide character in pairs.
void check_grid(const EmuLine& e) {
    const EmuGrid& g = emu_shown_grid(e);
    FUZZ_CHECK(g.rows == EMU_XTERM_ROWS && g.cols == EMU_XTERM_COLS);
    FUZZ_CHECK(e.cur_row >= 0 && e.cur_row < g.rows && e.cur_col >= 0 && e.cur_col < g.cols);
    FUZZ_CHECK(e.scroll_top >= 0 && e.scroll_top <= e.scroll_bottom && e.scroll_bottom < g.rows);
    FUZZ_CHECK(static_cast<int>(e.tab_stops.size()) == g.cols);
    for (int r = 0; r < g.rows; ++r) {
        const EmuCell* row = emu_grid_row(g, r);
        for (int c = 0; c < g.cols; ++c) {
            if (row[c].flags & EMU_CELL_WIDE) FUZZ_CHECK(c + 1 < g.cols && (row[c + 1].flags & EMU_CELL_RIGHT));
            if (row[c].flags & EMU_CELL_RIGHT) FUZZ_CHECK(c > 0 && (row[c - 1].flags & EMU_CELL_WIDE));
            if (row[c].flags & EMU_CELL_MARKS) FUZZ_CHECK(row[c].ch < g.marks.size() && g.marks[row[c].ch].size() >= 2);
        }
    }
}

// What an xterm line shows, marks by their text.
std::string grid_image(const EmuLine& e) {
    const EmuGrid& g = emu_shown_grid(e);
    std::string s;
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.cols; ++c) {
            EmuCell cell = emu_grid_cell(g, r, c);
            std::string text;
            emu_cell_utf8(g, cell, text);
            cell.ch = 0;
            s.append(reinterpret_cast<const char*>(&cell), sizeof cell);
            s += text;
            s.push_back('\0');
        }
    }
    return s;
}

void check(const EmuLine& e) {
    if (e.profile == EmuProfile::xterm) {
        check_grid(e);
        FUZZ_CHECK(e.parser.text.size() <= EMU_STRING_KEEP);
        return;
    }
    FUZZ_CHECK(e.scroll_top >= 0 && e.scroll_top <= e.scroll_bottom && e.scroll_bottom <= 23);
    FUZZ_CHECK(con_screen.cursor_row >= 0 && con_screen.cursor_row <= 23);
    FUZZ_CHECK(con_screen.cursor_col >= 0 && con_screen.cursor_col <= 80);
    FUZZ_CHECK(e.saved_row >= 0 && e.saved_row <= 23 && e.saved_col >= 0 && e.saved_col <= 80);
    FUZZ_CHECK(e.parser.text.size() <= EMU_STRING_KEEP);
    // The visible cursor is stored unclamped: column 80 after a full row.
    const ScreenMemory* m = con_screen_memory();
    FUZZ_CHECK(m->hw_row >= 0 && m->hw_row < CON_ROWS && m->hw_col >= 0 && m->hw_col <= CON_COLS);
}

struct Outcome {
    std::string cells;
    int row, col;
    std::string replies;
};

// Feeds the bytes in pieces whose lengths come from the seed.
Outcome run(EmuProfile profile, bool utf8, const uint8_t* data, size_t size, unsigned seed) {
    fuzz_console_reset();
    EmuLine e = emu_line_new(profile);
    if (utf8) FUZZ_CHECK(charset_open(e.charset, "UTF-8"));
    script = HostScript{};
    host_io_use_script(&script);
    term_emu_use(&e);
    size_t at = 0;
    while (at < size) {
        size_t piece = seed == 0 ? size : 1 + (seed + at * 7) % 13;
        piece = std::min(piece, size - at);
        emu_feed(e, data + at, piece);
        check(e);
        at += piece;
    }
    const bool xterm = profile == EmuProfile::xterm;
    Outcome o{xterm ? grid_image(e) : std::string(reinterpret_cast<const char*>(con_cell(0, 0)), CON_CELLS_BYTES),
              xterm ? e.cur_row : con_screen.cursor_row, xterm ? e.cur_col + (e.wrap_pending ? 1 : 0) : con_screen.cursor_col,
              script.output};
    term_emu_use(nullptr);
    host_io_use_script(nullptr);
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TMP", fuzz_temp_dir().c_str(), 1);
    setenv("VCUT", (fuzz_temp_dir() + "/cut").c_str(), 1);
    fuzz_load_strings("velor.str");
    term_emu_hooks_install();
    // No local command runs: the fuzzer's stub stands in for the start.
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the profile, the character set and the split.
    const EmuProfile profile = data[0] & 1 ? EmuProfile::xterm : EmuProfile::classic;
    const bool utf8 = data[0] & 2;
    const unsigned seed = data[0] >> 2;
    ++data;
    --size;
    const Outcome whole = run(profile, utf8, data, size, 0);
    const Outcome split = run(profile, utf8, data, size, seed | 1);
    FUZZ_CHECK(whole.cells == split.cells);
    FUZZ_CHECK(whole.row == split.row && whole.col == split.col);
    FUZZ_CHECK(whole.replies == split.replies);
    return 0;
}
