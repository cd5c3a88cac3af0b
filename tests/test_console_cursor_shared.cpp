// The hardware cursor lives in the shared screen memory that started
// programs map: character output must move it there, in the memory the
// terminal layer hands out now, also after the console was set up again.
#include <gtest/gtest.h>

#include "console_fixture.h"

namespace {

struct CursorCase {
    const char* name;
    int row, col;          // where output starts
    int chars;             // characters written with con_put_char
    int want_row, want_col;        // logical cursor after
    int want_hw_row, want_hw_col;  // hardware cursor after
};

TEST(ConsoleCursorShared, OutputMovesTheHardwareCursorInSharedMemory) {
    const CursorCase cases[] = {
        {"one character", 3, 10, 1, 3, 11, 3, 11},
        {"to the last column", 5, 78, 2, 5, 80, 5, 79},
        {"on the status row", 24, 0, 4, 24, 4, 23, 4},
    };
    for (const CursorCase& c : cases) {
        console_headless_reset();
        con_set_attr(0x1E);
        con_set_cursor(c.row, c.col);
        for (int i = 0; i < c.chars; ++i) con_put_char(static_cast<uint8_t>('a' + i));
        const ScreenMemory* m = con_screen_memory();
        EXPECT_EQ(con_screen.cursor_row, c.want_row) << c.name;
        EXPECT_EQ(con_screen.cursor_col, c.want_col) << c.name;
        EXPECT_EQ(m->hw_row, c.want_hw_row) << c.name;
        EXPECT_EQ(m->hw_col, c.want_hw_col) << c.name;
        EXPECT_EQ(m->cells[(c.row * CON_COLS + c.col) * 2], 'a') << c.name;
        EXPECT_EQ(m->cells[(c.row * CON_COLS + c.col) * 2 + 1], 0x1E) << c.name;
    }
}

TEST(ConsoleCursorShared, CursorBeforeSetUpAndAfterSettingUpAgain) {
    console_headless_reset();
    // Before the video set-up there are no cells to write, but the cursor
    // still goes to the screen memory.
    con_screen = ConScreenState{};
    con_set_cursor(7, 9);
    EXPECT_EQ(con_screen_memory()->hw_row, 7);
    EXPECT_EQ(con_screen_memory()->hw_col, 9);

    con_open_headless();
    con_video_setup(0x07, 0x07);
    con_set_cursor(12, 40);
    con_put_char('z');
    EXPECT_EQ(con_screen_memory()->hw_col, 41);
    EXPECT_EQ(con_screen_memory()->cells[(12 * CON_COLS + 40) * 2], 'z');
}

}  // namespace
