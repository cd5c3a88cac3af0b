// Every way out of velterm leaves the screen cleared in light grey on black,
// the pointer hidden and the underline cursor at the top left; the exit
// code is the caller's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "console/events.h"
#include "console/screen.h"
#include "console_fixture.h"
#include "term/velterm.h"
#include "temp_dir.h"

namespace {

std::string dump_path;

// Runs at exit, before the program's statics go: what the screen was left as.
void dump_screen() {
    FILE* f = fopen(dump_path.c_str(), "w");
    if (!f) return;
    bool blank = true;
    for (int r = 0; r < CON_ROWS; ++r)
        for (int c = 0; c < CON_COLS; ++c)
            blank = blank && con_cell(r, c)[0] == ' ' && con_cell(r, c)[1] == 0x07;
    fprintf(f, "%d %d %d %d %d %d\n", blank ? 1 : 0, con_screen.cursor_row, con_screen.cursor_col,
            con_screen.cursor_shape, con_screen.attr_word, con_input.mouse_hide_count > 0 ? 1 : 0);
    fclose(f);
}

}  // namespace

TEST(LeaveProgram, ClearedGreyUnderlineCursorAtTopLeft) {
    std::string dir = velterm_temp_dir("exit");
    ASSERT_FALSE(dir.empty());
    for (int code : {0, 2}) {
        dump_path = dir + "/screen-" + std::to_string(code);
        EXPECT_EXIT(
            {
                console_headless_reset(false, 0x07, 0x1E);
                con_set_attr(0x041E);
                for (int r = 0; r < CON_ROWS; ++r)
                    for (int c = 0; c < CON_COLS; ++c) con_cell(r, c)[0] = 'x';
                con_set_cursor(12, 40);
                con_set_cursor_shape(2);
                con_mouse_show(1);
                atexit(dump_screen);
                leave_program(code);
            },
            ::testing::ExitedWithCode(code), "");
        FILE* f = fopen(dump_path.c_str(), "r");
        ASSERT_TRUE(f) << "the screen was not dumped at exit";
        int blank = 0, row = -1, col = -1, shape = -1, attr = -1, hidden = -1;
        EXPECT_EQ(fscanf(f, "%d %d %d %d %d %d", &blank, &row, &col, &shape, &attr, &hidden), 6);
        fclose(f);
        EXPECT_EQ(blank, 1);
        EXPECT_EQ(row, 0);
        EXPECT_EQ(col, 0);
        EXPECT_EQ(shape, 1);
        EXPECT_EQ(attr, 0x07);
        EXPECT_EQ(hidden, 1);
    }
    remove_tree(dir);
}
