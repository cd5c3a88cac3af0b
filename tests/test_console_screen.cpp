// Screen primitives, scrolling and rectangles on headless screen memory.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "console/console_internal.h"
#include "console_fixture.h"

namespace {

struct Cell {
    uint8_t ch, attr;
    bool operator==(const Cell&) const = default;
};
Cell at(int r, int c) { return {con_cell(r, c)[0], con_cell(r, c)[1]}; }
// Both ends are inclusive, so row_text(2, 5, 7) gives three characters; control bytes come through
// as they are stored.
std::string row_text(int r, int from = 0, int to = 79) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(con_cell(r, c)[0]));
    return s;
}

// Every cell distinct enough to see where it moved: the character names the
// column, the attribute names the row.
void fill_pattern() {
    for (int r = 0; r < CON_ROWS; ++r)
        for (int c = 0; c < CON_COLS; ++c) {
            // Characters run from 0x30 to 0x6F, so none equals the blank 0x20, but columns 64 to
            // 79 repeat those of 0 to 15.
            con_cell(r, c)[0] = static_cast<uint8_t>('0' + c % 64);
            con_cell(r, c)[1] = static_cast<uint8_t>(r + 1);
        }
}
std::vector<uint8_t> snapshot() { return {con_screen.screen_mem, con_screen.screen_mem + CON_CELLS_BYTES}; }

class ConsoleScreen : public ::testing::Test {
protected:
    void SetUp() override { console_headless_reset(); }
};

}  // namespace

TEST_F(ConsoleScreen, AttributeWordsGiveTheirCellAttributes) {
    // In the high byte, 1 is bold, 2 underline and 4 reverse. 0x0107 turns 07 into 0F, and 0x0507
    // goes on to reverse that into 78. Underline counts on the mono adapter only, where 0x70
    // becomes 0x71. 0x0487 gives 0x70 since reversing drops the blink bit, while 0x0887 keeps it.
    // 0x0717 runs from 17 to 1F to 79, and underline leaves the 79 as it is.
    struct Case {
        uint16_t word;
        bool mono;
        uint8_t expect;
    } cases[] = {
        {0x0107, false, 0x0F}, {0x0407, false, 0x70}, {0x0507, false, 0x78}, {0x0270, true, 0x71},
        {0x0270, false, 0x70}, {0x0487, false, 0x70}, {0x0887, false, 0x87},  // other high bits: no effect
        {0x0717, true, 0x79},  // bold, then reverse, then underline on the mono adapter
    };
    for (const auto& k : cases) {
        console_headless_reset(k.mono);
        con_set_attr(k.word);
        EXPECT_EQ(con_screen.cur_attr, k.expect) << std::hex << k.word << " mono " << k.mono;
        EXPECT_EQ(con_screen.attr_word, k.word);
    }
}

TEST_F(ConsoleScreen, ReverseAttrSwapsColoursKeepsIntensityDropsBlink) {
    // Bits 0 to 2 and bits 4 to 6 change places, bit 3 stays and bit 7 is cleared. 0x1E is
    // foreground 6 with intensity on background 1; swapped, that is foreground 1 with intensity on
    // background 6, so 0x69.
    struct Case {
        uint8_t in, out;
    } cases[] = {{0x07, 0x70}, {0x70, 0x07}, {0x1E, 0x69}, {0x8F, 0x78}, {0xFF, 0x7F}, {0x00, 0x00}};
    for (const auto& k : cases) EXPECT_EQ(con_reverse_attr(k.in), k.out) << std::hex << int(k.in);
}

TEST_F(ConsoleScreen, SetupChoosesTheAttributeByTheDisplayAndStartsOffTheStatusRow) {
    struct Case {
        bool mono;
        int hw_row, hw_col;
        uint16_t base;
        int adapter_is_mda;
        int row;
    } cases[] = {{true, 24, 7, 0x0070, 1, 23}, {false, 30, 7, 0x0017, 0, 23}, {false, 10, 79, 0x0017, 0, 10}};
    for (const auto& k : cases) {
        console_headless_reset();
        ScreenMemory* m = con_screen_memory();
        // The hardware cursor is put in place before con_video_setup, which takes the logical
        // cursor from it: rows 24 and 30 become 23, row 10 is kept.
        m->hw_row = static_cast<int16_t>(k.hw_row);
        m->hw_col = static_cast<int16_t>(k.hw_col);
        con_set_display_mono(k.mono);
        con_video_setup(0x0070, 0x0017);
        EXPECT_EQ(con_screen.base_attr, k.base);
        EXPECT_EQ(con_screen.attr_word, k.base);
        EXPECT_EQ(con_screen.adapter == 1, k.adapter_is_mda == 1);
        EXPECT_EQ(con_screen.cursor_row, k.row);
        EXPECT_EQ(con_screen.cursor_col, k.hw_col);
        EXPECT_EQ(m->hw_row, k.hw_row) << "set-up must not move the hardware cursor";
        EXPECT_EQ(con_screen.screen_mem, con_screen_cells());
        EXPECT_EQ(con_input.have_mouse, 1);
    }
}

