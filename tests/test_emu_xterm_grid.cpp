// The xterm dialect on its line's grid: byte streams and the cells they
// give (characters with their marks and widths, colours, renditions, the
// cursor, modes and replies) at several screen sizes, each stream fed whole,
// cut at every byte into two pieces and fed a byte at a time; the PC screen
// is never written. Also the sequences found by their names, and the rows a
// scroll or a resize hands to the history.
#include <gtest/gtest.h>

#include <random>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "emu_fixture.h"
#include "velor_version.h"

namespace {

// These are macros, not constants, so that they join with neighbouring literals at compile time. A
// literal is closed after a hex escape wherever the next character is itself a hex digit, since
// "\x1bD" would be read as one longer escape.
#define ESC "\x1b"
#define CSI "\x1b["

struct Size {
    int rows, cols;
};
// Streams with fixed positions are written to fit the smallest size. Those that mean "the last
// row" use row 99, which lies beyond even the 60-row screen.
constexpr Size sizes[] = {{24, 80}, {43, 132}, {60, 200}};

// The fixture is also the handle that the table's functions receive: they read the size, the
// emulation and the recorded replies through it, so one table serves all sizes.
struct Grid : EmuTest {
    Size size{24, 80};
    // Runs SetUp again, so a test can call this as often as it needs a fresh line. A failed ASSERT
    // here leaves only this function, so a caller that must not go on has to look for the fatal
    // failure itself.
    void start(Size s) {
        SetUp();
        size = s;
        use_profile(EmuProfile::xterm);
        ASSERT_TRUE(charset_open(emu.charset, "UTF-8"));
        emu_resize(emu, s.rows, s.cols);
    }
    int last_row() const { return size.rows - 1; }
    int last_col() const { return size.cols - 1; }
    // Reads the shown grid, so while the alternate screen is on this gives its rows and not the
    // main screen's. Trailing blanks are not in the result, which lets one short string match at
    // every width; leading blanks stay.
    std::string text(int row) { return emu_grid_row_utf8(emu_shown_grid(emu), row); }
    const EmuCell& at(int row, int col) { return cell(row, col); }
};

using Check = std::function<void(Grid&)>;

// The byte function is called after start(), when the size is already set. The check runs only on
// the stream fed whole; the cut runs are held to the same result by comparing shots.
struct Case {
    const char* name;
    std::function<std::string(const Grid&)> bytes;   // the stream may depend on the size
    Check check;
};

// For streams that are the same at every size. The string is built from a C string and so would
// end at a NUL byte; a stream that needs one must be built by hand.
#define S(x) [](const Grid&) { return std::string(x); }

// Rows and columns count from 0, while the sequences count from 1. Leaving out the last argument
// still checks something: that no wrap is pending.
void expect_cursor(Grid& t, int row, int col, bool pending = false) {
    EXPECT_EQ(t.emu.cur_row, row);
    EXPECT_EQ(t.emu.cur_col, col);
    EXPECT_EQ(t.emu.wrap_pending, pending);
}

// Packs the three parts into one number as DA2 reports it: 1.2.3 would give 10203. A part that
// sscanf does not find stays 0.
std::string version_number() {
    int a = 0, b = 0, c = 0;
    std::sscanf(VELOR_VERSION, "%d.%d.%d", &a, &b, &c);
    return std::to_string(a * 10000 + b * 100 + c);
}

// Expected values that depend on the width or height are computed from the grid's size, never
// written for 80 columns, because each entry runs at all the sizes.
const Case cases[] = {
    // Text, the pending wrap and its edges at the grid's own width.
    {"a full row waits to wrap", [](const Grid& t) { return std::string(t.size.cols, 'a'); },
     [](Grid& t) {
         // The cursor stays on the last column, 79 of 80, and only the pending flag tells this
         // state from a cursor that was moved there.
         EXPECT_EQ(t.text(0), std::string(t.size.cols, 'a'));
         expect_cursor(t, 0, t.last_col(), true);
     }},
    {"the next character wraps and marks the row", [](const Grid& t) { return std::string(t.size.cols, 'a') + "b"; },
     [](Grid& t) {
         EXPECT_EQ(t.text(1), "b");
         // The mark sits on the row that continues, not on the row that the wrap began.
         EXPECT_TRUE(emu_grid_row_wrapped(t.emu.grid, 0));
         EXPECT_FALSE(emu_grid_row_wrapped(t.emu.grid, 1));
         expect_cursor(t, 1, 1);
     }},
    {"CR LF after a full row gives one new row", [](const Grid& t) { return std::string(t.size.cols, 'a') + "\r\nb"; },
     [](Grid& t) {
         // CR drops the pending wrap, so LF goes down one row only. If the wrap were still carried
         // out, "b" would land on row 2 and row 0 would be marked as continued.
         EXPECT_EQ(t.text(1), "b");
         EXPECT_FALSE(emu_grid_row_wrapped(t.emu.grid, 0));
     }},
    {"no autowrap overwrites the last column", [](const Grid& t) { return CSI "?7l" + std::string(t.size.cols + 5, 'x') + "Y"; },
     [](Grid& t) {
         // The first characters fill the row; the five further x's and then Y all land on the last
         // column. With autowrap off the wrap is not left pending either.
         EXPECT_EQ(emu_cell_base(t.emu.grid, t.at(0, t.last_col())), U'Y');
         EXPECT_EQ(t.text(1), "");
         expect_cursor(t, 0, t.last_col());
     }},
    {"the bottom row scrolls the screen", [](const Grid& t) {
         std::string s;
         for (int r = 0; r < t.size.rows + 2; ++r) s += "row" + std::to_string(r) + "\r\n";
         return s;
     },
     [](Grid& t) {
         // With 24 rows, 26 line ends come: 23 bring the cursor to the bottom and 3 scroll. So
         // row0 to row2 are gone, row25 is on the last row but one and the bottom row is blank.
         EXPECT_EQ(t.text(0), "row3");
         EXPECT_EQ(t.text(t.last_row() - 1), "row" + std::to_string(t.size.rows + 1));
         EXPECT_EQ(t.text(t.last_row()), "");
         expect_cursor(t, t.last_row(), 0);
     }},

    // Unicode: decoded, wide characters over two cells, marks joined.
    {"UTF-8 text in several scripts", S("caf\xC3\xA9 \xCE\xB1\xCE\xB2 \xD0\x97\xD0\xB4 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80!"),
     [](Grid& t) {
         EXPECT_EQ(t.text(0), "caf\xC3\xA9 \xCE\xB1\xCE\xB2 \xD0\x97\xD0\xB4 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80!");
         // Columns, not bytes or characters: "café " takes 0 to 4, the Greek 5 to 7, the Cyrillic
         // 8 to 10, so the first wide character covers 11 and 12. The emoji covers 16 and 17, and
         // "!" at 18 leaves the cursor at 19.
         EXPECT_EQ(t.at(0, 11).ch, U'\u4E2D');
         EXPECT_EQ(t.at(0, 11).flags, EMU_CELL_WIDE);
         EXPECT_EQ(t.at(0, 12).flags, EMU_CELL_RIGHT);
         EXPECT_EQ(t.at(0, 16).ch, U'\U0001F600');
         expect_cursor(t, 0, 19);
     }},
    {"a combining mark joins the cell before", S("e\xCC\x81x\xCC\x88\xCC\xA3 \xE4\xB8\xAD\xCC\x81"),
     [](Grid& t) {
         EXPECT_EQ(t.cell_text(0, 0), "e\xCC\x81");
         // Several marks on one cell are kept in the order they came, without being sorted or
         // composed.
         EXPECT_EQ(t.cell_text(0, 1), "x\xCC\x88\xCC\xA3");
         EXPECT_EQ(t.cell_text(0, 3), "\xE4\xB8\xAD\xCC\x81");   // onto the wide character's left half
         expect_cursor(t, 0, 5);
     }},
    {"a mark at the row's start has nothing to join", S("\xCC\x81" "a"), [](Grid& t) {
         // The mark is dropped and takes no column, so "a" is still written at column 0.
         EXPECT_EQ(t.text(0), "a");
         expect_cursor(t, 0, 1);
     }},
    {"a mark after the last column joins it", [](const Grid& t) { return std::string(t.size.cols, 'o') + "\xCC\x88"; },
     [](Grid& t) {
         // While a wrap is pending the cursor is on the cell just written, so the mark belongs to
         // that very cell and not to the one left of it. It must not set off the wrap.
         EXPECT_EQ(t.cell_text(0, t.last_col()), "o\xCC\x88");
         expect_cursor(t, 0, t.last_col(), true);
     }},
    {"a wide character at the last column wraps", [](const Grid& t) {
         return CSI "1;" + std::to_string(t.size.cols) + "H\xE4\xB8\xAD";
     },
     [](Grid& t) {
         // Half a character is never put at the edge: the last column stays blank, the row is
         // marked as continued and both halves go to the next row, leaving the cursor at column 2.
         EXPECT_EQ(t.at(0, t.last_col()).ch, U' ');
         EXPECT_EQ(t.at(1, 0).ch, U'\u4E2D');
         EXPECT_TRUE(emu_grid_row_wrapped(t.emu.grid, 0));
         expect_cursor(t, 1, 2);
     }},
    {"a wide character filling the row waits to wrap", [](const Grid& t) {
         return CSI "1;" + std::to_string(t.size.cols - 1) + "H\xE4\xB8\xAD";
     },
     [](Grid& t) {
         // At 80 columns the character covers 78 and 79, so it just fits, and the cursor rests on
         // its right half with the wrap pending.
         EXPECT_EQ(t.at(0, t.last_col() - 1).ch, U'\u4E2D');
         expect_cursor(t, 0, t.last_col(), true);
     }},
    {"writing over a right half clears the left", S("\xE4\xB8\xAD\xE4\xB8\xAD" CSI "1;2Hx"), [](Grid& t) {
         // The left half that lost its partner becomes an ordinary blank, with its wide flag
         // cleared too; a flag left behind would claim a column that now holds "x".
         EXPECT_EQ(t.text(0), " x\xE4\xB8\xAD");
         EXPECT_EQ(t.at(0, 0).flags, 0);
     }},
    {"writing over a left half clears the right", S("\xE4\xB8\xAD\xE4\xB8\xAD" CSI "1;3Hx"), [](Grid& t) {
         EXPECT_EQ(t.text(0), "\xE4\xB8\xADx");
         EXPECT_EQ(t.at(0, 3).flags, 0);
     }},
    {"erasing half of a wide character erases both", S("a\xE4\xB8\xAD" "b" CSI "1;3H" CSI "1X"), [](Grid& t) {
         // The cursor is on column 2, the right half, and one cell is erased; column 1 goes with
         // it and "b" at column 3 stays where it was.
         EXPECT_EQ(t.text(0), "a  b");
     }},
    {"a malformed sequence is one replacement", S("a\xE4\xB8" "b\xFF" "c"), [](Grid& t) {
         // The two bytes of the unfinished character give one replacement together, and the "b"
         // that cut it short is still shown. 0xFF can begin nothing and gives a replacement of its
         // own.
         EXPECT_EQ(t.text(0), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c");
     }},
    {"a sequence cut by a control", S("a\xE4\xB8\r\n" "b"), [](Grid& t) {
         // The replacement is written before CR acts, so it stands after "a" on the old row and
         // not at the start of a row.
         EXPECT_EQ(t.text(0), "a\xEF\xBF\xBD");
         EXPECT_EQ(t.text(1), "b");
     }},
    {"C1 controls sent as text show nothing", S("a\xC2\x85" "b\xC2\x9B" "c"), [](Grid& t) { EXPECT_EQ(t.text(0), "abc"); }},
    {"wide characters in insert mode push the row", S("abc\r" CSI "4h\xE4\xB8\xAD"), [](Grid& t) {
         EXPECT_EQ(t.text(0), "\xE4\xB8\xAD" "abc");
         expect_cursor(t, 0, 2);
     }},

    // DEC special graphics, the whole set, and the British set.
    {"DEC special graphics", S(ESC "(0_`abcdefghijklmnopqrstuvwxyz{|}~" ESC "(Bq"), [](Grid& t) {
         // The leading blank is the picture of "_", the first character of the set. The "q" at the
         // end comes after the return to ASCII and so stays a letter.
         EXPECT_EQ(t.text(0), " \xE2\x97\x86\xE2\x96\x92\xE2\x90\x89\xE2\x90\x8C\xE2\x90\x8D\xE2\x90\x8A\xC2\xB0\xC2\xB1"
                              "\xE2\x90\xA4\xE2\x90\x8B\xE2\x94\x98\xE2\x94\x90\xE2\x94\x8C\xE2\x94\x94\xE2\x94\xBC"
                              "\xE2\x8E\xBA\xE2\x8E\xBB\xE2\x94\x80\xE2\x8E\xBC\xE2\x8E\xBD\xE2\x94\x9C\xE2\x94\xA4"
                              "\xE2\x94\xB4\xE2\x94\xAC\xE2\x94\x82\xE2\x89\xA4\xE2\x89\xA5\xCF\x80\xE2\x89\xA0\xC2\xA3"
                              "\xC2\xB7q");
     }},
    {"G1 through SO, letters untouched", S(ESC ")0a\x0eqA\x0fq"), [](Grid& t) {
         // The set given to G1 has no effect on the first "a", as G0 is still in use. SO switches
         // to G1, where "q" is a line but "A" lies outside the replaced range; SI goes back to G0.
         EXPECT_EQ(t.text(0), "a\xE2\x94\x80" "Aq");
     }},
    {"the British set", S(ESC "(A#" ESC "(B#"), [](Grid& t) { EXPECT_EQ(t.text(0), "\xC2\xA3#"); }},

    // SGR: colours kept as given, every rendition on and off.
    {"16 colours and the bright ones", S(CSI "31;42mA" CSI "91;102mB" CSI "97;107mC" CSI "39;49mD"), [](Grid& t) {
         // Codes 30 to 37 and 40 to 47 give indexes 0 to 7, and 90 to 97 and 100 to 107 give 8 to
         // 15: 91 is index 9, 102 is index 10.
         EXPECT_EQ(t.at(0, 0).fg, emu_color_index(1));
         EXPECT_EQ(t.at(0, 0).bg, emu_color_index(2));
         EXPECT_EQ(t.at(0, 1).fg, emu_color_index(9));
         EXPECT_EQ(t.at(0, 1).bg, emu_color_index(10));
         EXPECT_EQ(t.at(0, 2).fg, emu_color_index(15));
         EXPECT_EQ(t.at(0, 2).bg, emu_color_index(15));
         EXPECT_EQ(t.at(0, 3).fg, EMU_COLOR_DEFAULT);
         EXPECT_EQ(t.at(0, 3).bg, EMU_COLOR_DEFAULT);
     }},
    {"256 colours and RGB, semicolons and colons",
     S(CSI "38;5;196;48;5;21mA" CSI "38;2;1;2;3;48;2;250;251;252mB" CSI "38:2::10:20:30mC" CSI "38:2:40:50:60mD"
           CSI "48:5:232mE"),
     [](Grid& t) {
         EXPECT_EQ(t.at(0, 0).fg, emu_color_index(196));
         EXPECT_EQ(t.at(0, 0).bg, emu_color_index(21));
         EXPECT_EQ(t.at(0, 1).fg, emu_color_rgb(1, 2, 3));
         EXPECT_EQ(t.at(0, 1).bg, emu_color_rgb(250, 251, 252));
         // The colon form is taken with and without the colour space field: "38:2::10:20:30"
         // leaves it empty, "38:2:40:50:60" has none, and both must find red in the right place.
         EXPECT_EQ(t.at(0, 2).fg, emu_color_rgb(10, 20, 30));
         EXPECT_EQ(t.at(0, 3).fg, emu_color_rgb(40, 50, 60));
         EXPECT_EQ(t.at(0, 4).bg, emu_color_index(232));
     }},
    {"a colour out of range changes nothing", S(CSI "31m" CSI "38;5;300mA" CSI "38;2;1;999;3mB"), [](Grid& t) {
         // The red set first shows through both times. For RGB a single bad part, here green at
         // 999, refuses the whole colour; the good parts are not taken alone.
         EXPECT_EQ(t.at(0, 0).fg, emu_color_index(1));
         EXPECT_EQ(t.at(0, 1).fg, emu_color_index(1));
     }},
    {"every rendition on", S(CSI "1mA" CSI "0;2mB" CSI "0;3mC" CSI "0;4mD" CSI "0;5mE" CSI "0;7mF" CSI "0;8mG" CSI "0;9mH"
                               CSI "0;21mI" CSI "0;4:3mJ" CSI "0;53mK"),
     [](Grid& t) {
         // Each sequence after the first begins with 0, so every cell must hold exactly one
         // rendition. The underline styles are values in the same attribute word.
         const uint16_t want[] = {EMU_ATTR_BOLD,    EMU_ATTR_DIM,      EMU_ATTR_ITALIC,     EMU_UNDERLINE_SINGLE,
                                  EMU_ATTR_BLINK,   EMU_ATTR_REVERSE,  EMU_ATTR_INVISIBLE,  EMU_ATTR_STRIKE,
                                  EMU_UNDERLINE_DOUBLE, EMU_UNDERLINE_CURLY, EMU_ATTR_OVERLINE};
         for (int c = 0; c < 11; ++c) EXPECT_EQ(t.at(0, c).attr, want[c]) << "column " << c;
     }},
    {"every rendition off", S(CSI "1;2;3;4;5;7;8;9;53mA" CSI "22mB" CSI "23mC" CSI "24mD" CSI "25mE" CSI "27mF" CSI "28mG"
                                CSI "29mH" CSI "55mI"),
     [](Grid& t) {
         uint16_t a = EMU_ATTR_BOLD | EMU_ATTR_DIM | EMU_ATTR_ITALIC | EMU_UNDERLINE_SINGLE | EMU_ATTR_BLINK |
                      EMU_ATTR_REVERSE | EMU_ATTR_INVISIBLE | EMU_ATTR_STRIKE | EMU_ATTR_OVERLINE;
         EXPECT_EQ(t.at(0, 0).attr, a);
         // Nine renditions need only eight codes, as 22 ends both bold and dim. Each letter lacks
         // one entry more than the letter before: column 1 has lost bold and dim, column 2 italic
         // as well.
         const uint16_t off[] = {EMU_ATTR_BOLD | EMU_ATTR_DIM, EMU_ATTR_ITALIC, EMU_UNDERLINE_SINGLE, EMU_ATTR_BLINK,
                                 EMU_ATTR_REVERSE, EMU_ATTR_INVISIBLE, EMU_ATTR_STRIKE, EMU_ATTR_OVERLINE};
         for (int c = 1; c <= 8; ++c) {
             a = static_cast<uint16_t>(a & ~off[c - 1]);
             EXPECT_EQ(t.at(0, c).attr, a) << "column " << c;
         }
         // Shows that the list above covers everything the first cell was given; a rendition added
         // there without its code here would be left over.
         EXPECT_EQ(a, 0);
     }},
    {"bold and reverse together", S(CSI "1;7mX"), [](Grid& t) {
         EXPECT_EQ(t.at(0, 0).attr, EMU_ATTR_BOLD | EMU_ATTR_REVERSE);
     }},
    {"erases keep the pen's background only", S(CSI "1;4;44mab" CSI "1G" CSI "K"), [](Grid& t) {
         // The pen is bold and underlined on blue when the row is erased. Only the blue may reach
         // the blank cells, or the blanks would show an underline.
         EXPECT_EQ(t.at(0, 0).bg, emu_color_index(4));
         EXPECT_EQ(t.at(0, 0).attr, 0);
         EXPECT_EQ(t.at(0, 0).ch, U' ');
     }},

    // Scroll regions.
    {"a region scrolls alone", [](const Grid& t) {
         // Every row first gets its own number, so any row that moves can be recognised. The line
         // feed on row 5, the region's bottom, drops "3", moves "4" and "5" up and makes room for
         // "x"; rows 2 and 6 border the region and stay.
         std::string s;
         for (int r = 1; r <= t.size.rows; ++r) s += CSI + std::to_string(r) + ";1H" + std::to_string(r);
         return s + CSI "3;5r" CSI "5;1H\nx";
     },
     [](Grid& t) {
         EXPECT_EQ(t.text(1), "2");
         EXPECT_EQ(t.text(2), "4");
         EXPECT_EQ(t.text(3), "5");
         EXPECT_EQ(t.text(4), "x");
         EXPECT_EQ(t.text(5), "6");
         EXPECT_EQ(t.text(t.last_row()), std::to_string(t.size.rows));
     }},
    {"a region's bottom defaults to the screen's", S(CSI "2r" CSI "99;1Hz"), [](Grid& t) {
         EXPECT_EQ(t.emu.scroll_top, 1);
         EXPECT_EQ(t.emu.scroll_bottom, t.last_row());
         EXPECT_EQ(t.text(t.last_row()), "z");
     }},
    {"IL and DL within the region", S("1\r\n2\r\n3\r\n4" CSI "1;3r" CSI "2;1H" CSI "L" CSI "4;1H" CSI "M"), [](Grid& t) {
         // IL at row 2 moves "2" to row 3 and pushes "3" out of the region, leaving 1, blank, 2,
         // 4. DL is then sent from row 4, below the region, and must do nothing.
         EXPECT_EQ(t.text(0) + t.text(1) + t.text(2) + t.text(3), "124");
     }},
    {"RI at the region's top", S("a\r\nb" CSI "2;3r" CSI "2;1H" ESC "M" "c"), [](Grid& t) {
         // At the region's top RI cannot go up, so it moves the region's rows down: "b" goes from
         // row 1 to row 2, and row 0 above the region is not touched.
         EXPECT_EQ(t.text(0), "a");
         EXPECT_EQ(t.text(1), "c");
         EXPECT_EQ(t.text(2), "b");
     }},

    // The alternate screen and the saved cursor.
    {"?1049 keeps the main screen and its cursor", S("shell" CSI "?1049h" "vim" CSI "5;5Hx" CSI "?1049l"), [](Grid& t) {
         // The cursor comes back to column 5, just after "shell", and not to where the alternate
         // screen left it.
         EXPECT_EQ(t.text(0), "shell");
         EXPECT_FALSE(t.emu.alternate);
         expect_cursor(t, 0, 5);
     }},
    {"?1049 clears the alternate screen each time", S(CSI "?1049hold" CSI "?1049l" CSI "?1049h"), [](Grid& t) {
         EXPECT_EQ(t.text(0), "");
         EXPECT_TRUE(t.emu.alternate);
     }},
    {"?1049l restores the saved cursor without a set", S(CSI "3;4H" ESC "7" CSI "10;10H" CSI "?1049lx"), [](Grid& t) {
         // Nothing was switched on before, yet the reset still goes to the position that ESC 7
         // saved: 3;4 is row 2, column 3 counted from 0.
         EXPECT_EQ(emu_cell_base(t.emu.grid, t.at(2, 3)), U'x');
     }},
    {"?1047 clears on leaving", S(CSI "?1047hA" CSI "?1047l" CSI "?47h"), [](Grid& t) { EXPECT_EQ(t.text(0), ""); }},
    {"?47 keeps its screen", S(CSI "?47hA" CSI "?47l" CSI "?47h"), [](Grid& t) { EXPECT_EQ(t.text(0), "A"); }},
    {"each screen has its own DECSC", S(CSI "2;2H" ESC "7" CSI "?47h" CSI "5;5H" ESC "7" CSI "?47l" ESC "8"), [](Grid& t) {
         // The save at 5;5 was made on the alternate screen, so restoring on the main screen must
         // give 2;2, which is row 1, column 1.
         expect_cursor(t, 1, 1);
     }},

    // Editing.
    {"ECH REP ICH DCH", S("abcdef" CSI "1G" CSI "2X" CSI "4G" CSI "2@" CSI "7G" CSI "P" "z" CSI "2b"), [](Grid& t) {
         // Step by step: ECH gives "  cdef", ICH at column 4 gives "  c  def", DCH at column 7
         // takes the "e" out, "z" overwrites the "f", and REP adds two more z's.
         EXPECT_EQ(t.text(0), "  c  dzzz");
     }},
    {"REP repeats a wide character and a translated one", S("\xE4\xB8\xAD" CSI "2b" ESC "(0q" ESC "(B" CSI "b"), [](Grid& t) {
         // REP repeats the character as it was drawn. The ASCII set is back in use when the last
         // REP comes, yet it must give a second line piece and not a "q"; with no count it repeats
         // once.
         EXPECT_EQ(t.text(0), "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD\xE2\x94\x80\xE2\x94\x80");
     }},
    {"REP wraps like text", [](const Grid& t) { return CSI "1;" + std::to_string(t.size.cols - 1) + "Hx" CSI "3b"; },
     [](Grid& t) {
         // At 80 columns "x" is at column 78; the first repeat fills 79, the other two wrap to the
         // next row.
         EXPECT_EQ(t.text(1), "xx");
         expect_cursor(t, 1, 2);
     }},
    {"tabs every 8 columns to the last", [](const Grid& t) { return std::string(t.size.cols / 8 + 2, '\t') + "x"; },
     [](Grid& t) { EXPECT_EQ(emu_cell_base(t.emu.grid, t.at(0, t.last_col())), U'x'); }},
    {"ED 0 1 2", S("abc\r\ndef\r\nghi" CSI "2;2H" CSI "1J" CSI "3;1H" CSI "0J"), [](Grid& t) {
         // ED 1 takes the cursor's own cell too: from 2;2 it clears row 0 and the "de" of row 1.
         // ED 0 from 3;1 then clears row 2.
         EXPECT_EQ(t.text(0), "");
         EXPECT_EQ(t.text(1), "  f");
         EXPECT_EQ(t.text(2), "");
     }},
    {"DECALN fills the screen", S(ESC "#8"), [](Grid& t) {
         EXPECT_EQ(t.text(t.last_row()), std::string(t.size.cols, 'E'));
         expect_cursor(t, 0, 0);
     }},

    // Reports.
    {"DSR, DA and the text area's size", S(CSI "5n" CSI "3;7H" CSI "6n" CSI "c" CSI ">c" CSI "18t" CSI "19t"),
     [](Grid& t) {
         // The screen's size (19t) is reported as the same as the text area's (18t); only the
         // leading 9 or 8 differs.
         const std::string size = std::to_string(t.size.rows) + ";" + std::to_string(t.size.cols) + "t";
         EXPECT_EQ(t.script.output, CSI "0n" CSI "3;7R" CSI "?1;2c" CSI ">0;" + version_number() + ";0c" CSI "8;" + size +
                                        CSI "9;" + size);
     }},
    {"XTVERSION", S(CSI ">q" CSI ">1q"), [](Grid& t) {
         // One reply for two requests: a parameter other than 0 gets no answer.
         EXPECT_EQ(t.script.output, std::string(ESC "P>|velor ") + VELOR_VERSION + ESC "\\");
     }},
    {"DECRQM for the modes kept", S(CSI "?2004h" CSI "?2004$p" CSI "?25$p" CSI "?1049$p" CSI "?3$p" CSI "?9999$p" CSI "4$p"
                                        CSI "4h" CSI "4$p" CSI "20$p" CSI "99$p"),
     [](Grid& t) {
         // The answers are 1 for set, 2 for reset, 4 for permanently reset and 0 for not known.
         // Mode 4 without "?" is insert mode, asked before and after it is set.
         EXPECT_EQ(t.script.output, CSI "?2004;1$y" CSI "?25;1$y" CSI "?1049;2$y" CSI "?3;4$y" CSI "?9999;0$y" CSI "4;2$y"
                                        CSI "4;1$y" CSI "20;2$y" CSI "99;0$y");
     }},
    {"modes", S(CSI "?1000h" CSI "?1006h" CSI "?2004h" CSI "?1h" ESC "=" CSI "?1004h" CSI "?25l" CSI "5 q"), [](Grid& t) {
         EXPECT_EQ(t.emu.mouse_mode, EMU_MOUSE_NORMAL);
         EXPECT_EQ(t.emu.mouse_encoding, EMU_MOUSE_SGR);
         EXPECT_TRUE(t.emu.bracketed_paste);
         EXPECT_EQ(t.emu.cursor_keys_app, 1);
         EXPECT_TRUE(t.emu.keypad_app);
         EXPECT_TRUE(t.emu.focus_events);
         const EmuCursor c = emu_cursor(t.emu);
         EXPECT_FALSE(c.visible);
         EXPECT_EQ(c.shape, 5);
     }},
    {"RIS", S(CSI "31m" CSI "?1049h" "a" CSI "5;6r" CSI "?2004h" ESC "c" "b"), [](Grid& t) {
         // The reset is sent from the alternate screen with a region and a red pen in force. "b"
         // at the top left of the main screen shows that screen, cursor and pen all went back.
         EXPECT_EQ(t.text(0), "b");
         EXPECT_EQ(t.at(0, 0).fg, EMU_COLOR_DEFAULT);
         EXPECT_EQ(t.emu.scroll_bottom, t.last_row());
         EXPECT_FALSE(t.emu.alternate);
         EXPECT_FALSE(t.emu.bracketed_paste);
     }},

    // Strings stay bounded and show nothing.
    {"strings of every kind", S(ESC "]2;the title\a" ESC "P1$qm" ESC "\\" ESC "_apc\a" ESC "^pm" ESC "\\" ESC "Xsos" ESC "\\ok"),
     [](Grid& t) {
         // Both endings, BEL and ESC \, are used. Should one string fail to end where it must, it
         // would swallow the next or spill text before "ok".
         EXPECT_EQ(t.text(0), "ok");
         EXPECT_EQ(t.emu.title, "the title");
     }},

    // ESC [ v and ESC [ w met by chance (a binary file shown) hide nothing:
    // a control or too long a text gives back what was held, and the
    // control acts.
    {"a stray command start ends at a line end", S("A" CSI "vhello\r\nworld"),
     [](Grid& t) {
         // The start sequence itself is not shown, only the text held after it. That text has to
         // be written before CR LF acts, or "hello" would land on the second row.
         EXPECT_EQ(t.text(0), "Ahello");
         EXPECT_EQ(t.text(1), "world");
         expect_cursor(t, 1, 5);
     }},
    {"a stray status start ends at an escape, which acts", S(CSI "wabc" CSI "1mB"),
     [](Grid& t) {
         // The held text is written with the pen as it was before the escape, so "abc" is plain
         // and only "B" is bold.
         EXPECT_EQ(t.text(0), "abcB");
         EXPECT_FALSE(t.at(0, 2).attr & EMU_ATTR_BOLD);
         EXPECT_TRUE(t.at(0, 3).attr & EMU_ATTR_BOLD);
     }},
    {"a stray command start with no end shows all it held",
     [](const Grid&) { return std::string(CSI "v") + std::string(1100, 'x') + "\r\nend"; },
     [](Grid& t) {
         // Counted over the whole screen because the wrap depends on the width: at 80 columns 1100
         // characters take 14 rows, which fits in 24, so none is lost by scrolling.
         size_t xs = 0;
         for (int r = 0; r < t.size.rows; ++r) {
             const std::string row = t.text(r);
             for (char ch : row) xs += ch == 'x';
         }
         EXPECT_EQ(xs, 1100u);
         EXPECT_EQ(t.text(t.emu.cur_row), "end");
     }},
};

// What the line shows and answers, to compare runs.
struct Shot {
    // The pending flag is compared as well, since the same picture and cursor position can go with
    // either value, and the next character would then land differently.
    std::string screen;
    int row = 0, col = 0;
    bool pending = false;
    std::string replies;
    bool operator==(const Shot&) const = default;
};

Shot shot(Grid& t) { return {t.screen_image(), t.emu.cur_row, t.emu.cur_col, t.emu.wrap_pending, t.script.output}; }

// The whole feed sets the standard for each case and size, and each split must end in an equal
// shot. This catches a decoder or parser that loses its state between two reads.
TEST_F(Grid, StreamsGiveTheirCellsAtEverySizeWhateverTheSplit) {
    // The host area of the PC screen (the status row is velterm's, written by the title hook).
    auto pc_host_area = [] { return std::string(reinterpret_cast<const char*>(con_cell(0, 0)), 2 * 80 * 24); };
    // Taken once, before the first start(), so all later restarts and feeds are held to the same
    // picture.
    const std::string pc_before = pc_host_area();
    for (const Size sz : sizes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(sz.rows) + " x " + std::to_string(sz.cols));
            start(sz);
            if (HasFatalFailure()) return;
            const std::string bytes = c.bytes(*this);
            feed(bytes);
            c.check(*this);
            const Shot whole = shot(*this);
            // The PC screen is the console's: an xterm line never writes it.
            EXPECT_TRUE(pc_host_area() == pc_before);
            // Neither piece is ever empty. Each cut needs its own start(), as the screen, modes
            // and replies of the previous run would add to this one.
            for (size_t cut = 1; cut < bytes.size(); ++cut) {
                start(sz);
                feed_more(bytes.substr(0, cut));
                feed(bytes.substr(cut));
                ASSERT_TRUE(shot(*this) == whole) << "cut after byte " << cut;
            }
            start(sz);
            for (char b : bytes) feed_more(std::string(1, b));
            // No closing feed() follows the single bytes here, so the end of the stream is given
            // by this call before the shot is taken.
            emu_abandon(emu);
            ASSERT_TRUE(shot(*this) == whole) << "a byte at a time";
        }
    }
}

