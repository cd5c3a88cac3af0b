// Character output: printable bytes, control characters, the pending wrap,
// scrolling in the region, line drawing, and the emulator's invariants under
// arbitrary host bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>
#include <string>

#include "console/terminal.h"
#include "emu_fixture.h"

namespace {

const std::string row80(80, 'x');

// One case of cursor movement. Column 80 is the pending column, one past the last: a full row
// leaves the cursor there, and the wrap happens when a later byte calls for it. bytes is a string
// object so that a NUL can be part of it.
struct Move {
    const char* what;
    int row, col;        // start
    std::string bytes;
    int want_row, want_col;
};

TEST_F(EmuTest, CursorMovesOfPlainOutput) {
    // CR leaves the pending column without a wrap and LF performs it first: from row 3, 80
    // characters with CR LF end on row 4, with LF alone on row 5, one row for the wrap and one for
    // the LF. NUL, backspace and ESC D do not wrap either, while tab and 0x01 do.
    const Move cases[] = {
        {"80 characters then CR LF: one new row", 3, 0, row80 + "\r\n", 4, 0},
        {"80 characters then LF alone: two rows", 3, 0, row80 + "\n", 5, 0},
        {"80 characters wait in the pending column", 3, 0, row80, 3, 80},
        {"the 81st character goes to the next row", 3, 0, row80 + "y", 4, 1},
        {"tab in column 75 gives the pending column", 2, 75, "\t", 2, 80},
        {"tab then a character wraps first", 2, 75, "\ty", 3, 1},
        {"tab from column 0", 2, 0, "\t", 2, 8},
        {"tab on a stop goes to the next one", 2, 8, "\t", 2, 16},
        {"tab from the pending column wraps first", 2, 80, "\t", 3, 8},
        {"backspace in column 0 goes up to column 79", 5, 0, "\b", 4, 79},
        {"backspace at the home position stays", 0, 0, "\b", 0, 0},
        {"backspace from the pending column gives 79", 3, 80, "\b", 3, 79},
        {"backspace keeps the row otherwise", 3, 10, "\b\b", 3, 8},
        {"CR in the pending column stays on the row", 7, 80, "\r", 7, 0},
        {"NUL performs no pending wrap", 7, 80, std::string(1, '\0'), 7, 80},
        {"other control characters perform it", 7, 80, "\x01", 8, 0},
        {"ESC D keeps the pending column", 7, 80, "\x1b" "D", 8, 80},
        {"LF keeps the column", 4, 33, "\n", 5, 33},
        {"VT moves up and keeps the column", 4, 33, "\x0b", 3, 33},
    };
    for (const auto& c : cases) {
        SetUp();
        con_set_cursor(c.row, c.col);
        feed(c.bytes);
        EXPECT_EQ(crow(), c.want_row) << c.what;
        EXPECT_EQ(ccol(), c.want_col) << c.what;
    }
}

TEST_F(EmuTest, FullRowThenCrLfLeavesRowsIntact) {
    con_set_cursor(3, 0);
    feed(row80 + "\r\n" + "next");
    EXPECT_EQ(row_text(3), row80);
    EXPECT_EQ(row_text(4, 0, 5), "next ");
}

TEST_F(EmuTest, EightyFirstCharacterInLastRowScrollsTheRegion) {
    fill_rows();
    con_set_cursor(23, 0);
    // The wrap from row 23 scrolls the rows of the region, 0 to 23, so the row of x moves to 22
    // and y stands alone on the new row; status row 24 is outside the region.
    feed(row80 + "y");
    EXPECT_EQ(row_text(22), row80);
    EXPECT_EQ(row_text(23, 0, 2), "y ");
    EXPECT_EQ(row_text(0), std::string(80, 'B'));   // everything moved up one
    EXPECT_EQ(row_text(24), std::string(80, 'Y'));  // the status row stays
    EXPECT_EQ(crow(), 23);
    EXPECT_EQ(ccol(), 1);
}

TEST_F(EmuTest, BackspaceNeverScrolls) {
    fill_rows();
    feed("\b\b\b");
    EXPECT_EQ(row_text(0), std::string(80, 'A'));
    EXPECT_EQ(crow(), 0);
    EXPECT_EQ(ccol(), 0);
}

// With the region on rows 5 to 10, letters F to K, a scroll up drops F, moves G to K to rows 5 to
// 9 and blanks row 10; a scroll down drops K and blanks row 5. LF scrolls the region even from
// below it and VT even from above it, with the cursor staying on its row.
TEST_F(EmuTest, LineFeedAndVerticalTabAgainstTheRegion) {
    struct Case {
        const char* what;
        int row;
        std::string bytes;
        int want_row;
        const char* rows_after;   // first letter of rows 0..24 afterwards, '_' blank
    } cases[] = {
        {"LF at the bottom scrolls rows 5..10 up", 10, "\n", 10, "ABCDEGHIJK_LMNOPQRSTUVWXY"},
        {"LF below the region scrolls it and stays", 15, "\n", 15, "ABCDEGHIJK_LMNOPQRSTUVWXY"},
        {"LF above the region moves freely", 2, "\n", 3, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
        {"VT at the top scrolls rows 5..10 down", 5, "\x0b", 5, "ABCDE_FGHIJLMNOPQRSTUVWXY"},
        {"VT above the region scrolls it and stays", 2, "\x0b", 2, "ABCDE_FGHIJLMNOPQRSTUVWXY"},
        {"VT below the region moves freely", 15, "\x0b", 14, "ABCDEFGHIJKLMNOPQRSTUVWXY"},
        {"ESC D at the bottom scrolls up", 10, "\x1b" "D", 10, "ABCDEGHIJK_LMNOPQRSTUVWXY"},
        {"ESC M at the top scrolls down", 5, "\x1b" "M", 5, "ABCDE_FGHIJLMNOPQRSTUVWXY"},
        {"ESC E at the bottom scrolls up", 10, "\x1b" "E", 10, "ABCDEGHIJK_LMNOPQRSTUVWXY"},
    };
    for (const auto& c : cases) {
        SetUp();
        fill_rows();
        emu.scroll_top = 5;
        emu.scroll_bottom = 10;
        con_set_attr(0x1E);
        con_set_cursor(c.row, 7);
        feed(c.bytes);
        std::string firsts;
        for (int r = 0; r < 25; r++) firsts.push_back(ch(r, 0) == ' ' ? '_' : static_cast<char>(ch(r, 0)));
        EXPECT_EQ(firsts, c.rows_after) << c.what;
        EXPECT_EQ(crow(), c.want_row) << c.what;
        for (int r = 0; r < 25; r++) {
            if (ch(r, 0) == ' ') {
                EXPECT_EQ(row_text(r), std::string(80, ' ')) << c.what;
                EXPECT_EQ(attr(r, 40), 0x1E) << c.what << ": the blank row takes the current attribute";
            }
        }
    }
}

TEST_F(EmuTest, LineDrawing) {
    // The literal is split after \xff because the A that follows would be read as another
    // hexadecimal digit. l q k x m j n give box pieces; a, the bytes 80 and FF, the underscore and
    // the grave accent give blanks; A, Z and ^ stay as they are.
    feed("\x1b(0lqkxmjna\x80\xff" "AZ^_`");
    const uint8_t want[] = {0xDA, 0xC4, 0xBF, 0xB3, 0xC0, 0xD9, 0xC5, ' ', ' ', ' ', 'A', 'Z', '^', ' ', ' '};
    for (size_t i = 0; i < sizeof want; i++) EXPECT_EQ(ch(0, static_cast<int>(i)), want[i]) << "column " << i;
    feed("\x1b(Bqx");
    EXPECT_EQ(row_text(0, 15, 2), "qx");
    EXPECT_EQ(emu.line_drawing, 0);
}

TEST_F(EmuTest, LineDrawingTableIsComplete) {
    const std::string pieces = "jklmnqtuvwx";
    for (int b = 0x20; b <= 0xFF; b++) {
        SetUp();
        emu.line_drawing = 1;
        feed(std::string(1, static_cast<char>(b)));
        uint8_t shown = ch(0, 0);
        // Three groups: below 0x5F a byte shows as itself, the listed letters show a code from
        // 0xB3 up, where the box pieces of code page 437 begin, and the rest from 0x5F to 0xFF
        // shows a blank.
        if (b < 0x5F) {
            EXPECT_EQ(shown, b);
        } else if (pieces.find(static_cast<char>(b)) != std::string::npos) {
            EXPECT_NE(shown, ' ') << "byte " << b;
            EXPECT_GE(shown, 0xB3) << "byte " << b;
        } else {
            EXPECT_EQ(shown, ' ') << "byte " << b;
        }
    }
}

TEST_F(EmuTest, ControlCharactersWriteNothing) {
    fill_rows();
    con_set_cursor(4, 4);
    std::string ctl;
    for (int b = 0; b < 0x20; b++) {
        // Left out are the characters that move the cursor, and ESC, which would take the next
        // byte as part of a sequence. The other 26 must change nothing from column 4, where no
        // wrap is pending.
        if (b != 0x08 && b != 0x09 && b != 0x0A && b != 0x0B && b != 0x0D && b != 0x1B) ctl.push_back(static_cast<char>(b));
    }
    feed(ctl);
    EXPECT_EQ(row_text(4), std::string(80, 'E'));
    EXPECT_EQ(crow(), 4);
    EXPECT_EQ(ccol(), 4);
}

TEST_F(EmuTest, CharactersTakeTheCurrentAttribute) {
    con_set_attr(0x0104);
    feed("ab");
    // The bit 0x0100 of the attribute shows up in the cell as 0x08: 0x04 and 0x08 give 0x0C. The
    // cell after the text keeps 0x07.
    EXPECT_EQ(attr(0, 0), 0x0C);
    EXPECT_EQ(attr(0, 1), 0x0C);
    EXPECT_EQ(attr(0, 2), 0x07);
}

// Arbitrary host bytes, rich in escape sequences, never break the invariants:
// a valid region, the cursor on rows 0..23 and columns 0..80, and row 24
// untouched (status messages and local commands are left out of the stream).
TEST_F(EmuTest, InvariantsUnderArbitraryBytes) {
    std::mt19937 rng(20261222);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    fill_rows();
    const std::string status_row = row_text(24);
    const std::string finals = "?@ABCDEFGHJKLMPSTZdmpqrhlxz<";
    std::string stream;
    for (int i = 0; i < 60000; i++) {
        switch (pick(6)) {
        case 0: stream.push_back(static_cast<char>(pick(256))); break;
        case 1: stream.push_back(static_cast<char>(pick(32))); break;
        case 2: stream += "\x1b" + std::string(1, "[(78DEM="[pick(8)]); break;
        case 3: {
            // Up to 12 parameters, about one in five of them left empty and some as large as
            // 99999, so that missing and oversized values reach the sequences.
            stream += "\x1b[";
            if (pick(3) == 0) stream += "?";
            int params = pick(13);
            for (int k = 0; k < params; k++) {
                if (k) stream += ";";
                if (pick(5)) stream += std::to_string(pick(4) == 0 ? pick(100000) : pick(30));
            }
            stream.push_back(finals[pick(static_cast<int>(finals.size()))]);
            break;
        }
        // Region borders from 0 to 29, drawn independently: some lie below the screen and some are
        // upside down, and the checks below demand a valid region all the same.
        case 4: stream += "\x1b[" + std::to_string(pick(30)) + ";" + std::to_string(pick(30)) + "r"; break;
        default: stream += "abcdefgh"; break;
        }
    }
    // finals has no v or w, but the random bytes can be one and follow an open ESC [, so they are
    // replaced in the finished stream.
    for (char& c : stream) {
        if (c == 'v' || c == 'w') c = 'u';
    }

    size_t checked = 0;
    // One byte at a time, so the limits are also checked in the middle of a sequence.
    for (size_t pos = 1; pos <= stream.size(); ++pos) {
        feed_more(stream.substr(pos - 1, 1));
        ASSERT_LE(0, emu.scroll_top);
        ASSERT_LE(emu.scroll_top, emu.scroll_bottom);
        ASSERT_LE(emu.scroll_bottom, 23);
        ASSERT_GE(crow(), 0);
        ASSERT_LE(crow(), 23) << "after byte " << pos;
        ASSERT_GE(ccol(), 0);
        ASSERT_LE(ccol(), 80) << "after byte " << pos;
        checked++;
    }
    EXPECT_GT(checked, 1000u);
    EXPECT_EQ(row_text(24), status_row);
}

}  // namespace

TEST_F(EmuTest, PrintableRunsDrawAsByteByByteOutputDoes) {
    // The line loop hands runs of bytes to the emulation; whatever the
    // mix of text, control characters, regions, attributes and line
    // drawing, the screen and the cursor must come out as byte by byte.
    std::mt19937 rng(1222);
    const uint8_t controls[] = {0x00, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0D, 0x01, 0x1F};
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes;
        const size_t n = 1 + rng() % 700;
        for (size_t i = 0; i < n; ++i) {
            const unsigned pick = rng() % 10;
            bytes.push_back(pick == 0 ? controls[rng() % sizeof controls] : static_cast<uint8_t>(0x20 + rng() % 0xE0));
        }
        // top is 0 to 11 and bottom lies from top to 23, so the region is valid, down to a single
        // row. The column goes up to 80 to let a round begin with a wrap pending.
        const int top = static_cast<int>(rng() % 12), bottom = top + static_cast<int>(rng() % (24 - top));
        const int row = static_cast<int>(rng() % 24), col = static_cast<int>(rng() % 81);
        const uint16_t attr = static_cast<uint16_t>(rng() % 256);
        const int16_t drawing = rng() % 4 == 0;
        auto setup = [&] {
            SetUp();
            fill_rows();
            emu.scroll_top = static_cast<int16_t>(top);
            emu.scroll_bottom = static_cast<int16_t>(bottom);
            emu.line_drawing = drawing;
            con_set_attr(attr);
            con_set_cursor(row, col);
        };
        setup();
        for (uint8_t b : bytes) feed_more(std::string(1, static_cast<char>(b)));
        // 25 rows of 80 cells at 2 bytes are 4000 bytes. The copy is needed because the second
        // pass writes to the screen again.
        const std::string one_by_one(reinterpret_cast<const char*>(con_cell(0, 0)), 4000);
        const int r1 = crow(), c1 = ccol(), hw1 = con_screen_memory()->hw_col;
        TearDown();

        setup();
        feed_more(std::string(bytes.begin(), bytes.end()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(con_cell(0, 0)), 4000), one_by_one) << "round " << round;
        EXPECT_EQ(crow(), r1) << "round " << round;
        EXPECT_EQ(ccol(), c1) << "round " << round;
        EXPECT_EQ(con_screen_memory()->hw_col, hw1) << "round " << round;
        TearDown();
        if (HasFailure()) break;
    }
    // The passes have ended with TearDown, also after a break, so SetUp runs once more for the
    // TearDown that the test framework calls at the end.
    SetUp();
}