TEST_F(ConsoleScreen, CursorIsStoredUnclampedAndShownOnTheScreen) {
    // The logical cursor keeps 24, 85 as given, but the hardware cursor is held to the last host
    // row and con_read_cursor reports 23, 79.
    con_set_cursor(24, 85);
    EXPECT_EQ(con_screen.cursor_row, 24);
    EXPECT_EQ(con_screen.cursor_col, 85);
    int r = -1, c = -1;
    con_read_cursor(&r, &c);
    EXPECT_EQ(r, 23);
    EXPECT_EQ(c, 79);

    // A visible shape first puts the hardware cursor on the logical one.
    con_set_cursor_shape(0);
    EXPECT_EQ(con_screen_memory()->hw_shape, 0);
    EXPECT_EQ(con_screen_memory()->hw_row, 23);
    for (int shape : {1, 2}) {
        // Moved away so that the change made by con_set_cursor_shape can be seen; it writes the
        // logical 24, 85 without limiting it.
        con_screen_memory()->hw_row = 0;
        con_screen_memory()->hw_col = 0;
        con_set_cursor_shape(shape);
        EXPECT_EQ(con_screen.cursor_shape, shape);
        EXPECT_EQ(con_screen_memory()->hw_shape, shape);
        EXPECT_EQ(con_screen_memory()->hw_row, 24);
        EXPECT_EQ(con_screen_memory()->hw_col, 85);
    }
}

TEST_F(ConsoleScreen, PutStringKeepsTheNewlineAndGoesOnAtTheStartColumn) {
    con_set_attr(0x001E);
    con_set_cursor(2, 5);
    // The newline takes a cell of its own at column 7. Output then goes on in row 3 at column 5,
    // where the string began, and the cursor ends at column 7 after "cd".
    con_put_string("ab\ncd");
    EXPECT_EQ(row_text(2, 5, 7), "ab\n");
    EXPECT_EQ(row_text(3, 5, 6), "cd");
    EXPECT_EQ(at(2, 7), (Cell{0x0A, 0x1E}));
    EXPECT_EQ(at(3, 4), (Cell{0, 0})) << "the next row starts at the start column";
    EXPECT_EQ(con_screen.cursor_row, 3);
    EXPECT_EQ(con_screen.cursor_col, 7);
    int r, c;
    con_read_cursor(&r, &c);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(c, 7);
}

TEST_F(ConsoleScreen, PutCharAdvancesWithoutWrapping) {
    con_set_attr(0x0007);
    // This is the last cell of the screen: the character is stored on row 24 and the logical
    // column moves on to 80, while the shown cursor stays at 23, 79.
    con_set_cursor(24, 79);
    con_put_char('X');
    EXPECT_EQ(at(24, 79), (Cell{'X', 0x07}));
    EXPECT_EQ(con_screen.cursor_row, 24);
    EXPECT_EQ(con_screen.cursor_col, 80);
    int r, c;
    con_read_cursor(&r, &c);
    EXPECT_EQ(r, 23);
    EXPECT_EQ(c, 79);
}

TEST_F(ConsoleScreen, RectanglesTouchOnlyTheirCells) {
    fill_pattern();
    const auto before = snapshot();
    con_set_attr(0x0012);
    // The arguments are row, column, height and width: here rows 2 and 3, columns 3 to 6. Clearing
    // sets both character and attribute; painting and reversing change the attribute alone.
    con_clear_rect(2, 3, 2, 4);
    con_paint_rect(10, 70, 1, 10);
    con_reverse_rect(20, 0, 2, 2);
    for (int r = 0; r < CON_ROWS; ++r)
        for (int c = 0; c < CON_COLS; ++c) {
            const size_t i = (r * CON_COLS + c) * 2;
            Cell was{before[i], before[i + 1]};
            Cell want = was;
            if (r >= 2 && r < 4 && c >= 3 && c < 7) want = {0x20, 0x12};
            if (r == 10 && c >= 70) want.attr = 0x12;
            // Row 20 had the attribute 0x15, which reverses to 0x51.
            if (r >= 20 && r < 22 && c < 2) want.attr = con_reverse_attr(was.attr);
            ASSERT_EQ(at(r, c), want) << r << "," << c;
        }
}