// This system's own requests, well formed, still reach their hooks and show
// nothing.
TEST_F(Grid, OwnRequestsReachTheirHooks) {
    // Static, because the hook lambdas capture nothing and can still reach it; cleared because it
    // outlives one run of the test.
    static std::vector<std::string> got;
    got.clear();
    start({24, 80});
    const EmuHooks saved = emu_hooks;
    emu_hooks.command = [](EmuLine&, std::string_view text, bool too_long, int wait_s) {
        got.push_back("command:" + std::string(text) + (too_long ? "!" : "") + "@" + std::to_string(wait_s));
    };
    emu_hooks.status = [](EmuLine&, std::string_view text) { got.push_back("status:" + std::string(text)); };
    // The first "v" ends the sequence and the command text starts after it. The NUL that closes
    // each request is added as a char, since a C string cannot carry it.
    feed(std::string(CSI "vvelrecv -d -w64 .") + '\0' + CSI "w" + std::string(100, 's') + '\0' + "ok");
    // The hooks are global, so they are put back before the first ASSERT, which might leave the
    // test.
    emu_hooks = saved;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "command:velrecv -d -w64 .@0");
    // A status that is too long is cut to its bound and still delivered, whereas an APC command
    // past its bound is refused.
    EXPECT_EQ(got[1], "status:" + std::string(EMU_STATUS_KEEP, 's'));
    EXPECT_EQ(text(0), "ok");
}

