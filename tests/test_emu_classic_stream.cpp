// The classic dialect byte for byte, on streams that an ECMA-48 reader
// would take otherwise: after ESC only the bytes of the escape table begin
// anything, any other is dropped with the escape and what follows is text
// (there are no strings); a control sequence ends at its first byte that is
// neither a digit nor a semicolon, whatever that byte is, and only finals
// from ? to w do anything. Each stream also cut at every byte and fed a
// byte at a time, which must give the same screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu_fixture.h"

namespace {

#define ESC "\x1b"

struct Stream {
    const char* name;
    std::string bytes;
    std::vector<std::string> rows;   // rows 0, 1, ... without trailing blanks; the rest blank
    int row, col;                    // the cursor after it
    int shape = -1;                  // the cursor's shape, -1: as it was
};

const Stream streams[] = {
    // ESC and a byte the escape table does not list: both dropped.
    {"ESC P opens no string", "A" ESC "Phello\r\nworld", {"Ahello", "world"}, 1, 5},
    {"ESC X opens no string", "A" ESC "Xhello\r\n", {"Ahello"}, 1, 0},
    {"ESC ^ opens no string", "A" ESC "^hello" ESC "\\", {"Ahello"}, 0, 6},
    {"ESC _ opens no string", "A" ESC "_hello\a!", {"Ahello!"}, 0, 7},
    {"ESC ] opens no string", "A" ESC "]0;title\aok", {"A0;titleok"}, 0, 10},
    {"ESC H and ESC = are ignored", "a" ESC "Hb" ESC "=c", {"abc"}, 0, 3},
    {"ESC ESC: the second is the dropped byte", "a" ESC ESC "[2Jb", {"a[2Jb"}, 0, 5},
    {"ESC and a control: the control is dropped", "ab" ESC "\r" "cd" ESC "\n", {"abcd"}, 0, 4},
    {"ESC and a high byte", "a" ESC "\xb3" "b", {"ab"}, 0, 2},
    {"ESC ( takes any byte, an escape too", "a" ESC "(" ESC "[2Jb", {"a[2Jb"}, 0, 5},
    {"ESC ( 0 draws lines until ESC ( B", ESC "(0qx" ESC "(Bq", {"\xc4\xb3q"}, 0, 3},
    {"ESC 7 and ESC 8", "ab" ESC "7" "\r\ncd" ESC "8" "e", {"abe", "cd"}, 0, 3},

    // A control sequence ends at its first byte that is no digit and no ';'.
    {"a blank ends the sequence", ESC "[1 \r\n\r\n123456789xyz", {"", "", "123456789xyz"}, 2, 12},
    {"no intermediates", ESC "[1$xok" ESC "[!pA", {"xokpA"}, 0, 5},
    {"a control is a final", "ab" ESC "[5\rcd" ESC "[\n", {"abcd"}, 0, 4},
    {"CAN and SUB are finals", "a" ESC "[1\x18" "b" ESC "[\x1a" "c", {"abc"}, 0, 3},
    {"an escape is a final", "a" ESC "[1" ESC "[2Jb", {"a[2Jb"}, 0, 5},
    {"finals beyond w do nothing", "a" ESC "[5x" "b" ESC "[2~c" ESC "[\x7f" "d", {"abcd"}, 0, 4},
    {"a high byte is a final", "a" ESC "[3\xc4" "b", {"ab"}, 0, 2},
    {"a private mark after parameters starts its own list", ESC "[5?25lx", {"x"}, 0, 1, 0},
    {"a private list ends at a blank", ESC "[?25 lx", {"lx"}, 0, 2},
    {"two private marks: the second is the final", ESC "[??25lx", {"25lx"}, 0, 4},
    {"an unknown mark is a final", ESC "[>c", {"c"}, 0, 1},
    {"an empty second parameter", "ab" ESC "[5;Hx", {"ab", "", "", "", "x"}, 4, 1},
    {"an empty first parameter", ESC "[;5Hx", {"    x"}, 0, 5},
};

std::string trimmed(EmuTest& t, int row) {
    std::string s = t.row_text(row);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The screen as rows 0 to 24 and the cursor, for comparing one feed with
// another.
std::string picture(EmuTest& t) {
    std::string s;
    for (int r = 0; r < 25; ++r) s += trimmed(t, r) + "\n";
    return s + std::to_string(t.crow()) + "," + std::to_string(t.ccol()) + " shape " +
           std::to_string(con_screen.cursor_shape);
}

TEST_F(EmuTest, ClassicStreamsReadByteForByteWhateverTheSplit) {
    for (const Stream& c : streams) {
        SCOPED_TRACE(c.name);
        SetUp();
        const int shape = con_screen.cursor_shape;
        feed(c.bytes);
        for (int r = 0; r < 25; ++r)
            EXPECT_EQ(trimmed(*this, r), r < static_cast<int>(c.rows.size()) ? c.rows[static_cast<size_t>(r)] : "")
                << "row " << r;
        EXPECT_EQ(crow(), c.row);
        EXPECT_EQ(ccol(), c.col);
        EXPECT_EQ(con_screen.cursor_shape, c.shape < 0 ? shape : c.shape);
        EXPECT_EQ(emu.parser.state, EmuParseState::ground);
        const std::string whole = picture(*this);

        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            SetUp();
            feed_more(c.bytes.substr(0, cut));
            feed(c.bytes.substr(cut));
            EXPECT_EQ(picture(*this), whole) << "cut after byte " << cut;
        }
        SetUp();
        for (char b : c.bytes) feed_more(std::string(1, b));
        EXPECT_EQ(picture(*this), whole) << "a byte at a time";
    }
}

}  // namespace
