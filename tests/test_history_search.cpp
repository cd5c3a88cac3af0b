// The scrollback search's own rules on rows made by hand: the next match
// right of the place and then below (down) or left of it and then above
// (up), none past the ends, case ignored unless the text has a capital,
// code page 437 rows and grid rows with wide characters and marks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/screen.h"
#include "emu/grid.h"
#include "term/velterm.h"

namespace {

struct Rows : SearchRows {
    std::vector<std::u32string> rows;
    uint64_t count() const override { return rows.size(); }
    void text(uint64_t at, SearchRow& out) const override {
        out = SearchRow{};
        for (size_t i = 0; i < rows[at].size(); ++i) {
            out.ch.push_back(rows[at][i]);
            out.col.push_back(static_cast<int>(i));
        }
    }
};

TEST(HistorySearch, NextMatchUpAndDownFromThePlace) {
    Rows r;
    r.rows = {U"a word and a Word", U"nothing", U"word", U"WORD"};
    struct Case {
        std::u32string text;
        bool forward;
        uint64_t row;
        int col;
        bool found;
        uint64_t want_row;
        int want_col;
    } cases[] = {
        {U"word", true, 0, -1, true, 0, 2},     // from before the row's start
        {U"word", true, 0, 2, true, 0, 13},     // right of the last match, case ignored
        {U"word", true, 0, 13, true, 2, 0},     // then the rows below
        {U"word", true, 2, 0, true, 3, 0},
        {U"word", true, 3, 0, false, 0, 0},     // none past the end
        {U"word", false, 3, 0, true, 2, 0},     // up: the rows above
        {U"word", false, 0, 13, true, 0, 2},    // left of the place in its row
        {U"word", false, 0, 2, false, 0, 0},
        {U"Word", true, 0, -1, true, 0, 13},    // a capital: that case only
        {U"WORD", false, 2, 0, false, 0, 0},
        {U"", true, 0, -1, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col) + (c.forward ? " down" : " up"));
        const SearchHit h = search_find(r, c.text, c.forward, c.row, c.col);
        EXPECT_EQ(h.found, c.found);
        if (!c.found || !h.found) continue;
        EXPECT_EQ(h.row, c.want_row);
        EXPECT_EQ(h.col, c.want_col);
        EXPECT_EQ(h.len, static_cast<int>(c.text.size()));
    }
}

TEST(HistorySearch, RowsOfCellsAndOfGridsReadAsTheirCharacters) {
    // Code page 437: 82h is é.
    uint8_t cells[CON_COLS * 2] = {};
    const std::string text = "caf\x82 bar";
    for (int c = 0; c < CON_COLS; ++c) cells[c * 2] = c < static_cast<int>(text.size()) ? text[c] : ' ';
    SearchRow row;
    search_row_from_cells(cells, row);
    ASSERT_EQ(row.ch.size(), static_cast<size_t>(CON_COLS));
    EXPECT_EQ(row.ch[3], U'\u00e9');
    // A grid row: a wide character takes two columns, one character.
    EmuGrid g;
    emu_grid_init(g, 1, 10);
    EmuCell wide;
    wide.ch = U'\u65e5';
    wide.flags = EMU_CELL_WIDE;
    EmuCell right;
    right.ch = 0;
    right.flags = EMU_CELL_RIGHT;
    emu_grid_cell(g, 0, 0) = wide;
    emu_grid_cell(g, 0, 1) = right;
    emu_grid_cell(g, 0, 2).ch = 'x';
    search_row_from_grid(g, 0, row);
    ASSERT_GE(row.ch.size(), 2u);
    EXPECT_EQ(row.ch[0], U'\u65e5');
    EXPECT_EQ(row.ch[1], U'x');
    EXPECT_EQ(row.col[1], 2);
    struct One : SearchRows {
        SearchRow r;
        uint64_t count() const override { return 1; }
        void text(uint64_t, SearchRow& out) const override { out = r; }
    } one;
    one.r = row;
    const SearchHit h = search_find(one, U"\u65e5x", true, 0, -1);
    ASSERT_TRUE(h.found);
    EXPECT_EQ(h.col, 0);
    EXPECT_EQ(h.len, 3);   // the wide character's two columns and x
}

}  // namespace
