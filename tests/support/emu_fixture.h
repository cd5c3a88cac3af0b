// The terminal emulation on a fresh headless console, fed from a scripted
// host stream (host_io_use_script): the emulator state back at its start
// values, the screen blank in attribute 07h, the cursor at (0, 0).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "console/screen.h"
#include "term/velterm.h"

struct EmuTest : ::testing::Test {
    HostScript script;
    // The line's emulator (the shown line's for key_to_host and the hooks).
    EmuLine emu;

    void SetUp() override;
    void TearDown() override;

    // Hands the bytes to the emulation as the line loop does; a sequence
    // cut by their end is then abandoned, as when the line fails.
    void feed(const std::string& bytes);
    // The same without the abandon: the next feed goes on with the sequence.
    void feed_more(const std::string& bytes);
    // Makes the line's emulator anew with a profile.
    void use_profile(EmuProfile profile);
    // The characters of a row (columns 0..79, no trimming), or a part of it.
    // A classic line's are the PC screen's cells; an xterm line's are its
    // grid's cells as the PC screen would show them (code page 437 glyph,
    // 16-colour attribute), rows past its grid the PC screen's (the status
    // row).
    std::string row_text(int row, int col = 0, int n = 80);
    uint8_t ch(int row, int col) { return pc_cell(row, col)[0]; }
    uint8_t attr(int row, int col) { return pc_cell(row, col)[1]; }
    // The cursor; an xterm line's pending wrap reads as the column past
    // the last.
    int crow();
    int ccol();
    void set_cursor(int row, int col);
    // All the line's screen shows, to compare two runs: the PC screen's
    // cells, or the xterm grid's cells and marks.
    std::string screen_image();
    // An xterm line's grid cell.
    const EmuCell& cell(int row, int col) { return emu_grid_cell(emu_shown_grid(emu), row, col); }
    std::string cell_text(int row, int col);   // UTF-8, base and marks
    const uint8_t* pc_cell(int row, int col);
    uint8_t pc_buf[2] = {};
    // Fills rows 0..24 with a recognisable letter per row ('A' + row) in
    // attribute 07h.
    void fill_rows();
};