namespace {

std::vector<std::string> rows_off;
void keep_rows_off(EmuLine&, const uint8_t* cells, int rows) {
    // A row is 80 cells of 2 bytes, 160 in all. The bytes are copied, so they stay as they were
    // once the screen moves on.
    for (int r = 0; r < rows; ++r) rows_off.emplace_back(reinterpret_cast<const char*>(cells) + r * 160, 160);
}

}  // namespace

TEST_F(EmuTest, FloodInTheScrollWindowDrawsAsByteByByteOutputDoes) {
    // A flood on a classic line is emulated in the scroll window, in large
    // pieces: whatever scrolls (the whole area, regions, rows inserted and
    // deleted, index and reverse index, a line written on the status row),
    // the screen, the cursor and the rows handed to the history come out as
    // byte by byte on the screen itself.
    std::mt19937 rng(20261231);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const EmuHooks hooks = emu_hooks;
    emu_hooks.scrolled_off = keep_rows_off;
    for (int round = 0; round < 40; ++round) {
        std::string stream;
        while (stream.size() < 30000) {
            switch (pick(12)) {
            case 0: stream += "\x1b[" + std::to_string(1 + pick(12)) + ";" + std::to_string(12 + pick(13)) + "r"; break;
            case 1: stream += "\x1b[r"; break;
            case 2: stream += "\x1b[" + std::to_string(1 + pick(25)) + ";" + std::to_string(1 + pick(80)) + "H"; break;
            case 3: stream += std::string("\x1b[") + std::to_string(pick(4)) + "LMJK"[pick(4)]; break;
            case 4: stream += std::string("\x1b") + "DME"[pick(3)]; break;
            case 5: stream += "\x1b[" + std::to_string(pick(2)) + ";" + std::to_string(30 + pick(8)) + "m"; break;
            case 6: stream += std::string(1 + pick(100), static_cast<char>('a' + pick(26))); break;
            case 7: stream += "\n\n\n"; break;
            default: stream += "line " + std::to_string(pick(100000)) + " of the flood\r\n"; break;
            }
        }
        SetUp();
        fill_rows();
        rows_off.clear();
        // The reference pass: byte by byte with no scroll window begun, keeping the screen, the
        // cursor and the rows that scrolled off.
        for (char c : stream) feed_more(std::string(1, c));
        const std::string screen(reinterpret_cast<const char*>(con_screen_memory()->cells), 4000);
        const int r1 = crow(), c1 = ccol(), hw_row = con_screen_memory()->hw_row, hw_col = con_screen_memory()->hw_col;
        const std::vector<std::string> history = rows_off;
        TearDown();

        SetUp();
        fill_rows();
        rows_off.clear();
        con_scroll_window_begin();
        for (size_t at = 0; at < stream.size();) {
            // Pieces of 1 to 6000 bytes cut the stream at any point, so a sequence may begin in
            // one piece and end in the next.
            const size_t n = std::min<size_t>(1 + pick(6000), stream.size() - at);
            feed_more(stream.substr(at, n));
            at += n;
            // What a frame shows is the window's screen.
            con_scroll_window_sync();
            ASSERT_EQ(0, std::memcmp(con_screen_memory()->cells, con_cell(0, 0), 4000)) << "round " << round;
            // A hidden line fed, a local command started: the window ends and a later piece begins it again.
            if (pick(4) == 0) con_scroll_window_end();
            if (pick(4) == 0) con_scroll_window_begin();
        }
        con_scroll_window_end();
        EXPECT_EQ(con_cell(0, 0), con_screen_memory()->cells) << "the screen is the shared one again";
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(con_screen_memory()->cells), 4000), screen) << "round " << round;
        EXPECT_EQ(crow(), r1) << "round " << round;
        EXPECT_EQ(ccol(), c1) << "round " << round;
        EXPECT_EQ(con_screen_memory()->hw_row, hw_row) << "round " << round;
        EXPECT_EQ(con_screen_memory()->hw_col, hw_col) << "round " << round;
        EXPECT_EQ(rows_off.size(), history.size()) << "round " << round;
        // Size, order and bytes of the rows must agree: a row handed over twice, out of turn or
        // not at all would spoil the history even with the right screen.
        EXPECT_TRUE(rows_off == history) << "round " << round;
        TearDown();
        if (HasFailure()) break;
    }
    emu_hooks = hooks;
    SetUp();
}
