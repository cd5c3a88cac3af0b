// An xterm line's history on a real driver's line: grid rows come back with
// their characters, marks, colours and renditions, from memory and from the
// file, cut to a narrower view; the ring keeps the newest rows and the file
// gives back the space of the rows it no longer keeps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "driver_fixture.h"
#include "emu/emu.h"
#include "temp_dir.h"
#include "term/velterm.h"

namespace {

struct HistoryGrid : ::testing::Test {
    BoundDriver b;
    std::string dir;
    void start(const std::string& history) {
        dir = test_temp_dir();
        setenv("TMP", dir.c_str(), 1);
        b = bound_driver_start("line x profile=xterm history=" + history + " pty /bin/sh -c 'sleep 60'\n");
        ASSERT_TRUE(b.d);
        vt.drivers = {b.d.get()};
        vt.cur_driver = b.d.get();
        current_of(b.d.get()) = 0;
    }
    void TearDown() override {
        if (b.d) delete_line_history(0x60, 0);
        vt.drivers.clear();
        vt.cur_driver = nullptr;
    }
};

// Row r of a 3-row grid, numbered n: text, a coloured cell, a wide one and marks.
void fill(EmuGrid& g, int r, int n) {
    const std::string text = "row-" + std::to_string(n);
    for (size_t i = 0; i < text.size(); ++i) emu_grid_cell(g, r, static_cast<int>(i)).ch = static_cast<uint8_t>(text[i]);
    EmuCell& red = emu_grid_cell(g, r, 8);
    red.ch = U'Ж';
    red.fg = emu_color_rgb(250, 10, n & 0xFF);
    red.bg = emu_color_index(17);
    red.attr = EMU_UNDERLINE_CURLY;
    EmuCell& wide = emu_grid_cell(g, r, 10);
    wide.ch = U'中';
    wide.flags = EMU_CELL_WIDE;
    EmuCell& right = emu_grid_cell(g, r, 11);
    right.ch = 0;
    right.flags = EMU_CELL_RIGHT;
    EmuCell& marked = emu_grid_cell(g, r, 13);
    marked = EmuCell{};
    marked.ch = U'a';
    emu_cell_add_mark(g, marked, 0x308);
    emu_grid_set_wrapped(g, r, n % 2 == 0);
}

TEST_F(HistoryGrid, RowsComeBackWithTheirCellsFromMemoryAndFile) {
    ASSERT_NO_FATAL_FAILURE(start("5"));
    EmuGrid g;
    emu_grid_init(g, 3, 20);
    int n = 0;
    for (int round = 0; round < 3; ++round) {
        for (int r = 0; r < 3; ++r) fill(g, r, ++n);
        history_grid_add(g, 3);
    }
    ASSERT_EQ(history_grid_rows(), 5u);   // rows 5..9 of the nine
    for (bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "from the file" : "from memory");
        if (flushed) history_flush();
        EmuGrid want, got;
        emu_grid_init(want, 1, 20);
        emu_grid_init(got, 1, 20);
        for (uint64_t k = 0; k < 5; ++k) {
            for (int c = 0; c < 20; ++c) emu_grid_cell(want, 0, c) = EmuCell{};
            fill(want, 0, static_cast<int>(k) + 5);
            ASSERT_TRUE(history_grid_row(k, got, 0));
            EXPECT_EQ(emu_grid_row_utf8(got, 0), emu_grid_row_utf8(want, 0));
            EXPECT_EQ(emu_grid_cell(got, 0, 8), emu_grid_cell(want, 0, 8));
            EXPECT_EQ(emu_grid_cell(got, 0, 10), emu_grid_cell(want, 0, 10));
            EXPECT_EQ(emu_grid_row_wrapped(got, 0), (k + 5) % 2 == 0);
        }
        EXPECT_FALSE(history_grid_row(5, got, 0));
    }
    // A narrower view: cut at its edge, a wide character there a blank.
    EmuGrid narrow;
    emu_grid_init(narrow, 1, 11);
    ASSERT_TRUE(history_grid_row(0, narrow, 0));
    EXPECT_EQ(emu_grid_row_utf8(narrow, 0), "row-5   Ж");
    // Trailing blanks are not kept: five short rows take little room.
    struct stat st {};
    ASSERT_EQ(stat(line_grid_history_path(0x60, 0).c_str(), &st), 0);
    EXPECT_LT(st.st_size, 64 + 9 * (4 + 3 + 16 * 11));
}

TEST_F(HistoryGrid, TheFileGivesBackWhatItNoLongerKeeps) {
    ASSERT_NO_FATAL_FAILURE(start("100"));
    EmuGrid g;
    emu_grid_init(g, 1, 200);
    for (int c = 0; c < 200; ++c) emu_grid_cell(g, 0, c).ch = 'x';
    for (int i = 0; i < 20000; ++i) history_grid_add(g, 1);
    history_flush();
    EXPECT_EQ(history_grid_rows(), 100u);
    struct stat st {};
    ASSERT_EQ(stat(line_grid_history_path(0x60, 0).c_str(), &st), 0);
    // 20000 rows of 200 cells were written (about 4 MB): what the file
    // holds on disk is of the order of the rows it keeps.
    EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 3ll << 20);
    EmuGrid got;
    emu_grid_init(got, 1, 200);
    ASSERT_TRUE(history_grid_row(99, got, 0));
    EXPECT_EQ(emu_grid_row_utf8(got, 0), std::string(200, 'x'));
}

}  // namespace