// The requests as APC strings: only a well-formed one, printable and within
// its bound, reaches a hook; none shows anything, and what follows the
// string is shown as it comes.
TEST_F(Grid, ApcRequestsWithinTheirBound) {
    static std::vector<std::string> got;
    const std::string st = "\x1b\\";
    // An accepted command is recorded as its text, "@" and its wait. Only the semicolons up to the
    // wait separate fields: "2;a;b c" is wait 2 with the text "a;b c". An empty text is accepted,
    // but the semicolon before it must be there.
    struct Case {
        std::string bytes;
        std::string hook;   // "" for none
    } cases[] = {
        {"\x1b_velor;command;60;velrecv -d -w64 ." + st, "command:velrecv -d -w64 .@60"},
        {"\x1b_velor;command;0;" + st, "command:@0"},
        {"\x1b_velor;command;2;a;b c\x07", "command:a;b c@2"},
        {"\x1b_velor;status;" + std::string(100, 's') + st, "status:" + std::string(EMU_STATUS_KEEP, 's')},
        {"\x1b_velor;command;60;rm\x01x" + st, ""},                        // a control inside
        {"\x1b_velor;command;60;" + std::string(EMU_REQUEST_KEEP, 'x') + st, ""},   // past the bound
        {"\x1b_velor;command;;x" + st, ""},                                // no wait
        {"\x1b_velor;command;3601;x" + st, ""},                            // wait out of range
        {"\x1b_velor;command;60" + st, ""},                                // no text
        {"\x1b_velor;run;60;x" + st, ""},                                  // unknown request
        {"\x1b_Gf=100;AAAA" + st, ""},                                     // someone else's APC
        {"\x1b_velor;command;60;x\x18", ""},                               // cancelled
    };
    for (const Case& c : cases) {
        // Cut short because one of the streams carries EMU_REQUEST_KEEP characters.
        SCOPED_TRACE(c.bytes.substr(0, 40));
        got.clear();
        start({24, 80});
        const EmuHooks saved = emu_hooks;
        emu_hooks.command = [](EmuLine&, std::string_view text, bool too_long, int wait_s) {
            got.push_back("command:" + std::string(text) + (too_long ? "!" : "") + "@" + std::to_string(wait_s));
        };
        emu_hooks.status = [](EmuLine&, std::string_view text) { got.push_back("status:" + std::string(text)); };
        feed(c.bytes + "ok");
        emu_hooks = saved;
        // The message is evaluated only when the expectation fails, so got[0] is never read from
        // an empty list.
        if (c.hook.empty()) EXPECT_TRUE(got.empty()) << got[0];
        else EXPECT_EQ(got, std::vector<std::string>{c.hook});
        EXPECT_EQ(text(0), "ok");
    }
}

