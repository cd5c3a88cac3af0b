/*
 * Gives each emulator test a cleared console, a new emulator and an empty host script, and lets it
 * read the screen the same way under either kind of profile. Under xterm the cells and cursor come
 * from the emulator's own grid, otherwise from console screen memory.
 */
#include "emu_fixture.h"

#include "console_fixture.h"

#include <algorithm>

void EmuTest::SetUp() {
    console_headless_reset(false, 0x07, 0x07);
    con_set_attr(0x07);
    con_clear_rect(0, 0, 25, 80);
    con_set_cursor(0, 0);
    emu = emu_line_new(EmuProfile::classic);
    script = HostScript{};
    host_io_use_script(&script);
    term_emu_use(&emu);
    term_emu_hooks_install();
}

void EmuTest::TearDown() {
    // Both pointers lead to members of this fixture, so they are withdrawn before it is destroyed.
    term_emu_use(nullptr);
    host_io_use_script(nullptr);
}

// Assigns into the same object, so the pointer handed to term_emu_use in SetUp stays valid.
void EmuTest::use_profile(EmuProfile profile) { emu = emu_line_new(profile); }

// Without the emu_abandon that feed adds, so a test can split its bytes over several calls.
void EmuTest::feed_more(const std::string& bytes) {
    emu_feed(emu, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void EmuTest::feed(const std::string& bytes) {
    feed_more(bytes);
    emu_abandon(emu);
}

std::string EmuTest::row_text(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; c++) s.push_back(static_cast<char>(ch(row, c)));
    return s;
}

// Row 0 becomes all A and row 24 all Y, written straight to console memory and not through the
// emulator.
void EmuTest::fill_rows() {
    uint16_t keep = con_screen.attr_word;
    con_set_attr(0x07);
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++) {
            uint8_t* cell = con_cell(r, c);
            cell[0] = static_cast<uint8_t>('A' + r);
            cell[1] = 0x07;
        }
    }
    con_set_attr(keep);
}

// Under xterm the result points into pc_buf, which the next call overwrites: copy the bytes before
// comparing two cells. Positions outside the grid fall back to console memory.
const uint8_t* EmuTest::pc_cell(int row, int col) {
    if (emu.profile != EmuProfile::xterm) return con_cell(row, col);
    const EmuGrid& g = emu_shown_grid(emu);
    if (row >= g.rows || col >= g.cols) return con_cell(row, col);
    uint8_t cells[2 * 512];
    // The row is converted from column 0, so column 5 needs 6 cells and is found at bytes 10 and
    // 11.
    const int n = std::min(col + 1, 512);
    emu_grid_row_pc(g, row, cells, n, static_cast<uint8_t>(con_screen.base_attr));
    pc_buf[0] = cells[2 * col];
    pc_buf[1] = cells[2 * col + 1];
    return pc_buf;
}

int EmuTest::crow() { return emu.profile == EmuProfile::xterm ? emu.cur_row : con_screen.cursor_row; }

int EmuTest::ccol() {
    if (emu.profile != EmuProfile::xterm) return con_screen.cursor_col;
    // A pending wrap reads as one column further: on 80 columns, cur_col 79 with the wrap pending
    // gives 80. set_cursor turns 80 back into that same pair.
    return emu.cur_col + (emu.wrap_pending ? 1 : 0);
}

void EmuTest::set_cursor(int row, int col) {
    con_set_cursor(row, col);
    if (emu.profile != EmuProfile::xterm) return;
    const EmuGrid& g = emu_shown_grid(emu);
    emu.wrap_pending = col >= g.cols;
    emu.cur_row = std::min(row, g.rows - 1);
    emu.cur_col = std::min(col, g.cols - 1);
}

std::string EmuTest::cell_text(int row, int col) {
    std::string s;
    emu_cell_utf8(emu_shown_grid(emu), cell(row, col), s);
    return s;
}

// For comparing two screens of the same profile, as the layout differs between profiles.
std::string EmuTest::screen_image() {
    if (emu.profile != EmuProfile::xterm) return std::string(reinterpret_cast<const char*>(con_cell(0, 0)), CON_CELLS_BYTES);
    const EmuGrid& g = emu_shown_grid(emu);
    std::string s;
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.cols; ++c) {
            EmuCell cell = emu_grid_cell(g, r, c);
            std::string text;
            emu_cell_utf8(g, cell, text);
            cell.ch = 0;   // a pool entry's number may differ: its text counts
            s.append(reinterpret_cast<const char*>(&cell), sizeof cell);
            s += text;
            s.push_back('\0');
        }
        // Rows with equal cells still differ in the image when only one of them wrapped.
        s.push_back(emu_grid_row_wrapped(g, r) ? 'w' : '-');
    }
    return s;
}
