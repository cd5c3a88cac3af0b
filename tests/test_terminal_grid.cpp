// The presenter's frames for a grid of Unicode cells at the terminal's
// whole size, checked by what a real terminal emulator (libvterm) shows
// after them and by the bytes sent: colours on RGB, 256- and 16-colour
// terminals, renditions, wide characters and combining marks, damage only,
// windows and the status row over the grid, the cursor, mouse cells, and
// the way back to the classic view.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "emu/grid.h"
#include "term_internal.h"
#include "vterm_term.h"

namespace {

std::string utf8(uint32_t cp) {
    std::string s;
    con_utf8_append(s, cp);
    return s;
}

bool has(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// Whether the SGR sequence just before `text` in out sets `sgr` (e.g.
// "\x1b[38;5;200m") among its parameters.
bool sgr_sets(const std::string& out, const std::string& text, const std::string& sgr) {
    const size_t at = out.find(text);
    if (at == std::string::npos || at == 0 || out[at - 1] != 'm') return false;
    const size_t start = out.rfind("\x1b[", at);
    if (start == std::string::npos) return false;
    const std::string params = ";" + out.substr(start + 2, at - 1 - start - 2) + ";";
    const std::string want = ";" + sgr.substr(2, sgr.size() - 3) + ";";
    return has(params, want);
}

struct Screen {
    TermCaps caps;
    PresenterState st;
    ScreenMemory mem{};   // all see-through
    EmuGrid grid;
    ConGridFrame frame;
    std::unique_ptr<VtermTerm> term;

    Screen(int rows, int cols, const char* term_name = "xterm-256color", const char* colorterm = nullptr,
           bool utf8 = true) {
        EXPECT_TRUE(con_ti_setup(term_name, -1)) << term_name;
        con_caps_from_terminfo(caps, utf8, false);
        con_sgr_caps_from_terminfo(caps.sgr, colorterm, false);
        st.term_rows = rows;
        st.term_cols = cols;
        term = std::make_unique<VtermTerm>(rows, cols);
        emu_grid_init(grid, rows - 1, cols);
        frame.grid = &grid;
        mem.hw_shape = 1;
    }
    void text(int row, int col, const std::u32string& s, EmuPen pen = {}) {
        for (char32_t ch : s) {
            EmuCell& c = emu_grid_cell(grid, row, col++);
            c = EmuCell{};
            c.ch = static_cast<uint32_t>(ch);
            c.fg = pen.fg;
            c.bg = pen.bg;
            c.attr = pen.attr;
        }
        emu_grid_touch(grid, row);
    }
    void wide(int row, int col, uint32_t ch) {
        EmuCell& l = emu_grid_cell(grid, row, col);
        EmuCell& r = emu_grid_cell(grid, row, col + 1);
        l = EmuCell{};
        l.ch = ch;
        l.flags = EMU_CELL_WIDE;
        r = EmuCell{};
        r.ch = 0;
        r.flags = EMU_CELL_RIGHT;
        emu_grid_touch(grid, row);
    }
    void pc_text(int row, int col, const std::string& s, uint8_t attr = 0x07) {
        for (char ch : s) {
            mem.cells[(row * CON_COLS + col) * 2] = static_cast<uint8_t>(ch);
            mem.cells[(row * CON_COLS + col) * 2 + 1] = attr;
            ++col;
        }
    }
    std::string render() {
        std::string out;
        con_render_grid(caps, st, mem, frame, out);
        term->write(out);
        return out;
    }
};

EmuPen fg(EmuColor c) { return EmuPen{c, EMU_COLOR_DEFAULT, 0}; }

}  // namespace

TEST(TerminalGrid, DrawsTheGridAtTheWholeSize) {
    for (auto [rows, cols] : {std::pair{24, 80}, std::pair{43, 132}, std::pair{60, 200}}) {
        SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
        Screen s(rows, cols);
        s.text(0, 0, U"top left");
        s.text(rows - 2, cols - 5, U"right");
        s.pc_text(24, 0, "status row");
        s.render();
        EXPECT_EQ(s.term->row(0, 0, 8), "top left");
        EXPECT_EQ(s.term->row(rows - 2, cols - 5), "right");
        EXPECT_EQ(s.term->row(rows - 1, (cols - 80) / 2, 10), "status row") << "the status row on the last row";
    }
}

// A colour of a cell as each kind of terminal is sent it, and what libvterm makes of it.
TEST(TerminalGrid, ColoursByWhatTheTerminalTakes) {
    const struct {
        const char* term;
        const char* colorterm;
        EmuPen pen;
        const char* sgr;
    } table[] = {
        {"xterm-256color", "truecolor", fg(emu_color_rgb(10, 20, 30)), "\x1b[38;2;10;20;30m"},
        {"xterm-256color", "truecolor", EmuPen{0, emu_color_rgb(255, 128, 0), 0}, "\x1b[48;2;255;128;0m"},
        {"xterm-256color", "24bit", fg(emu_color_index(200)), "\x1b[38;5;200m"},
        {"tmux-256color", "truecolor", fg(emu_color_rgb(1, 2, 3)), "\x1b[38;2;1;2;3m"},
        {"xterm-direct", nullptr, fg(emu_color_rgb(1, 2, 3)), "\x1b[38;2;1;2;3m"},
        {"xterm-256color", nullptr, fg(emu_color_rgb(255, 0, 0)), "\x1b[38;5;196m"},
        {"xterm-256color", nullptr, fg(emu_color_index(9)), "\x1b[91m"},
        {"xterm-256color", nullptr, EmuPen{0, emu_color_index(9), 0}, "\x1b[101m"},
        {"xterm-16color", nullptr, fg(emu_color_index(196)), "\x1b[91m"},
        {"xterm-16color", nullptr, fg(emu_color_rgb(0, 0, 238)), "\x1b[34m"},
        {"xterm", nullptr, fg(emu_color_index(12)), "\x1b[1;34m"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(std::string(t.term) + " COLORTERM=" + (t.colorterm ? t.colorterm : "(unset)"));
        Screen s(24, 80, t.term, t.colorterm);
        s.render();
        s.text(3, 4, U"C", t.pen);
        const std::string out = s.render();
        EXPECT_TRUE(sgr_sets(out, "C", t.sgr)) << out;
        // What the terminal shows: the colour, exactly where it was sent whole.
        const VTermScreenCell k = s.term->cell(3, 4);
        EXPECT_EQ(k.chars[0], 'C');
        if (emu_color_kind(t.pen.fg) == EMU_COLOR_KIND_RGB && t.colorterm) {
            VTermColor c = k.fg;
            vterm_screen_convert_color_to_rgb(s.term->screen, &c);
            EXPECT_EQ(c.rgb.red, emu_color_red(t.pen.fg));
            EXPECT_EQ(c.rgb.green, emu_color_green(t.pen.fg));
            EXPECT_EQ(c.rgb.blue, emu_color_blue(t.pen.fg));
        }
    }
}

TEST(TerminalGrid, Renditions) {
    const struct {
        uint16_t attr;
        const char* sgr;
    } table[] = {
        {EMU_ATTR_BOLD, "\x1b[1m"},          {EMU_ATTR_DIM, "\x1b[2m"},
        {EMU_ATTR_ITALIC, "\x1b[3m"},        {EMU_UNDERLINE_SINGLE, "\x1b[4m"},
        {EMU_UNDERLINE_CURLY, "\x1b[4m"},    {EMU_ATTR_BLINK, "\x1b[5m"},
        {EMU_ATTR_REVERSE, "\x1b[7m"},       {EMU_ATTR_INVISIBLE, "\x1b[8m"},
        {EMU_ATTR_STRIKE, "\x1b[9m"},        {EMU_ATTR_BOLD | EMU_ATTR_REVERSE, "\x1b[1;7m"},
    };
    for (const auto& t : table) {
        SCOPED_TRACE(t.sgr + 1);
        Screen s(24, 80);
        s.render();
        s.text(1, 0, U"ab", EmuPen{0, 0, t.attr});
        s.text(1, 2, U"c");
        const std::string out = s.render();
        EXPECT_TRUE(sgr_sets(out, "ab", t.sgr)) << out;
        const VTermScreenCellAttrs a = s.term->cell(1, 0).attrs;
        EXPECT_EQ(a.bold != 0, (t.attr & EMU_ATTR_BOLD) != 0);
        EXPECT_EQ(a.italic != 0, (t.attr & EMU_ATTR_ITALIC) != 0);
        EXPECT_EQ(a.underline != 0, (t.attr & EMU_ATTR_UNDERLINE_MASK) != 0);
        EXPECT_EQ(a.blink != 0, (t.attr & EMU_ATTR_BLINK) != 0);
        EXPECT_EQ(a.reverse != 0, (t.attr & EMU_ATTR_REVERSE) != 0);
        EXPECT_EQ(a.strike != 0, (t.attr & EMU_ATTR_STRIKE) != 0);
        const VTermScreenCellAttrs plain = s.term->cell(1, 2).attrs;
        EXPECT_FALSE(plain.bold || plain.italic || plain.underline || plain.blink || plain.reverse || plain.strike)
            << "the next cell is plain again";
    }
    // A terminal without italic or strike-through leaves them out, and one
    // that cannot hide text is sent a blank.
    Screen s(24, 80, "linux");
    s.render();
    s.text(0, 0, U"x", EmuPen{0, 0, EMU_ATTR_ITALIC | EMU_ATTR_STRIKE | EMU_ATTR_BOLD});
    s.text(0, 1, U"h", EmuPen{0, 0, EMU_ATTR_INVISIBLE});
    const std::string out = s.render();
    EXPECT_TRUE(sgr_sets(out, "x", "\x1b[1m")) << out;
    EXPECT_FALSE(has(out, "h")) << out;
    EXPECT_EQ(s.term->row(0, 0, 2), "x ");
}

TEST(TerminalGrid, WideCharactersAndCombiningMarks) {
    Screen s(24, 80);
    s.render();
    s.text(2, 0, U"Καλημέρα Здравствуй");
    s.wide(3, 0, U'中');
    s.wide(3, 2, U'文');
    s.wide(3, 4, 0x1F600);
    s.text(3, 6, U"!");
    // e + combining acute: a cell with a mark.
    EmuCell& e = emu_grid_cell(s.grid, 4, 0);
    e.ch = 'e';
    emu_cell_add_mark(s.grid, e, 0x0301);
    s.text(4, 1, U"x");
    // A wide character in the last column has no room: a blank.
    s.wide(5, 79, U'中');
    s.render();
    EXPECT_EQ(s.term->row(2, 0, 19), "Καλημέρα Здравствуй");
    EXPECT_EQ(s.term->row(3, 0, 7), "中文😀!");
    EXPECT_EQ(s.term->cell(3, 0).width, 2);
    EXPECT_EQ(s.term->row(4, 0, 2), "e\u0301x");
    EXPECT_EQ(s.term->row(5, 79), " ");

    // A joined emoji sequence is a cell per emoji, as the host counts it:
    // the joiner is not sent, so a terminal that would join the next emoji
    // to it (tmux does) draws each in its own cell.
    s.wide(6, 0, 0x1F468);
    emu_cell_add_mark(s.grid, emu_grid_cell(s.grid, 6, 0), 0x200D);
    s.wide(6, 2, 0x1F469);
    emu_cell_add_mark(s.grid, emu_grid_cell(s.grid, 6, 2), 0x200D);
    s.wide(6, 4, 0x1F467);
    s.text(6, 6, U"|");
    const std::string joined = s.render();
    EXPECT_FALSE(has(joined, utf8(0x200D)));
    EXPECT_TRUE(has(joined, utf8(0x1F468)));
    EXPECT_EQ(s.term->row(6, 0, 7), "\U0001F468\U0001F469\U0001F467|");

    // Narrow over wide, wide over narrow: the terminal keeps up.
    s.text(3, 1, U"ab");   // cuts 中 and 文
    s.wide(2, 1, U'字');
    s.render();
    EXPECT_EQ(s.term->row(3, 0, 7), " ab 😀!");
    EXPECT_EQ(s.term->row(2, 0, 4), "Κ字η");
}

TEST(TerminalGrid, WithoutUtf8StandIns) {
    Screen s(24, 80, "xterm-256color", nullptr, false);
    s.render();
    s.text(0, 0, U"café");
    s.wide(0, 4, U'中');
    EmuCell& e = emu_grid_cell(s.grid, 0, 6);
    e.ch = 'e';
    emu_cell_add_mark(s.grid, e, 0x0301);
    s.pc_text(24, 0, "\xC9\xCD");
    const std::string out = s.render();
    for (unsigned char c : out) ASSERT_LT(c, 0x80) << "ASCII only";
    EXPECT_TRUE(has(out, "cafe? e")) << out;
    EXPECT_TRUE(has(out, "+-")) << out;
}

TEST(TerminalGrid, OnlyWhatChangedIsSent) {
    Screen s(60, 200, "xterm-256color", "truecolor");
    for (int r = 0; r < 59; ++r) s.text(r, 0, std::u32string(200, static_cast<char32_t>('a' + r % 26)), fg(emu_color_rgb(r, 2 * r, 3 * r)));
    s.pc_text(24, 0, "status");
    const std::string first = s.render();
    EXPECT_TRUE(has(first, "\x1b[H\x1b[2J")) << "a first frame clears";
    EXPECT_EQ(s.render(), "") << "nothing changed, nothing sent";
    // Touched but equal: compared, not sent.
    emu_grid_touch_all(s.grid);
    EXPECT_EQ(s.render(), "");

    // One cell: addressed, its pen, the character; the cursor is hidden.
    s.frame.cursor.visible = false;
    s.render();
    s.text(30, 100, U"Z", fg(emu_color_rgb(30, 60, 90)));
    const std::string z = s.render();
    EXPECT_EQ(z.rfind("\x1b[31;101H\x1b[", 0), 0u) << z;
    EXPECT_TRUE(sgr_sets(z, "Z", "\x1b[38;2;30;60;90m")) << z;
    EXPECT_EQ(z.back(), 'Z') << z;
    s.text(30, 150, U"Q", fg(emu_color_rgb(255, 255, 255)));
    const std::string one = s.render();
    EXPECT_TRUE(has(one, "\x1b[31;151H")) << one;
    EXPECT_TRUE(has(one, "\x1b[38;2;255;255;255mQ")) << one;
    EXPECT_LT(one.size(), 40u) << one;
    EXPECT_EQ(s.term->row(30, 99, 3), "eZe");

    // Screen memory's change: only that cell too.
    s.pc_text(24, 3, "T");
    const std::string status = s.render();
    EXPECT_TRUE(has(status, "\x1b[60;64H")) << status;
    EXPECT_LT(status.size(), 40u) << status;
}

TEST(TerminalGrid, WindowOverTheGridAndTheStatusRow) {
    Screen s(50, 200);
    for (int r = 0; r < 49; ++r) s.text(r, 0, std::u32string(200, U'·'));
    // A box of the program's own in rows 8..12, columns 20..59 of screen memory.
    for (int r = 8; r <= 12; ++r) s.pc_text(r, 20, std::string(40, r == 8 || r == 12 ? '\xCD' : ' '), 0x1F);
    s.pc_text(10, 30, "Hello", 0x1E);
    s.pc_text(24, 0, std::string(80, ' '), 0x70);
    s.pc_text(24, 1, "LINE1", 0x70);
    s.render();
    const int top = (50 - 25) / 2, left = (200 - 80) / 2;
    std::string bar;
    for (int i = 0; i < 40; ++i) bar += "═";
    EXPECT_EQ(s.term->row(top + 8, left + 20, 40), bar);
    EXPECT_EQ(s.term->row(top + 10, left + 30, 5), "Hello");
    EXPECT_EQ(s.term->row(top + 10, left + 18, 2), "··") << "the grid around the box";
    EXPECT_EQ(s.term->row(top + 10, left + 60, 2), "··");
    EXPECT_EQ(s.term->row(0, 0, 3), "···");
    // The box's colours are the PC's: yellow on blue.
    VTermScreenCell k = s.term->cell(top + 10, left + 30);
    EXPECT_TRUE(VTERM_COLOR_IS_INDEXED(&k.fg));
    EXPECT_EQ(k.fg.indexed.idx, 11);
    EXPECT_EQ(k.bg.indexed.idx, 4);
    // The status row across the whole last row, in its colours.
    EXPECT_EQ(s.term->row(49, left, 6), " LINE1");
    k = s.term->cell(49, 0);
    EXPECT_TRUE(k.attrs.reverse || (VTERM_COLOR_IS_INDEXED(&k.bg) && k.bg.indexed.idx == 7)) << "the bar to the edge";
    // The box goes (see-through again): the grid shows there once more.
    for (int r = 8; r <= 12; ++r) std::memset(s.mem.cells + (r * CON_COLS + 20) * 2, 0, 80);
    s.render();
    EXPECT_EQ(s.term->row(top + 10, left + 30, 5), "·····");
    // A wide character cut by a box's edge is a blank, not half a glyph.
    s.wide(top + 11, left + 19, U'中');
    s.pc_text(11, 20, "|", 0x07);
    s.render();
    EXPECT_EQ(s.term->row(top + 11, left + 18, 3), "· |");
}

TEST(TerminalGrid, TwentyFourRowsShowTheStatusRowBelowTheGrid) {
    Screen s(24, 80);
    s.text(22, 0, U"last grid row");
    s.pc_text(24, 0, "status");
    s.pc_text(5, 10, "window");
    s.render();
    EXPECT_EQ(s.term->row(22, 0, 13), "last grid row");
    EXPECT_EQ(s.term->row(23, 0, 6), "status");
    EXPECT_EQ(s.term->row(5, 10, 6), "window");
}

TEST(TerminalGrid, CursorWhereTheGridSays) {
    Screen s(40, 120);
    s.frame.cursor = ConGridCursor{10, 100, true, 0};
    std::string out = s.render();
    EXPECT_EQ(s.term->cursor().row, 10);
    EXPECT_EQ(s.term->cursor().col, 100);
    EXPECT_TRUE(has(out, "\x1b[?25h")) << out;
    // The host's shape, then hidden.
    s.frame.cursor.shape = 6;
    EXPECT_TRUE(has(s.render(), "\x1b[6 q"));
    s.frame.cursor.visible = false;
    EXPECT_TRUE(has(s.render(), "\x1b[?25l"));
    // A window of the program's own has the cursor while it is up.
    s.frame.cursor.visible = true;
    s.pc_text(10, 10, "field");
    s.mem.hw_row = 10;
    s.mem.hw_col = 12;
    s.mem.hw_shape = 2;
    out = s.render();
    EXPECT_EQ(s.term->cursor().row, (40 - 25) / 2 + 10);
    EXPECT_EQ(s.term->cursor().col, 20 + 12);
    EXPECT_TRUE(has(out, "\x1b[1 q")) << "the PC block cursor";
}

TEST(TerminalGrid, MouseCellsMapBackToTheGridAndTheScreen) {
    const struct {
        int rows, cols, term_row, term_col, grid_row, grid_col, row, col;
    } cases[] = {
        {60, 200, 0, 0, 0, 0, 0, 0},
        {60, 200, 30, 150, 30, 150, 30 - 17, 79},
        {60, 200, 59, 60, 58, 60, 24, 0},    // the status row
        {60, 200, 20, 70, 20, 70, 3, 10},
        {24, 80, 23, 5, 22, 5, 24, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.term_row) + "," + std::to_string(c.term_col));
        Screen s(c.rows, c.cols);
        s.render();
        int row = -1, col = -1;
        ASSERT_TRUE(con_view_grid_cell(s.st, c.term_row, c.term_col, &row, &col));
        EXPECT_EQ(row, c.grid_row);
        EXPECT_EQ(col, c.grid_col);
        con_view_cell(s.st, c.term_row, c.term_col, &row, &col);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(col, c.col);
    }
    // A grid of history rows from an origin: terminal row 0 is grid row 100.
    Screen s(24, 80);
    emu_grid_init(s.grid, 200, 80);
    s.frame.first_row = 100;
    s.text(100, 0, U"history");
    s.render();
    EXPECT_EQ(s.term->row(0, 0, 7), "history");
    int row = -1, col = -1;
    ASSERT_TRUE(con_view_grid_cell(s.st, 5, 3, &row, &col));
    EXPECT_EQ(row, 105);
}

TEST(TerminalGrid, BackToTheClassicViewAndAgain) {
    Screen s(30, 100);
    s.text(0, 0, U"grid text");
    s.render();
    // A classic line: screen memory alone, centred as ever.
    for (int i = 0; i < CON_CELLS_BYTES; i += 2) {
        s.mem.cells[i] = ' ';
        s.mem.cells[i + 1] = 0x07;
    }
    s.pc_text(0, 0, "classic");
    ConGridFrame none;
    std::string out;
    con_render_grid(s.caps, s.st, s.mem, none, out);
    s.term->write(out);
    EXPECT_TRUE(has(out, "\x1b[2J")) << "drawn anew";
    EXPECT_EQ(s.term->row(2, 10, 7), "classic");
    EXPECT_EQ(s.term->row(0), std::string(100, ' '));
    // And the grid again.
    std::memset(s.mem.cells, 0, 24 * CON_COLS * 2);
    s.render();
    EXPECT_EQ(s.term->row(0, 0, 9), "grid text");
    EXPECT_EQ(s.term->row(2, 10, 7), "       ");
}

TEST(TerminalGrid, MarkedCellsShowReversed) {
    Screen s(30, 100);
    s.text(3, 0, std::u32string(100, U'm'));
    s.text(4, 0, std::u32string(100, U'n'));
    s.render();
    s.frame.mark = ConGridMark{true, 3, 95, 4, 2};
    const std::string out = s.render();
    for (int c = 90; c < 100; ++c) EXPECT_EQ(s.term->cell(3, c).attrs.reverse != 0, c >= 95) << c;
    for (int c = 0; c < 5; ++c) EXPECT_EQ(s.term->cell(4, c).attrs.reverse != 0, c < 2) << c;
    EXPECT_LT(out.size(), 80u) << "only the marked cells";
    s.frame.mark = ConGridMark{};
    s.render();
    EXPECT_FALSE(s.term->cell(3, 97).attrs.reverse);
    EXPECT_FALSE(s.term->cell(4, 0).attrs.reverse);
}

// Reverse video of the whole screen (DECSCNM) as xterm draws it: the
// default colours swap, so a cell's colours are sent swapped with its
// reverse rendition inverted; off again, every cell is as before.
TEST(TerminalGrid, ReverseVideoOfTheWholeScreen) {
    Screen s(24, 90);
    const EmuColor red = emu_color_index(1), blue = emu_color_index(4);
    s.text(0, 0, U"p");
    s.text(0, 1, U"r", fg(red));
    s.text(0, 2, U"v", EmuPen{0, 0, EMU_ATTR_REVERSE});
    s.text(0, 3, U"b", EmuPen{red, blue, EMU_ATTR_BOLD});
    s.render();
    s.frame.reversed = true;
    s.render();
    const struct {
        int col;
        bool reverse;
        int fg, bg;   // palette index, -1 the default
    } table[] = {
        {0, true, -1, -1},   // plain: the default colours swapped
        {1, true, -1, 1},    // red on the default: red on the default foreground
        {2, false, -1, -1},  // reversed: shows plain
        {3, true, 4, 1},     // both set: the same colours
        {50, true, -1, -1},  // blanks too
    };
    auto index = [](const VTermColor& c) { return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : 255; };
    for (const auto& t : table) {
        SCOPED_TRACE(t.col);
        const VTermScreenCell c = s.term->cell(0, t.col);
        EXPECT_EQ(c.attrs.reverse != 0, t.reverse);
        EXPECT_EQ(VTERM_COLOR_IS_DEFAULT_FG(&c.fg), t.fg < 0);
        EXPECT_EQ(VTERM_COLOR_IS_DEFAULT_BG(&c.bg), t.bg < 0);
        if (t.fg >= 0) {
            EXPECT_EQ(index(c.fg), t.fg);
        }
        if (t.bg >= 0) {
            EXPECT_EQ(index(c.bg), t.bg);
        }
    }
    EXPECT_EQ(s.term->row(0, 0, 4), "prvb");
    EXPECT_TRUE(s.term->cell(0, 3).attrs.bold);
    EXPECT_TRUE(s.term->cell(22, 89).attrs.reverse) << "the last row of the grid";
    EXPECT_FALSE(s.term->cell(23, 0).attrs.reverse) << "the status row stays";
    // Windows over the screen keep their own colours.
    s.pc_text(5, 10, "win", 0x1F);
    s.render();
    EXPECT_FALSE(s.term->cell(5, 15).attrs.reverse);
    s.frame.reversed = false;
    s.render();
    EXPECT_FALSE(s.term->cell(0, 0).attrs.reverse);
    EXPECT_TRUE(s.term->cell(0, 2).attrs.reverse);
    EXPECT_FALSE(s.term->cell(10, 50).attrs.reverse);
    const VTermScreenCell red_again = s.term->cell(0, 1);
    EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&red_again.bg));
}