// Each sequence of the dialect is found by its name.
TEST(XtermTable, SequencesAreFoundByTheirNames) {
    // Zero stands for no prefix or no intermediate. All three bytes make the key: "p" is DECRQM
    // after "$" but DECSTR after "!", and "q" is XTVERSION or DECSCUSR.
    struct Named {
        uint8_t prefix, inter, final_byte;
        const char* name;
    } named[] = {
        {0, 0, 'H', "CUP"},      {0, 0, 'r', "DECSTBM"}, {0, 0, 'J', "ED"},         {0, 0, 'K', "EL"},
        {0, 0, 'm', "SGR"},      {'?', 0, 'h', "DECSET"}, {'?', 0, 'l', "DECRST"},  {0, 0, 'b', "REP"},
        {0, '$', 'p', "DECRQM"}, {'?', '$', 'p', "DECRQM"}, {'>', 0, 'q', "XTVERSION"}, {0, ' ', 'q', "DECSCUSR"},
        {0, 0, 't', "XTWINOPS"}, {0, 0, 'c', "DA1"},      {'>', 0, 'c', "DA2"},     {0, '!', 'p', "DECSTR"},
    };
    for (const Named& n : named) {
        EmuSeq s;
        s.prefix = n.prefix;
        s.final_byte = n.final_byte;
        s.inter_count = n.inter ? 1 : 0;
        s.inter[0] = n.inter;
        const char* got = emu_xterm_csi_name(s);
        ASSERT_NE(got, nullptr) << n.name;
        EXPECT_STREQ(got, n.name);
    }
    EmuSeq unknown;
    unknown.final_byte = 'y';
    EXPECT_EQ(emu_xterm_csi_name(unknown), nullptr);
    // A known final byte is not enough: with the "?" prefix "H" is no longer CUP and has no name.
    unknown.final_byte = 'H';
    unknown.prefix = '?';
    EXPECT_EQ(emu_xterm_csi_name(unknown), nullptr);
}

