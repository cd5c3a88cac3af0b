// The cell grid of xterm lines: rows scrolled by rotation with their damage
// stamps, wide characters cut by edits, combining marks in the pool, resize.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/emu.h"

namespace {

// Writes just the character of a cell, so colours and flags already there stay. Text longer than
// the row is cut at the last column instead of running past it.
void put_text(EmuGrid& g, int row, const std::u32string& text) {
    for (size_t i = 0; i < text.size() && static_cast<int>(i) < g.cols; ++i) {
        emu_grid_cell(g, row, static_cast<int>(i)).ch = text[i];
    }
    emu_grid_touch(g, row);
}

// Builds the pair that stands for a wide character: the left cell holds the character, the right
// one holds 0 and its own flag. Both are reset first so nothing of the old cells shows through.
// Column col + 1 must still lie in the row; it is not checked here.
void put_wide(EmuGrid& g, int row, int col, uint32_t ch) {
    EmuCell& l = emu_grid_cell(g, row, col);
    l = EmuCell{};
    l.ch = ch;
    l.flags = EMU_CELL_WIDE;
    EmuCell& r = emu_grid_cell(g, row, col + 1);
    r = EmuCell{};
    r.ch = 0;
    r.flags = EMU_CELL_RIGHT;
}

TEST(EmuGrid, ColoursPackTheirKind) {
    EXPECT_TRUE(emu_color_is_default(EMU_COLOR_DEFAULT));
    const EmuColor i = emu_color_index(196), rgb = emu_color_rgb(1, 2, 3);
    EXPECT_EQ(emu_color_kind(i), EMU_COLOR_KIND_PALETTE);
    EXPECT_EQ(emu_color_palette_index(i), 196);
    EXPECT_EQ(emu_color_kind(rgb), EMU_COLOR_KIND_RGB);
    // Each component gets its own decimal places, 1 * 10000 + 2 * 100 + 3 = 10203, so two swapped
    // components would give another number.
    EXPECT_EQ(emu_color_red(rgb) * 10000 + emu_color_green(rgb) * 100 + emu_color_blue(rgb), 10203);
    // Black as RGB is not the default colour.
    EXPECT_FALSE(emu_color_is_default(emu_color_rgb(0, 0, 0)));
    EXPECT_EQ(emu_color_16(emu_color_index(9), 7), 9);
    EXPECT_EQ(emu_color_16(emu_color_rgb(250, 0, 0), 7), 9);
    EXPECT_EQ(emu_color_16(EMU_COLOR_DEFAULT, 7), 7);
}

TEST(EmuGrid, ScrollRotatesRowsAndStampsThem) {
    for (auto [rows, cols] : std::vector<std::pair<int, int>>{{24, 80}, {43, 132}, {60, 200}}) {
        EmuGrid g;
        emu_grid_init(g, rows, cols);
        for (int r = 0; r < rows; ++r) put_text(g, r, std::u32string(1, U'A' + r % 26));
        const uint64_t seen = g.clock;
        const EmuCell* second = emu_grid_row(g, 1);
        EmuCell blank;
        blank.bg = emu_color_index(4);
        emu_grid_scroll_up(g, 0, rows - 1, 1, blank);
        // The row itself moved up: no cell was copied.
        EXPECT_EQ(emu_grid_row(g, 0), second);
        EXPECT_EQ(emu_grid_cell(g, 0, 0).ch, U'B');
        EXPECT_EQ(emu_grid_cell(g, rows - 1, 0).ch, U' ');
        EXPECT_EQ(emu_grid_cell(g, rows - 1, cols - 1).bg, blank.bg);
        for (int r = 0; r < rows; ++r) EXPECT_TRUE(emu_grid_row_changed(g, r, seen)) << r;

        // A region: rows outside keep their place and their stamps.
        const uint64_t seen2 = g.clock;
        // Rows 2 to 5 hold D E F G after the first scroll. Two down leaves blank, blank, D, E; F
        // and G are gone, while C above and H below stay.
        emu_grid_scroll_down(g, 2, 5, 2, EmuCell{});
        EXPECT_EQ(emu_grid_cell(g, 1, 0).ch, U'C');
        EXPECT_EQ(emu_grid_cell(g, 2, 0).ch, U' ');
        EXPECT_EQ(emu_grid_cell(g, 3, 0).ch, U' ');
        EXPECT_EQ(emu_grid_cell(g, 4, 0).ch, U'D');
        EXPECT_EQ(emu_grid_cell(g, 5, 0).ch, U'E');
        EXPECT_EQ(emu_grid_cell(g, 6, 0).ch, U'H');
        EXPECT_FALSE(emu_grid_row_changed(g, 1, seen2));
        EXPECT_TRUE(emu_grid_row_changed(g, 2, seen2));
        EXPECT_FALSE(emu_grid_row_changed(g, 6, seen2));
    }
}

TEST(EmuGrid, EditsCuttingAWideCharacterClearBothHalves) {
    // Row 0 starts as a, b, the two halves of the wide character and a blank in 5 columns. A case
    // that separates the halves expects blanks in their place: inserting 2 cells at column 0 moves
    // the left half to column 4 and its right half off the row, so column 4 ends blank.
    struct Case {
        const char* what;
        void (*edit)(EmuGrid&);
        const char32_t* want;   // row 0, '.' for a blank, '#' for a right half
    } cases[] = {
        {"erase its right half", [](EmuGrid& g) { emu_grid_erase(g, 0, 3, 1, EmuCell{}); }, U"ab..."},
        {"erase its left half", [](EmuGrid& g) { emu_grid_erase(g, 0, 2, 1, EmuCell{}); }, U"ab..."},
        {"erase up to it", [](EmuGrid& g) { emu_grid_erase(g, 0, 0, 2, EmuCell{}); }, U"..\u4E2D#."},
        {"insert inside it", [](EmuGrid& g) { emu_grid_insert_cells(g, 0, 3, 1, EmuCell{}); }, U"ab..."},
        {"insert before it", [](EmuGrid& g) { emu_grid_insert_cells(g, 0, 0, 1, EmuCell{}); }, U".ab\u4E2D#"},
        {"pushed over the edge", [](EmuGrid& g) { emu_grid_insert_cells(g, 0, 0, 2, EmuCell{}); }, U"..ab."},
        {"delete inside it", [](EmuGrid& g) { emu_grid_delete_cells(g, 0, 3, 1, EmuCell{}); }, U"ab..."},
        {"delete before it", [](EmuGrid& g) { emu_grid_delete_cells(g, 0, 0, 1, EmuCell{}); }, U"b\u4E2D#.."},
    };
    for (const Case& c : cases) {
        EmuGrid g;
        emu_grid_init(g, 2, 5);
        put_text(g, 0, U"ab");
        put_wide(g, 0, 2, 0x4E2D);
        c.edit(g);
        std::u32string got;
        for (int col = 0; col < 5; ++col) {
            const EmuCell& cell = emu_grid_cell(g, 0, col);
            // The right half is recognised by its flag before the character is looked at, because
            // its character is 0 and would otherwise land in the text.
            got.push_back(cell.flags & EMU_CELL_RIGHT ? U'#' : cell.ch == U' ' ? U'.' : static_cast<char32_t>(cell.ch));
        }
        EXPECT_EQ(got, std::u32string(c.want)) << c.what;
    }
}

TEST(EmuGrid, MarksStayWithTheirCellAndComeBackAsUtf8) {
    EmuGrid g;
    emu_grid_init(g, 3, 10);
    put_text(g, 0, U"cafe");
    emu_cell_add_mark(g, emu_grid_cell(g, 0, 3), 0x0301);
    EXPECT_EQ(emu_cell_base(g, emu_grid_cell(g, 0, 3)), U'e');
    EXPECT_EQ(emu_grid_row_utf8(g, 0), "cafe\xCC\x81");
    put_wide(g, 1, 0, 0x1F600);
    EXPECT_EQ(emu_grid_row_utf8(g, 1), "\xF0\x9F\x98\x80");
    // Scrolled and moved, the mark goes with its cell.
    emu_grid_scroll_up(g, 0, 2, 1, EmuCell{});
    // Scrolling up drops the row with cafe and moves the wide character to row 0; scrolling down
    // puts it back on row 1 with a blank row above, which is why row 0 now reads empty.
    emu_grid_scroll_down(g, 0, 2, 1, EmuCell{});
    EXPECT_EQ(emu_grid_row_utf8(g, 0), "");
    emu_grid_insert_cells(g, 1, 0, 1, EmuCell{});
    // A copy into another grid takes the marks into that grid's pool.
    EmuGrid h;
    emu_grid_init(h, 1, 4);
    put_text(g, 2, U"x");
    emu_cell_add_mark(g, emu_grid_cell(g, 2, 0), 0x0308);
    emu_cell_add_mark(g, emu_grid_cell(g, 2, 0), 0x0323);
    // The source is 10 columns wide and the target 4, so the row lengths differ. The marks must
    // come out in the order they were added.
    emu_grid_copy_row(h, 0, g, 2, EmuCell{});
    EXPECT_EQ(emu_grid_row_utf8(h, 0), "x\xCC\x88\xCC\xA3");
}

TEST(EmuGrid, OverwrittenMarksAreGivenBack) {
    EmuGrid g;
    emu_grid_init(g, 2, 8);
    // The index walks over 16 cells, rows 0 and 1 with columns 0 to 7, so 10000 rounds write each
    // cell 625 times while at most 16 marks are in use. One pool entry kept for each added mark
    // would make 10000.
    for (int i = 0; i < 10000; ++i) {
        EmuCell& c = emu_grid_cell(g, i % 16 / 8, i % 8);
        c = EmuCell{};
        c.ch = U'a';
        emu_cell_add_mark(g, c, 0x0301);
    }
    EXPECT_LE(g.marks.size(), 64u);
    std::string want;
    for (int c = 0; c < 8; ++c) want += "a\xCC\x81";
    // Reclaiming must not take a mark that a cell still refers to, so the contents of both rows
    // are checked as well.
    for (int r = 0; r < 2; ++r) EXPECT_EQ(emu_grid_row_utf8(g, r), want);
}

std::vector<std::string> gone;
void keep_rows(EmuLine&, const EmuGrid& g, int rows) {
    for (int r = 0; r < rows; ++r) gone.push_back(emu_grid_row_utf8(g, r));
}

TEST(EmuGrid, ResizeKeepsContentAndHandsRowsOffTheTopToTheHook) {
    EmuLine l = emu_line_new(EmuProfile::xterm);
    EXPECT_EQ(l.grid.rows, EMU_XTERM_ROWS);
    EXPECT_EQ(l.grid.cols, EMU_XTERM_COLS);
    for (int r = 0; r < 24; ++r) put_text(l.grid, r, std::u32string(1, U'a' + r));
    l.cur_row = 20;
    l.cur_col = 70;
    gone.clear();
    const auto hooks = emu_hooks;
    emu_hooks.grid_scrolled_off = keep_rows;
    // With the cursor on row 20 and 10 rows left, 20 - 9 = 11 rows go off the top, a to k. Row 0
    // is then l and row 9 is u; the column is held to 39, the last of 40.
    emu_resize(l, 10, 40);
    // The hooks are global, so they are put back before the first ASSERT, which would leave the
    // test at once on failure.
    emu_hooks = hooks;
    // Rows above the cursor left so its row is the last one shown.
    ASSERT_EQ(gone.size(), 11u);
    EXPECT_EQ(gone.front(), "a");
    EXPECT_EQ(gone.back(), "k");
    EXPECT_EQ(emu_grid_row_utf8(l.grid, 0), "l");
    EXPECT_EQ(emu_grid_row_utf8(l.grid, 9), "u");
    const EmuCursor c = emu_cursor(l);
    EXPECT_EQ(c.row, 9);
    EXPECT_EQ(c.col, 39);
    EXPECT_EQ(l.scroll_bottom, 9);
    // Larger again: the content stays at the top, tab stops reach the new columns.
    emu_resize(l, 60, 200);
    EXPECT_EQ(emu_grid_row_utf8(l.grid, 0), "l");
    EXPECT_EQ(emu_grid_row_utf8(l.grid, 10), "");
    ASSERT_EQ(l.tab_stops.size(), 200u);
    EXPECT_TRUE(l.tab_stops[192]);
    EXPECT_FALSE(l.tab_stops[193]);
}

}  // namespace