// The host scrolled: the terminal moves the rows, and only the new ones are sent.
TEST(TerminalGrid, ScrolledRowsAreMovedByTheTerminal) {
    for (auto [rows, cols] : {std::pair{24, 80}, std::pair{60, 200}}) {
        SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
        Screen s(rows, cols, "xterm-256color", "truecolor");
        s.frame.cursor.visible = false;
        auto row_text = [&](int n) {
            std::u32string t;
            for (int c = 0; c < cols; ++c) t += static_cast<char32_t>(c % 11 == 0 ? U' ' : U'a' + (n * 7 + c) % 26);
            return t;
        };
        for (int r = 0; r < rows - 1; ++r) s.text(r, 0, row_text(r), fg(emu_color_rgb(r, 100, 200)));
        s.pc_text(24, 0, "status");
        s.render();
        for (int step = 1; step <= 3; ++step) {
            // Up by `step` rows, new rows at the bottom.
            emu_grid_scroll_up(s.grid, 0, rows - 2, step, EmuCell{});
            for (int i = 0; i < step; ++i) s.text(rows - 2 - i, 0, row_text(100 + step * 10 + i));
            const std::string out = s.render();
            EXPECT_TRUE(has(out, "\x1b[1;" + std::to_string(rows - 1) + "r")) << "a scroll region over the grid";
            EXPECT_LT(out.size(), static_cast<size_t>(cols * (step + 1) * 2 + 200)) << out.size();
            EXPECT_EQ(s.render(), "") << "the copy of the terminal moved with it";
        }
        // Down by one within rows 5..15.
        emu_grid_scroll_down(s.grid, 5, 15, 1, EmuCell{});
        s.text(5, 0, U"new top of the region");
        const std::string down = s.render();
        EXPECT_TRUE(has(down, "\x1b[6;16r")) << down;
        EXPECT_TRUE(has(down, "\x1bM")) << down;
        // What the terminal shows is what the grid holds.
        for (int r = 0; r < rows - 1; ++r) {
            std::string want;
            for (int c = 0; c < cols; ++c) want += utf8(emu_grid_cell(s.grid, r, c).ch);
            ASSERT_EQ(s.term->row(r), want) << "row " << r;
        }
        EXPECT_EQ(s.term->row(rows - 1, (cols - 80) / 2, 6), "status");
    }
}