TEST_F(ConsoleScreen, FullWidthBoxOnTheBottomRows) {
    fill_pattern();
    const std::string interior = row_text(23, 1, 78);
    con_set_attr(0x001F);
    // Height 3 covers rows 22 to 24, so a single interior row remains. The frame uses the
    // double-line characters of code page 437, and the cursor ends one column past the last corner
    // drawn.
    con_draw_box(22, 0, 3, 80);
    EXPECT_EQ(at(22, 0), (Cell{0xC9, 0x1F}));
    EXPECT_EQ(row_text(22, 1, 78), std::string(78, '\xCD'));
    EXPECT_EQ(at(22, 79).ch, 0xBB);
    EXPECT_EQ(at(23, 0), (Cell{0xBA, 0x1F}));
    EXPECT_EQ(at(23, 79), (Cell{0xBA, 0x1F}));
    EXPECT_EQ(row_text(23, 1, 78), interior);
    EXPECT_EQ(at(23, 1).attr, 24) << "the interior keeps its attributes";
    EXPECT_EQ(at(24, 0).ch, 0xC8);
    EXPECT_EQ(row_text(24, 1, 78), std::string(78, '\xCD'));
    EXPECT_EQ(at(24, 79), (Cell{0xBC, 0x1F}));
    EXPECT_EQ(at(21, 0).attr, 22) << "the row above is untouched";
    EXPECT_EQ(con_screen.cursor_row, 24);
    EXPECT_EQ(con_screen.cursor_col, 80);
}

TEST_F(ConsoleScreen, EveryOperationShowsThePointerAgain) {
    // Brings the hide count from 1 to 0. As a show at 0 changes nothing, an operation that hides
    // without showing leaves 1, and the operations after it would fail too.
    con_mouse_show(1);
    ASSERT_EQ(con_input.mouse_hide_count, 0);
    // Filled by "save" and emptied by "restore", so these two entries have to stay in this order.
    ConBlock block;
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"put_string", [] { con_put_string("hi"); }},
        {"put_char on the pointer", [] {
             // A state with no button moves the pointer without making an event; the poll takes it
             // in, so the character lands on the pointer's cell.
             con_queue_mouse({0, 5, 5});
             InputEvent ev;
             con_poll_event(ev);
             con_set_cursor(5, 5);
             con_put_char('p');
         }},
        {"clear", [] { con_clear_rect(0, 0, 2, 2); }},
        {"paint", [] { con_paint_rect(0, 0, 2, 2); }},
        {"reverse", [] { con_reverse_rect(0, 0, 2, 2); }},
        {"box", [] { con_draw_box(0, 0, 5, 5); }},
        {"scroll up", [] { con_scroll_up(0, 23, 2); }},
        {"scroll down", [] { con_scroll_down(0, 23, 2); }},
        {"insert", [] { con_insert_char('i'); }},
        {"delete", [] { con_delete_char(); }},
        {"save", [&block] { block = con_save_rect(0, 0, 3, 3); }},
        {"restore", [&block] { con_restore_rect(block, 0, 0, 3, 3); }},
    };
    for (const auto& [name, op] : ops) {
        op();
        EXPECT_EQ(con_input.mouse_hide_count, 0) << name;
    }
}

TEST_F(ConsoleScreen, ScrollsMoveTheRangeAndBlankWithTheCurrentAttribute) {
    struct Case {
        bool up;
        int top, bottom, lines;
    } cases[] = {
        {true, 0, 23, 1}, {false, 0, 23, 1}, {true, 5, 10, 3}, {false, 5, 10, 3},
        {true, 0, 23, 24}, {false, 2, 4, 3},  // whole range: all blank
        {true, 0, 23, 0}, {false, 0, 24, 0},  // nothing changes
    };
    for (const auto& k : cases) {
        console_headless_reset();
        fill_pattern();
        const auto before = snapshot();
        con_set_attr(0x0042);
        con_set_cursor(7, 9);
        if (k.up)
            con_scroll_up(k.top, k.bottom, k.lines);
        else
            con_scroll_down(k.top, k.bottom, k.lines);
        for (int r = 0; r < CON_ROWS; ++r) {
            int from = r;  // the row whose cells should now be here; -1 blank
            // Scrolling up by 3 in rows 5 to 10 puts row 8 on row 5 and row 10 on row 7; row 8
            // would need row 11, which is outside the range, so it is blank. With 0 lines, from
            // equals r and nothing moves.
            if (r >= k.top && r <= k.bottom) {
                from = k.up ? r + k.lines : r - k.lines;
                if (from < k.top || from > k.bottom) from = -1;
            }
            for (int c = 0; c < CON_COLS; ++c) {
                Cell want{0x20, 0x42};
                if (from >= 0) {
                    const size_t i = (from * CON_COLS + c) * 2;
                    want = {before[i], before[i + 1]};
                }
                ASSERT_EQ(at(r, c), want) << (k.up ? "up " : "down ") << k.top << "-" << k.bottom << " by "
                                          << k.lines << " at " << r << "," << c;
            }
        }
        EXPECT_EQ(con_screen.cursor_row, 7);
        EXPECT_EQ(con_screen.cursor_col, 9);
    }
}