// Rows leaving the main screen's top go to the hook with their cells; a
// region, the alternate screen and DL hand over nothing.
struct Kept {
    // The two lists run in step, one entry for each row handed over; the colour is that of the
    // row's first cell.
    std::vector<std::string> rows;
    std::vector<EmuColor> fg;
};
Kept kept;
// The rows to keep are the top n of the grid, read from it during the call, so the hook has to run
// before the scroll or resize moves them.
void keep(EmuLine&, const EmuGrid& g, int n) {
    for (int r = 0; r < n; ++r) {
        kept.rows.push_back(emu_grid_row_utf8(g, r));
        kept.fg.push_back(emu_grid_cell(g, r, 0).fg);
    }
}

TEST_F(Grid, RowsScrolledOffTheTopGoToTheHook) {
    for (const Size sz : sizes) {
        start(sz);
        const EmuHooks saved = emu_hooks;
        emu_hooks.grid_scrolled_off = keep;
        kept = {};
        std::string s = CSI "31m\xC3\xA9t\xC3\xA9" CSI "m\r\n";
        for (int r = 1; r < sz.rows + 2; ++r) s += "r" + std::to_string(r) + "\r\n";
        feed(s);
        // There are rows + 2 lines; at 24 rows the cursor needs 23 line feeds to reach the bottom,
        // so the last 3 of the 26 scroll and hand over the coloured line, r1 and r2.
        ASSERT_EQ(kept.rows.size(), 3u) << sz.rows;
        EXPECT_EQ(kept.rows[0], "\xC3\xA9t\xC3\xA9");
        EXPECT_EQ(kept.fg[0], emu_color_index(1));
        EXPECT_EQ(kept.rows[2], "r2");
        // SU scrolls the whole screen too.
        feed(CSI "2S");
        EXPECT_EQ(kept.rows.size(), 5u);
        // Not from a region, the alternate screen or DL.
        feed(CSI "2;5r" CSI "5;1H\n\n" CSI "r" CSI "1;1H" CSI "3M" CSI "?1049h" CSI "99;1H\n\n\n" CSI "?1049l");
        EXPECT_EQ(kept.rows.size(), 5u);
        emu_hooks = saved;
    }
}

