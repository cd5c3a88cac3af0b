// The status line: always the 80 cells of row 24 in the reversed base
// colours, with the cursor and the attribute word left as they were.
#include <gtest/gtest.h>

#include <string>

#include "console/screen.h"
#include "console/terminal.h"
#include "console_fixture.h"
#include "term/velterm.h"

TEST(StatusLine, CutOrPaddedToExactly80) {
    struct Case { std::string text, shown; } cases[] = {
        {"short", "short" + std::string(75, ' ')},
        {std::string(80, 'x'), std::string(80, 'x')},
        {std::string(79, 'y') + "z-cut-off", std::string(79, 'y') + "z"},
        {"", std::string(80, ' ')},
        // A host's message may hold a newline: it shows as its glyph and the
        // text stays on row 24 instead of running off the screen.
        {"a\nb", "a\nb" + std::string(77, ' ')},
    };
    for (const auto& c : cases) {
        console_headless_reset(false, 0x07, 0x17);
        for (int col = 0; col < CON_COLS; ++col) con_cell(23, col)[0] = '#';
        con_set_cursor(5, 9);
        con_set_attr(0x0203);
        show_status(c.text.c_str());
        std::string row;
        for (int col = 0; col < CON_COLS; ++col) {
            row.push_back(static_cast<char>(con_cell(24, col)[0]));
            EXPECT_EQ(con_cell(24, col)[1], con_reverse_attr(0x17)) << "column " << col;
        }
        EXPECT_EQ(row, c.shown);
        EXPECT_EQ(con_cell(23, 79)[0], '#');   // nothing spills onto the host's rows
        EXPECT_EQ(con_screen_memory()->hw_shape, con_screen.cursor_shape);
        EXPECT_EQ(con_screen.cursor_row, 5);
        EXPECT_EQ(con_screen.cursor_col, 9);
        EXPECT_EQ(con_screen.attr_word, 0x0203);
    }
}
