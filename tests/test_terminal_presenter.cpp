// The presenter's frames without a terminal: what goes out for a screen
// memory change, rendered for real terminfo entries.
#include <gtest/gtest.h>

#include <string>

#include "term_internal.h"

namespace {

// Screen memory together with the presenter's record of what the terminal shows. st lives on
// between render() calls, so each call returns only what changed since the one before. Most tests
// therefore render once to get the full first frame out of the way, then change cells and look at
// the second result.
struct Frame {
    TermCaps caps;
    PresenterState st;
    ScreenMemory mem{};

    explicit Frame(const char* term, bool utf8 = true, bool mono = false) {
        // The description must be set up before the capabilities are read from it. Each Frame
        // keeps its own caps, so frames for different terminals can be used side by side. EXPECT
        // is used because a constructor cannot contain gtest's ASSERT macros; a missing entry is
        // recorded and the test runs on.
        EXPECT_TRUE(con_ti_setup(term, -1)) << term;
        con_caps_from_terminfo(caps, utf8, mono);
        // A cell is two bytes, character then attribute, hence the step of 2. The screen starts as
        // blanks in attribute 07.
        for (int i = 0; i < CON_CELLS_BYTES; i += 2) {
            mem.cells[i] = ' ';
            mem.cells[i + 1] = 0x07;
        }
        // Shape 1 is the underline cursor; 0 hides it and 2 is a block.
        mem.hw_shape = 1;
    }
    // Rows and columns count from 0 and are not checked, so they must lie within the screen. Row
    // 10, column 40 is cell 840 and starts at byte 1680.
    void put(int row, int col, uint8_t ch, uint8_t attr) {
        mem.cells[(row * CON_COLS + col) * 2] = ch;
        mem.cells[(row * CON_COLS + col) * 2 + 1] = attr;
    }
    std::string render() {
        std::string out;
        con_render_frame(caps, st, mem, out);
        return out;
    }
};

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(TerminalPresenter, SendsOnlyTheDifference) {
    Frame f("xterm-256color");
    std::string first = f.render();
    EXPECT_TRUE(has(first, "\x1b[H\x1b[2J")) << "a first frame clears";
    // The screen has 25 x 80 = 2000 cells of at least one byte each, so a full frame with its
    // control sequences is longer than that.
    EXPECT_GT(first.size(), 2000u);
    EXPECT_EQ(f.render(), "") << "nothing changed, nothing sent";

    f.put(10, 40, 'A', 0x07);
    std::string one = f.render();
    // Terminal addresses count from 1, so row 10, column 40 goes out as 11;41.
    EXPECT_TRUE(has(one, "\x1b[11;41HA")) << one;
    EXPECT_LT(one.size(), 24u) << one;

    // A neighbour a few cells on is reached by rewriting, not by addressing.
    f.put(10, 41, 'B', 0x07);
    f.put(10, 44, 'C', 0x07);
    std::string near = f.render();
    // Columns 42 and 43 did not change, yet their two blanks are sent again: that is shorter than
    // the eight bytes of an address such as ESC [11;45H.
    EXPECT_TRUE(has(near, "B  C")) << near;
}

TEST(TerminalPresenter, ScrolledRowsAreMovedByTheTerminal) {
    Frame f("xterm-256color");
    // Each row is shifted by 7 letters against the one above. As 7 and 26 have no common factor,
    // no two of the 25 rows are alike, and a moved row can be matched to one origin only.
    for (int row = 0; row < CON_ROWS; ++row)
        for (int col = 0; col < CON_COLS; ++col) f.put(row, col, static_cast<uint8_t>('a' + (row * 7 + col * 3) % 26), 0x07);
    f.render();
    // Rows 0-23 move up one line (the status row stays); a new row 23.
    for (int i = 0; i < 23 * CON_COLS * 2; ++i) f.mem.cells[i] = f.mem.cells[i + CON_COLS * 2];
    for (int col = 0; col < CON_COLS; ++col) f.put(23, col, 'N', 0x07);
    std::string up = f.render();
    EXPECT_TRUE(has(up, "\x1b[1;24r")) << "a scroll region over the changed rows";
    EXPECT_TRUE(has(up, std::string(80, 'N')));
    // The new row takes 80 bytes, which leaves under 120 for control sequences. Redrawing the 24
    // moved rows would take about 1900.
    EXPECT_LT(up.size(), 200u);
    EXPECT_EQ(f.render(), "") << "the copy of the terminal moved with it";

    // And back down two lines within rows 5-15.
    for (int row = 15; row >= 7; --row)
        for (int i = 0; i < CON_COLS * 2; ++i)
            f.mem.cells[row * CON_COLS * 2 + i] = f.mem.cells[(row - 2) * CON_COLS * 2 + i];
    // Rows 5 and 6 still hold the text that was copied down to rows 7 and 8, so they get new
    // contents here.
    for (int col = 0; col < CON_COLS; ++col) f.put(5, col, 'S', 0x07), f.put(6, col, 'T', 0x07);
    std::string down = f.render();
    EXPECT_TRUE(has(down, "\x1b[6;16r")) << down;
    // ESC M at the top of the scroll region moves its rows down by one, so a shift of two lines
    // needs it twice.
    EXPECT_TRUE(has(down, "\x1bM\x1bM"));
    EXPECT_LT(down.size(), 300u);
    EXPECT_EQ(f.render(), "");
}

TEST(TerminalPresenter, PcColoursInTerminalOrder) {
    // PC attributes have blue as 1 and red as 4, the terminal the reverse, so bits 0 and 2 change
    // places. In 0x14 the foreground 4 becomes 1 (31) and the background 1 becomes 4 (44). In the
    // last entry both strings belong to the foreground: bold, then red.
    struct {
        const char* term;
        uint8_t attr;
        const char* fg;
        const char* bg;
    } table[] = {
        {"xterm-256color", 0x14, "\x1b[31m", "\x1b[44m"},   // red on blue
        {"xterm-256color", 0x36, "\x1b[33m", "\x1b[46m"},   // brown on cyan
        {"xterm-256color", 0x0C, "\x1b[91m", "\x1b[40m"},   // light red: a bright colour
        {"xterm", 0x0C, "\x1b[1m", "\x1b[31m"},             // eight colours: bold and red
    };
    for (auto& t : table) {
        Frame f(t.term);
        f.render();
        f.put(0, 0, 'x', t.attr);
        std::string out = f.render();
        EXPECT_TRUE(has(out, t.fg)) << t.term << " " << int(t.attr);
        EXPECT_TRUE(has(out, t.bg)) << t.term << " " << int(t.attr);
    }
    Frame f("xterm-256color");
    f.render();
    // 0x87 is the normal attribute 07 with bit 7 set.
    f.put(0, 0, 'x', 0x87);
    EXPECT_TRUE(has(f.render(), "\x1b[5m")) << "blink bit as blink";
}

TEST(TerminalPresenter, MonochromeAdapterRendering) {
    Frame f("vt100", true, true);
    EXPECT_TRUE(f.caps.mono);
    f.render();
    f.put(1, 0, 'H', 0x00);   // invisible: a blank
    f.put(1, 1, 'U', 0x01);   // underline
    f.put(1, 2, 'R', 0x70);   // reverse
    f.put(1, 3, 'B', 0x0F);   // bright
    std::string out = f.render();
    EXPECT_FALSE(has(out, "mH")) << out;
    // The invisible cell goes out as a blank in plain attributes, with a reset on either side.
    EXPECT_TRUE(has(out, f.caps.sgr0 + " " + f.caps.sgr0)) << out;
    EXPECT_TRUE(has(out, "\x1b[4mU")) << out;
    EXPECT_TRUE(has(out, "\x1b[7mR")) << out;
    EXPECT_TRUE(has(out, "\x1b[1mB")) << out;
    // Strings in the vt100 entry carry delays written as $<2>. They have to be removed, or they
    // would show up as text.
    EXPECT_FALSE(has(out, "$<")) << "padding is not sent";
}

TEST(TerminalPresenter, GlyphsAsUnicodeOrAsciiStandIns) {
    const uint8_t chars[] = {0x01, 0x1A, 0x7F, 0xC9, 0xCD, 0xB3, 0xDB, 0x82, 0x00};
    Frame u("xterm-256color", true);
    Frame a("xterm-256color", false);
    for (Frame* f : {&u, &a}) {
        f->render();
        // The count must match the length of chars. All nine cells share one attribute, so their
        // glyphs come out as an unbroken run that a single search can find.
        for (int i = 0; i < 9; ++i) f->put(3, i, chars[i], 0x07);
    }
    EXPECT_TRUE(has(u.render(), "☺→⌂╔═│█é ")) << "control-range glyphs too";
    EXPECT_TRUE(has(a.render(), "o>^+-|#e ")) << "ASCII only";
}

TEST(TerminalPresenter, CursorShapeAndPlace) {
    Frame f("xterm-256color");
    f.mem.hw_row = 24;   // on the status row: shown on row 23
    f.mem.hw_col = 85;
    std::string out = f.render();
    // Column 85 is past the last one, 79, and row 24 is brought up to 23; counted from 1 that
    // gives 24;80.
    EXPECT_TRUE(has(out, "\x1b[24;80H")) << "clamped to 23/79";
    EXPECT_TRUE(has(out, "\x1b[3 q")) << "underline";
    f.mem.hw_shape = 0;
    EXPECT_TRUE(has(f.render(), "\x1b[?25l"));
    f.mem.hw_shape = 2;
    f.mem.hw_row = 5;
    f.mem.hw_col = 6;
    out = f.render();
    EXPECT_TRUE(has(out, "\x1b[1 q")) << "block";
    // The frame before hid the cursor, so a new shape alone is not enough: it has to be switched
    // on again.
    EXPECT_TRUE(has(out, "\x1b[?25h"));
    EXPECT_TRUE(has(out, "\x1b[6;7H"));
}

TEST(TerminalPresenter, NoticeOnASmallTerminalUntilItGrows) {
    Frame f("xterm-256color");
    // 30 rows are plenty, but 79 columns are one too few, and a single short dimension is enough
    // for the notice.
    f.st.term_rows = 30;
    f.st.term_cols = 79;
    std::string out = f.render();
    EXPECT_TRUE(has(out, "this terminal is 79 x 30")) << out;
    f.put(0, 0, 'Z', 0x07);
    // The Z is not lost: it stays in screen memory and appears in the full redraw once the
    // terminal has grown.
    EXPECT_EQ(f.render(), "") << "no drawing while too small";
    f.st.term_cols = 80;
    out = f.render();
    EXPECT_TRUE(has(out, "\x1b[2J"));
    EXPECT_TRUE(has(out, "Z"));
}

TEST(TerminalPresenter, BottomRightCellOnlyWhereItCannotScroll) {
    Frame xterm("xterm-256color");
    Frame ansi("ansi");   // auto margins without the delayed wrap
    for (Frame* f : {&xterm, &ansi}) {
        f->render();
        // This is the last cell of the last row. A terminal that wraps as soon as it is written
        // would scroll the whole screen up a line, while xterm holds the wrap back until the next
        // character.
        f->put(24, 79, 'Q', 0x07);
    }
    EXPECT_TRUE(has(xterm.render(), "Q"));
    EXPECT_FALSE(has(ansi.render(), "Q"));
}

TEST(TerminalPresenter, BellGoesWithTheNextFrameOnce) {
    Frame f("xterm-256color");
    f.render();
    // The flag is a one-time request: the frame that sends the bell also clears it, so the next
    // one is empty.
    f.st.bell = true;
    EXPECT_EQ(f.render(), "\a");
    EXPECT_EQ(f.render(), "");
}

// The cut text for the outer terminal's clipboard: glyphs as UTF-8 (or
// ASCII stand-ins), line ends kept, in the form the description's Ms gives;
// nothing without Ms.
TEST(TerminalClipboard, SequenceFromTheDescription) {
    // The first parameter names the selection, "c" in the results below, and the second is the
    // text in base64.
    const std::string ms = "\x1b]52;%p1%s;%p2%s\007";
    // "café ─\nok" in UTF-8 is 63 61 66 C3 A9 20 E2 94 80 0A 6F 6B.
    EXPECT_EQ(con_clipboard_seq(ms, "caf\x82 \xC4\nok", true), "\x1b]52;c;Y2Fmw6kg4pSACm9r\007");
    // Without UTF-8 the é becomes a plain e, so the encoded text is "cafe".
    EXPECT_EQ(con_clipboard_seq(ms, "caf\x82", false), "\x1b]52;c;Y2FmZQ==\007");
    EXPECT_EQ(con_clipboard_seq(ms, "", true), "\x1b]52;c;\007");
    EXPECT_EQ(con_clipboard_seq("", "text", true), "");
}