// A resize keeps the content; rows above the cursor that no longer fit go
// to the hook first, so the cursor's row stays shown.
TEST_F(Grid, ResizeKeepsContentAndHandsOverWhatLeaves) {
    start({24, 80});
    const EmuHooks saved = emu_hooks;
    emu_hooks.grid_scrolled_off = keep;
    kept = {};
    std::string s;
    for (int r = 0; r < 20; ++r) s += "line" + std::to_string(r) + "\r\n";
    feed(s + "\xE4\xB8\xAD" "end");
    emu_resize(emu, 10, 132);
    // The cursor is on row 20 and must end on row 9, the new last row, so 20 - 9 = 11 rows leave:
    // line0 to line10.
    ASSERT_EQ(kept.rows.size(), 11u);
    EXPECT_EQ(kept.rows.front(), "line0");
    EXPECT_EQ(text(0), "line11");
    EXPECT_EQ(text(9), "\xE4\xB8\xAD" "end");
    expect_cursor(*this, 9, 5);
    feed("!");
    EXPECT_EQ(text(9), "\xE4\xB8\xAD" "end!");
    // Narrower: a wide character cut by the new edge goes whole.
    emu_resize(emu, 10, 3);
    // A row is cut at the new edge and not wrapped. Three columns hold the wide character and "e",
    // two hold the character alone, and in one column its left half may not stay by itself.
    EXPECT_EQ(text(9), "\xE4\xB8\xAD" "e");
    emu_resize(emu, 10, 2);
    EXPECT_EQ(text(9), "\xE4\xB8\xAD");
    emu_resize(emu, 10, 1);
    EXPECT_EQ(text(9), "");
    // Back to a wide screen at the bottom of a region: the region is the
    // whole screen again and a line feed at the bottom scrolls it.
    emu_resize(emu, 60, 200);
    EXPECT_EQ(emu.scroll_bottom, 59);
    feed(CSI "60;1Hlast\n");
    EXPECT_EQ(text(58), "last");
    // The alternate screen is resized with the main one.
    feed(CSI "?1049h" CSI "Hon alt");
    emu_resize(emu, 30, 100);
    EXPECT_EQ(emu.alt_grid.rows, 30);
    EXPECT_EQ(emu.alt_grid.cols, 100);
    EXPECT_EQ(text(0), "on alt");
    feed(CSI "?1049l");
    // Read from the main grid after leaving the alternate screen: it was resized while hidden, by
    // the same rule. Its cursor went from row 59 to row 29, so "last" moved from 58 to 28; column
    // 4 is kept because a line feed does not change it.
    EXPECT_EQ(emu_grid_row_utf8(emu.grid, 28), "last");
    expect_cursor(*this, 29, 4);
    emu_hooks = saved;
}

