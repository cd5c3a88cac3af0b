// The escape-sequence interpreter: cursor movement, parameters, erasing,
// inserting and deleting, the region, renditions, private modes, status
// messages, the mouse position request and cut sequences.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/events.h"
#include "console/strings.h"
#include "driver_fixture.h"
#include "emu_fixture.h"

namespace {

#define ESC "\x1b"

struct Move {
    const char* bytes;
    int row, col;   // start
    int want_row, want_col;
};

TEST_F(EmuTest, CursorMovement) {
    const Move cases[] = {
        {ESC "[5;H", 10, 10, 4, 0},
        {ESC "[;5H", 10, 10, 0, 4},
        {ESC "[30;100H", 0, 0, 23, 79},
        {ESC "[H", 10, 10, 0, 0},
        {ESC "[0;0H", 10, 10, 0, 0},
        {ESC "[99999;99999H", 0, 0, 23, 79},     // saturated, then clamped
        {ESC "[G", 3, 10, 3, 1},
        {ESC "[1G", 3, 10, 3, 0},
        {ESC "[200G", 3, 10, 3, 79},
        {ESC "[d", 10, 10, 1, 10},
        {ESC "[24d", 10, 10, 23, 10},
        {ESC "[0A", 5, 5, 5, 5},                 // 0 is not replaced by 1
        {ESC "[A", 5, 5, 4, 5},
        {ESC "[40000A", 5, 5, 0, 5},
        {ESC "[B", 5, 5, 6, 5},
        {ESC "[99B", 5, 5, 23, 5},
        {ESC "[C", 5, 79, 5, 79},
        {ESC "[3C", 5, 5, 5, 8},
        {ESC "[5D", 5, 3, 5, 0},
        {ESC "[2E", 5, 5, 7, 0},
        {ESC "[30E", 5, 5, 23, 0},
        {ESC "[9F", 5, 5, 0, 0},
        {ESC "[F", 5, 5, 4, 0},
        // Most sequences perform a pending wrap before they act; H does not.
        {ESC "[A", 5, 80, 5, 0},
        {ESC "[C", 5, 80, 6, 1},
        {ESC "[G", 5, 80, 6, 1},
        {ESC "[3;3H", 5, 80, 2, 2},
        // Back tab: to the stop strictly left, 8 more per further step; no
        // pending wrap first.
        {ESC "[Z", 3, 13, 3, 8},
        {ESC "[Z", 3, 8, 3, 0},
        {ESC "[Z", 3, 0, 3, 0},
        {ESC "[Z", 3, 80, 3, 72},
        {ESC "[2Z", 3, 80, 3, 64},
        {ESC "[2Z", 3, 13, 3, 0},
        {ESC "[3Z", 3, 20, 3, 0},
        {ESC "[32767Z", 3, 79, 3, 0},
        {ESC "[0Z", 3, 13, 3, 13},
        // Save and restore.
        {ESC "7" ESC "[20;70H" ESC "8", 3, 4, 3, 4},
        {ESC "7" ESC "[H" ESC "8", 3, 80, 3, 80},
        // More than ten parameters: the first ten count.
        {ESC "[1;2;3;4;5;6;7;8;9;10;11;12H", 9, 9, 0, 1},
        // Escape bytes outside the dialect are consumed; the rest is text.
        {ESC "H", 2, 2, 2, 2},
        {ESC "=", 2, 2, 2, 2},
        {ESC "[5x", 2, 2, 2, 2},
        {ESC "[5<", 2, 2, 2, 2},
    };
    for (const auto& c : cases) {
        SetUp();
        con_set_cursor(c.row, c.col);
        feed(c.bytes);
        EXPECT_EQ(crow(), c.want_row) << "ESC" << (c.bytes + 1) << " from " << c.row << "," << c.col;
        EXPECT_EQ(ccol(), c.want_col) << "ESC" << (c.bytes + 1) << " from " << c.row << "," << c.col;
    }
}

TEST_F(EmuTest, UnknownEscapeShowsTheFollowingBytes) {
    feed(ESC "Hab");
    EXPECT_EQ(row_text(0, 0, 3), "ab ");
}

TEST_F(EmuTest, PendingWrapBeforeEraseScrollsInTheLastRow) {
    fill_rows();
    con_set_cursor(23, 80);
    feed(ESC "[K");
    EXPECT_EQ(row_text(22), std::string(80, 'X'));
    EXPECT_EQ(row_text(23), std::string(80, ' '));
    EXPECT_EQ(crow(), 23);
    EXPECT_EQ(ccol(), 0);
}

TEST_F(EmuTest, Erasing) {
    struct Case {
        const char* bytes;
        int row, col;
        // Blank cells expected: rows [r0, r1], and in row `row` the columns
        // [c0, c1); every other cell of rows 0..24 keeps its letter.
        int r0, r1, c0, c1;
    } cases[] = {
        {ESC "[J", 10, 40, 11, 23, 40, 80},
        {ESC "[0J", 10, 0, 11, 23, 0, 80},
        {ESC "[1J", 10, 40, 0, 23, 0, 80},
        {ESC "[2J", 10, 40, 0, 23, 0, 80},
        {ESC "[K", 10, 40, -1, -1, 40, 80},
        {ESC "[0K", 10, 79, -1, -1, 79, 80},
        {ESC "[1K", 10, 10, -1, -1, 0, 10},
        {ESC "[1K", 10, 0, -1, -1, 0, 0},
        {ESC "[2K", 10, 10, -1, -1, 0, 80},
        {ESC "[7K", 10, 10, -1, -1, 0, 80},
    };
    for (const auto& c : cases) {
        SetUp();
        fill_rows();
        con_set_attr(0x1F);
        con_set_cursor(c.row, c.col);
        feed(c.bytes);
        EXPECT_EQ(crow(), c.row) << "ESC" << (c.bytes + 1);
        EXPECT_EQ(ccol(), c.col) << "ESC" << (c.bytes + 1);
        for (int r = 0; r < 25; r++) {
            for (int col = 0; col < 80; col++) {
                bool blank = (r >= c.r0 && r <= c.r1) || (r == c.row && col >= c.c0 && col < c.c1);
                if (blank) {
                    ASSERT_EQ(ch(r, col), ' ') << "ESC" << (c.bytes + 1) << " cell " << r << "," << col;
                    ASSERT_EQ(attr(r, col), 0x1F) << "ESC" << (c.bytes + 1) << " cell " << r << "," << col;
                } else {
                    ASSERT_EQ(ch(r, col), 'A' + r) << "ESC" << (c.bytes + 1) << " cell " << r << "," << col;
                }
            }
        }
    }
}

TEST_F(EmuTest, InsertTakesTheNextBytesLiterally) {
    feed("abcdefghij" ESC "[5G" ESC "[3@x\ry");
    EXPECT_EQ(row_text(0, 0, 14), "abcdx\ryefghij ");
    EXPECT_EQ(ccol(), 7);
    // Line drawing does not apply to inserted bytes.
    SetUp();
    feed(ESC "(0" ESC "[@q");
    EXPECT_EQ(ch(0, 0), 'q');
}

TEST_F(EmuTest, InsertStopsAtTheRightMarginButTakesAllItsBytes) {
    // Only the cells left in the row are inserted; the rest of the counted
    // bytes are dropped, so what follows them is output again.
    fill_rows();
    con_set_cursor(4, 78);
    feed(ESC "[5@ab\x1b\n" "e" "Z");
    EXPECT_EQ(row_text(4, 76, 4), "EEab");
    EXPECT_EQ(row_text(5, 0, 2), "ZF");
    EXPECT_EQ(crow(), 5);
    EXPECT_EQ(ccol(), 1);
}

TEST_F(EmuTest, FinalsOutsideTheDialectDoNothingNotEvenTheWrap) {
    for (const char* seq : {ESC "[4h", ESC "[4l", ESC "[6n", ESC "[c", ESC "[18t", ESC "[I", ESC "[2`"}) {
        SetUp();
        feed(std::string(80, 'A'));
        ASSERT_EQ(ccol(), 80);
        feed(std::string(seq) + "\rZ");
        EXPECT_EQ(ch(0, 0), 'Z') << seq + 1;
        EXPECT_EQ(crow(), 0) << seq + 1;
    }
}

TEST_F(EmuTest, DeleteCharacters) {
    struct Case {
        const char* bytes;
        int col;
        const char* want;   // columns 0..9 then 76..79
    } cases[] = {
        {ESC "[2P", 2, "abefghijkl" "yz  "},
        {ESC "[P", 0, "bcdefghijk" "xyz "},
        {ESC "[0P", 0, "abcdefghij" "wxyz"},
        {ESC "[999P", 3, "abc       " "    "},
    };
    for (const auto& c : cases) {
        SetUp();
        std::string text;
        for (int i = 0; i < 80; i++) text.push_back(i < 26 ? static_cast<char>('a' + i) : '.');
        text.replace(76, 4, "wxyz");
        feed(text + "\r");
        con_set_cursor(0, c.col);
        feed(c.bytes);
        EXPECT_EQ(row_text(0, 0, 10) + row_text(0, 76, 4), c.want) << "ESC" << (c.bytes + 1);
        EXPECT_EQ(ccol(), c.col);
    }
}

TEST_F(EmuTest, LinesAndScrollingInTheRegion) {
    struct Case {
        const char* bytes;
        int row;
        const char* rows_after;   // first letter of rows 0..24, '_' blank
    } cases[] = {
        {ESC "[2L", 7, "ABCDEFG__HILMNOPQRSTUVWXY"},
        {ESC "[99L", 7, "ABCDEFG____LMNOPQRSTUVWXY"},
        {ESC "[0L", 7, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
        {ESC "[2M", 7, "ABCDEFGJK__LMNOPQRSTUVWXY"},
        {ESC "[99M", 7, "ABCDEFG____LMNOPQRSTUVWXY"},
        {ESC "[L", 15, "ABCDEFGHIJKLMNOPQRSTUVWXY"},   // below the region: nothing
        {ESC "[M", 15, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
        {ESC "[L", 2, "AB_CDEFGHIJLMNOPQRSTUVWXY"},    // above it: rows 2..10
        {ESC "[S", 0, "ABCDEGHIJK_LMNOPQRSTUVWXY"},
        {ESC "[3S", 0, "ABCDEIJK___LMNOPQRSTUVWXY"},
        {ESC "[99S", 0, "ABCDE______LMNOPQRSTUVWXY"},
        {ESC "[T", 0, "ABCDE_FGHIJLMNOPQRSTUVWXY"},
        {ESC "[99T", 0, "ABCDE______LMNOPQRSTUVWXY"},
    };
    for (const auto& c : cases) {
        SetUp();
        fill_rows();
        emu.scroll_top = 5;
        emu.scroll_bottom = 10;
        con_set_cursor(c.row, 3);
        feed(c.bytes);
        std::string firsts;
        for (int r = 0; r < 25; r++) firsts.push_back(ch(r, 0) == ' ' ? '_' : static_cast<char>(ch(r, 0)));
        EXPECT_EQ(firsts, c.rows_after) << "ESC" << (c.bytes + 1);
        EXPECT_EQ(crow(), c.row) << "ESC" << (c.bytes + 1);
        EXPECT_EQ(ccol(), 3) << "ESC" << (c.bytes + 1);
    }
}

TEST_F(EmuTest, ScrollingRegion) {
    struct Case {
        const char* bytes;
        int want_top, want_bottom, want_shape;
    } cases[] = {
        {ESC "[5;20r", 4, 19, -1},
        {ESC "[r", 0, 23, 2},            // block cursor, region kept
        {ESC "[5r", 0, 23, -1},          // one parameter: nothing
        {ESC "[1;5;9r", 0, 23, -1},      // three: nothing
        {ESC "[20;5r", 0, 23, -1},       // top below bottom: ignored
        {ESC "[0;10r", 0, 23, -1},       // top before row 0: ignored
        {ESC "[3;3r", 2, 2, -1},         // a one-row region
        {ESC "[2;25r", 1, 23, -1},       // bottom beyond the host rows: row 23
        {ESC "[30;40r", 0, 23, -1},
    };
    for (const auto& c : cases) {
        SetUp();
        con_set_cursor_shape(1);
        con_set_cursor(12, 34);
        feed(c.bytes);
        EXPECT_EQ(emu.scroll_top, c.want_top) << "ESC" << (c.bytes + 1);
        EXPECT_EQ(emu.scroll_bottom, c.want_bottom) << "ESC" << (c.bytes + 1);
        EXPECT_EQ(con_screen.cursor_shape, c.want_shape < 0 ? 1 : c.want_shape) << "ESC" << (c.bytes + 1);
        EXPECT_EQ(crow(), 12);
        EXPECT_EQ(ccol(), 34);
    }
}

TEST_F(EmuTest, Renditions) {
    struct Case {
        uint16_t start;
        const char* bytes;
        uint16_t want_word;
        uint8_t want_cell;
    } cases[] = {
        {0x07, ESC "[7m", 0x0407, 0x70},
        {0x07, ESC "[7m" ESC "[27m", 0x0007, 0x07},
        {0x0517, ESC "[0m", 0x0007, 0x07},
        {0x0517, ESC "[m", 0x0007, 0x07},
        {0x0017, ESC "[1;31m", 0x0114, 0x1C},     // bright red on the current background
        {0x07, ESC "[1m" ESC "[22m", 0x0007, 0x07},
        {0x07, ESC "[4m", 0x0207, 0x07},          // no visible effect in colour
        {0x0207, ESC "[24m", 0x0007, 0x07},
        {0x07, ESC "[2m", 0x0807, 0x07},
        {0x07, ESC "[44m", 0x0017, 0x17},
        {0x8F, ESC "[40m", 0x000F, 0x0F},         // blink bit cleared
        {0x0F, ESC "[37m", 0x0007, 0x07},         // intensity bit cleared
        {0x07, ESC "[30;41;42;43m", 0x0060, 0x60},
        {0x07, ESC "[35;46m", 0x0035, 0x35},
        {0x07, ESC "[99;5;38;48m", 0x0007, 0x07}, // values outside the table: nothing
        {0x07, ESC "[1;0m", 0x0007, 0x07},        // in order
        {0x07, ESC "[0;0;0;0;0;0;0;0;0;0;31m", 0x0007, 0x07},   // the 11th is dropped
    };
    for (const auto& c : cases) {
        SetUp();
        con_set_attr(c.start);
        feed(std::string(c.bytes) + "X");
        EXPECT_EQ(con_screen.attr_word, c.want_word) << "ESC" << (c.bytes + 1);
        EXPECT_EQ(attr(0, 0), c.want_cell) << "ESC" << (c.bytes + 1);
    }
}

TEST_F(EmuTest, RenditionZeroTakesBaseWithoutBold) {
    con_screen.base_attr = 0x0117;
    feed(ESC "[0m");
    EXPECT_EQ(con_screen.attr_word, 0x0017);
}

TEST_F(EmuTest, PrivateModes) {
    struct Case {
        const char* bytes;
        int keys_app, shape;
    } cases[] = {
        {ESC "[?1h", 1, 1},
        {ESC "[?1h" ESC "[?1l", 0, 1},
        {ESC "[?25l", 0, 0},
        {ESC "[?25h", 0, 2},
        {ESC "[?1;25h", 0, 1},     // two parameters: nothing
        {ESC "[?h", 0, 1},
        {ESC "[?1x", 0, 1},
        {ESC "[?7h", 0, 1},
        {ESC "[q", 0, 0},
    };
    for (const auto& c : cases) {
        SetUp();
        con_set_cursor_shape(1);
        feed(c.bytes);
        EXPECT_EQ(emu.cursor_keys_app, c.keys_app) << "ESC" << (c.bytes + 1);
        EXPECT_EQ(con_screen.cursor_shape, c.shape) << "ESC" << (c.bytes + 1);
    }
}

TEST_F(EmuTest, ScreenReversalSwapsOnce) {
    fill_rows();
    con_set_attr(0x1E);
    con_clear_rect(3, 0, 1, 80);
    feed(ESC "[?5h" ESC "[?5h");
    EXPECT_EQ(emu.screen_reversed, 1);
    EXPECT_EQ(attr(0, 0), 0x70);
    EXPECT_EQ(attr(3, 5), 0x69);          // 1Eh swapped: intensity stays in bit 3
    EXPECT_EQ(attr(23, 79), 0x70);
    EXPECT_EQ(attr(24, 0), 0x07);          // the status row is not the host's
    EXPECT_EQ(con_screen.attr_word, 0x1E); // later text keeps the current attribute
    feed(ESC "[?5l");
    EXPECT_EQ(emu.screen_reversed, 0);
    EXPECT_EQ(attr(0, 0), 0x07);
    feed(ESC "[?5l");
    EXPECT_EQ(attr(0, 0), 0x07);
}

TEST_F(EmuTest, StatusMessage) {
    ASSERT_EQ(con_load_strings_from(VELOR_SOURCE_DIR "/data/velor.str", con_strings), "");
    const std::string hundred = std::string(80, 'm') + std::string(20, 'n');
    struct Case {
        std::string bytes;
        std::string want;
    } cases[] = {
        {ESC "[w" + std::string(1, '\0') + "T", con_str(20)},
        {ESC "[whello" + std::string(1, '\0') + "T", "hello"},
        {ESC "[w" + hundred + std::string(1, '\0') + "T", std::string(80, 'm')},
    };
    for (const auto& c : cases) {
        SetUp();
        con_set_attr(0x0114);
        con_set_cursor(6, 7);
        feed(c.bytes);
        std::string want = c.want;
        want.resize(80, ' ');
        EXPECT_EQ(row_text(24), want);
        EXPECT_EQ(attr(24, 0), 0x70);
        // The byte after the NUL is output again, where the cursor was.
        EXPECT_EQ(ch(6, 7), 'T');
        EXPECT_EQ(attr(6, 7), 0x1C);
        EXPECT_EQ(crow(), 6);
        EXPECT_EQ(ccol(), 8);
    }
}

TEST_F(EmuTest, MousePositionRequest) {
    struct Case {
        uint16_t last_code;
        std::string want;
    } cases[] = {
        {0, ""},
        {MOUSE_LEFT_PRESS, ESC "[=\x27\x23"},
        {MOUSE_LEFT_HELD, ESC "[=\x27\x23"},
        {MOUSE_LEFT_DOUBLE, ESC "[=\x27\x23"},
        {MOUSE_LEFT_RELEASE, ""},
        {MOUSE_RIGHT_PRESS, ""},
        {MOUSE_RIGHT_HELD, ""},
    };
    for (const auto& c : cases) {
        SetUp();
        con_input.last_mouse_code = c.last_code;
        con_input.last_mouse_row = 3;
        con_input.last_mouse_col = 7;
        con_set_cursor(5, 80);
        feed(ESC "[p");
        EXPECT_EQ(script.output, c.want) << "last code " << c.last_code;
        EXPECT_EQ(script.writes, c.want.empty() ? 0 : 1);
        EXPECT_EQ(ccol(), 80) << "no pending wrap";
    }
}

// A line that fails inside a sequence abandons it at once: nothing of it is
// carried out, and the next bytes start afresh.
TEST_F(EmuTest, SequenceCutByAFailedLine) {
    struct Case {
        std::string bytes;
        const char* what;
        int want_row, want_col;
    } cases[] = {
        {ESC, "after ESC", 5, 80},
        {ESC "[", "after the introducer", 5, 80},
        {ESC "[12;3", "inside the parameters", 5, 80},
        {ESC "[?", "after the private mark", 5, 80},
        {ESC "[?25", "inside private parameters", 5, 80},
        {ESC "(", "before the character set", 5, 80},
        {ESC "[whello", "inside a status message", 5, 80},
        // The insert wraps and takes its first byte before the line fails.
        {ESC "[3@x", "inside an insert", 6, 1},
    };
    ASSERT_EQ(con_load_strings_from(VELOR_SOURCE_DIR "/data/velor.str", con_strings), "");
    for (const auto& c : cases) {
        SetUp();
        fill_rows();
        con_set_cursor_shape(1);
        con_set_cursor(5, 80);
        feed(c.bytes);
        EXPECT_EQ(crow(), c.want_row) << c.what;
        EXPECT_EQ(ccol(), c.want_col) << c.what;
        EXPECT_EQ(con_screen.cursor_shape, 1) << c.what;
        EXPECT_EQ(row_text(24), std::string(80, 'Y')) << c.what;
        feed(ESC "[H" "ok");
        EXPECT_EQ(row_text(0, 0, 3), "okA") << c.what;
    }
}

// ESC [ v runs the host's command with row 24 saved and cleared around it;
// afterwards the row is back and the renditions are the base colours.
TEST_F(EmuTest, LocalCommandKeepsTheStatusRow) {
    const std::string tmp = test_temp_dir();
    setenv("TMP", tmp.c_str(), 1);
    struct Case {
        std::string bytes;
        bool replies;
    } cases[] = {
        {ESC "[1;31m" ESC "[vtrue" + std::string(1, '\0'), true},
        {ESC "[1;31m" ESC "[vtru", false},   // the line fails inside the command
    };
    for (const auto& c : cases) {
        SetUp();
        fill_rows();
        con_set_cursor(7, 9);
        feed(c.bytes);
        EXPECT_EQ(row_text(24), std::string(80, 'Y'));
        EXPECT_EQ(attr(24, 0), 0x07);
        EXPECT_EQ(con_screen.attr_word, con_screen.base_attr);
        EXPECT_EQ(script.output.size(), c.replies ? 7u : 0u);
        EXPECT_EQ(row_text(7), std::string(80, 'H'));
    }
    unsetenv("TMP");
}

}  // namespace