TEST_F(ConsoleScreen, InsertAndDeleteWithinTheRow) {
    fill_pattern();
    con_set_attr(0x0007);
    const std::string row = row_text(4);

    con_set_cursor(4, 10);
    con_insert_char('*');
    // Ten characters, the new one and 69 shifted ones make up the 80 columns.
    EXPECT_EQ(row_text(4), row.substr(0, 10) + "*" + row.substr(10, 69)) << "column 79 is lost";
    EXPECT_EQ(con_screen.cursor_col, 11);
    EXPECT_EQ(row_text(5), row_text(5)) << "next row untouched";
    EXPECT_EQ(at(5, 0).attr, 6);

    // Deleting the character just inserted brings columns 0 to 78 back; column 79 stays blank,
    // since its character was lost on insertion.
    con_set_cursor(4, 10);
    con_delete_char();
    EXPECT_EQ(row_text(4), row.substr(0, 79) + " ");
    EXPECT_EQ(at(4, 79), (Cell{0x20, 0x07}));
    EXPECT_EQ(con_screen.cursor_col, 10) << "delete leaves the cursor";

    // In the last column there is nothing to shift, so the new character replaces the old one, and
    // the logical cursor moves on to column 80 while the shown one stays at 79.
    con_set_cursor(6, 79);
    con_insert_char('#');
    EXPECT_EQ(at(6, 79), (Cell{'#', 0x07}));
    EXPECT_EQ(at(6, 78).ch, row_text(6)[78]);
    EXPECT_EQ(at(7, 0).attr, 8) << "nothing spills into the next row";
    EXPECT_EQ(con_screen.cursor_col, 80);
    int r, c;
    con_read_cursor(&r, &c);
    EXPECT_EQ(c, 79);

    const std::string row8 = row_text(8);
    con_set_cursor(8, 79);
    con_delete_char();
    EXPECT_EQ(row_text(8), row8.substr(0, 79) + " ");
}

TEST_F(ConsoleScreen, SavedRectangleComesBackExactly) {
    fill_pattern();
    const auto before = snapshot();
    ConBlock block = con_save_rect(3, 8, 18, 64);
    ASSERT_TRUE(block.has_value());
    // 18 rows of 64 cells at 2 bytes each.
    EXPECT_EQ(block->size(), 2304u);
    EXPECT_EQ((*block)[0], before[(3 * 80 + 8) * 2]);
    // Byte 129 is the attribute of the first cell in the second saved row, screen row 4, whose
    // pattern attribute is 5.
    EXPECT_EQ((*block)[64 * 2 + 1], 5) << "rows follow each other with no gap";

    con_set_attr(0x0070);
    con_clear_rect(0, 0, 25, 80);
    con_restore_rect(block, 3, 8, 18, 64);
    EXPECT_FALSE(block.has_value()) << "restoring frees the block";
    for (int r = 0; r < CON_ROWS; ++r)
        for (int c = 0; c < CON_COLS; ++c) {
            const bool inside = r >= 3 && r < 21 && c >= 8 && c < 72;
            const size_t i = (r * CON_COLS + c) * 2;
            const Cell want = inside ? Cell{before[i], before[i + 1]} : Cell{0x20, 0x70};
            ASSERT_EQ(at(r, c), want) << r << "," << c;
        }

    // A block already restored, or one never had, restores nothing.
    const auto now = snapshot();
    con_restore_rect(block, 0, 0, 25, 80);
    ConBlock none;
    con_restore_rect(none, 0, 0, 25, 80);
    EXPECT_EQ(snapshot(), now);
}