// Erases write only the cells written since a row was last blank: under
// text, colours, wide and combining characters, erases of every kind,
// scrolls, regions, inserted and deleted cells and rows, every size's grid
// ends as it does when no row's blank end is known (each row's extent
// forgotten after every byte).
TEST_F(Grid, ErasesLeaveTheGridAsFullErasesDo) {
    // The fixed seed brings a failing round back on the next run.
    std::mt19937 rng(20270101);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // The pieces are mixed without regard to sense, so erases meet half-overwritten wide
    // characters, coloured blanks and regions. The region 3;20 fits on the smallest screen.
    const char* pieces[] = {CSI "2J", CSI "J", CSI "1J", CSI "K", CSI "1K", CSI "2K", CSI "5X", CSI "3P", CSI "4@",
                            CSI "2L", CSI "2M", CSI "S", CSI "T", "\x1b" "D", "\x1b" "M", "\r\n", "\n", "\t",
                            CSI "41m", CSI "0m", CSI "7m", "\xe4\xb8\xad", "e\xcc\x81", CSI "3;20r", CSI "r", CSI "H"};
    for (const Size sz : sizes) {
        for (int round = 0; round < 4; ++round) {
            std::string stream;
            while (stream.size() < 20000) {
                const int k = pick(40);
                // Of the 40 values, 0 to 25 choose a piece, 26 to 33 move the cursor anywhere on
                // the screen and 34 to 39 write a run of one letter, up to 20 columns longer than
                // the row so that some runs wrap.
                if (k < static_cast<int>(std::size(pieces))) stream += pieces[k];
                else if (k < 34) stream += CSI + std::to_string(1 + pick(sz.rows)) + ";" + std::to_string(1 + pick(sz.cols)) + "H";
                else stream += std::string(1 + pick(sz.cols + 20), static_cast<char>('a' + pick(26)));
            }
            ASSERT_NO_FATAL_FAILURE(start(sz));
            for (char c : stream) {
                feed_more(std::string(1, c));
                // Has to follow every byte: an erase right after a byte that was not followed by
                // this call could already rely on a known extent, and the reference would be no
                // independent one.
                emu_grid_touch_all(emu_active_grid(emu));
            }
            const std::string want = screen_image();
            TearDown();
            ASSERT_NO_FATAL_FAILURE(start(sz));
            // Blocks of 700 bytes let many erases run between calls and cut the stream wherever
            // they end, even inside a sequence or a character.
            for (size_t at = 0; at < stream.size(); at += 700) feed_more(stream.substr(at, 700));
            EXPECT_EQ(screen_image(), want) << sz.rows << " x " << sz.cols << " round " << round;
            TearDown();
        }
    }
    // Each round ends with TearDown, and the test framework calls it once more after the body, so
    // the fixture is set up again for that call.
    SetUp();
}

}  // namespace