// Scrolls under a box of screen memory, of rows with marks and wide
// characters: the rows are moved where that saves sending them, and what
// the terminal shows is the grid with the box over it, frame after frame.
TEST(TerminalGrid, ScrollsUnderABoxWithMarksAndWideCharacters) {
    const int rows = 50, cols = 200, top = (rows - 25) / 2, left = (cols - 80) / 2;
    Screen s(rows, cols, "xterm-256color", "truecolor");
    s.frame.cursor.visible = false;
    int next = 0;
    // Row n: its number, a wide character and an e with a mark, in a colour of its own.
    auto fill = [&](int r) {
        const int n = next++;
        s.text(r, 0, U"row " + std::u32string(1, static_cast<char32_t>(U'A' + n % 26)) + U" and more text",
               fg(emu_color_rgb(n, 2 * n, 255 - n)));
        s.wide(r, 30, n % 2 ? U'中' : U'文');
        EmuCell& e = emu_grid_cell(s.grid, r, 40);
        e = EmuCell{};
        e.ch = 'e';
        emu_cell_add_mark(s.grid, e, n % 3 ? 0x0301 : 0x0300);
        emu_grid_touch(s.grid, r);
    };
    for (int r = 0; r < rows - 1; ++r) fill(r);
    for (int r = 5; r <= 9; ++r) s.pc_text(r, 10, std::string(30, r == 7 ? 'B' : ' '), 0x1F);
    s.render();
    auto expect_shown = [&](const char* when) {
        SCOPED_TRACE(when);
        for (int r = 0; r < rows - 1; ++r) {
            std::string want;
            for (int c = 0; c < cols; ++c) {
                const int pr = r - top, pc = c - left;
                if (pr >= 5 && pr <= 9 && pc >= 10 && pc < 40) {
                    want += pr == 7 ? "B" : " ";
                    continue;
                }
                const EmuCell& cell = emu_grid_cell(s.grid, r, c);
                if (cell.flags & EMU_CELL_RIGHT) continue;
                std::u32string text;
                emu_cell_text(s.grid, cell, text);
                for (char32_t ch : text) want += utf8(static_cast<uint32_t>(ch));
            }
            ASSERT_EQ(s.term->row(r), want) << "row " << r;
        }
    };
    expect_shown("first frame");
    for (auto [n, up] : {std::pair{1, true}, std::pair{3, true}, std::pair{2, false}, std::pair{1, true}}) {
        SCOPED_TRACE(std::to_string(n) + (up ? " up" : " down"));
        if (up) {
            emu_grid_scroll_up(s.grid, 0, rows - 2, n, EmuCell{});
            for (int i = 0; i < n; ++i) fill(rows - 2 - i);
        } else {
            emu_grid_scroll_down(s.grid, 0, rows - 2, n, EmuCell{});
            for (int i = 0; i < n; ++i) fill(i);
        }
        const std::string out = s.render();
        // The rows below the box move (the larger part); the new rows and
        // those above the box are sent: far less than the screen.
        EXPECT_TRUE(has(out, "\x1b[" + std::to_string(top + 10 + 1) + ";" + std::to_string(rows - 1) + "r")) << out;
        EXPECT_LT(out.size(), static_cast<size_t>(cols * 12)) << out.size();
        expect_shown("after the scroll");
        EXPECT_EQ(s.render(), "") << "the copy of the terminal moved with it";
    }
}
