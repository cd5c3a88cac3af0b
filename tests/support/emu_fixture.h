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
    std::string row_text(int row, int col = 0, int n = 80);
    uint8_t ch(int row, int col) { return con_cell(row, col)[0]; }
    uint8_t attr(int row, int col) { return con_cell(row, col)[1]; }
    int crow() { return con_screen.cursor_row; }
    int ccol() { return con_screen.cursor_col; }
    // Fills rows 0..24 with a recognisable letter per row ('A' + row) in
    // attribute 07h.
    void fill_rows();
};
