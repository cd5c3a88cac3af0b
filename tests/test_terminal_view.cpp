// The presenter's view of screen memory on terminals of other sizes, checked
// by what a real terminal emulator (libvterm) shows after the frames: 80 x 24
// with the status row left out or shown over row 23, a spare row named by
// the program, the screen centred in a larger terminal, resizes, scrolling
// through the view, mouse cells mapped back, and the too-small notice.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "term_internal.h"
#include "vterm_term.h"

namespace {

struct View : ::testing::Test {
    TermCaps caps;
    PresenterState st;
    ScreenMemory mem{};
    std::unique_ptr<VtermTerm> term;

    void open(int rows, int cols) {
        ASSERT_TRUE(con_ti_setup("xterm-256color", -1));
        con_caps_from_terminfo(caps, true, false);
        st = PresenterState{};
        st.term_rows = rows;
        st.term_cols = cols;
        term = std::make_unique<VtermTerm>(rows, cols);
        for (int r = 0; r < CON_ROWS; ++r) fill(r, static_cast<char>('A' + r));
        mem.hw_shape = 1;
    }
    void fill(int r, char ch) {
        for (int c = 0; c < CON_COLS; ++c) put(r, c, c % 10 == 9 ? static_cast<char>('0' + r % 10) : ch);
    }
    void put(int r, int c, char ch) {
        mem.cells[(r * CON_COLS + c) * 2] = static_cast<uint8_t>(ch);
        mem.cells[(r * CON_COLS + c) * 2 + 1] = 0x07;
    }
    std::string mem_row(int r) {
        std::string s;
        for (int c = 0; c < CON_COLS; ++c) s += static_cast<char>(mem.cells[(r * CON_COLS + c) * 2]);
        return s;
    }
    void frame(int64_t now = 0) {
        st.now_ms = now;
        std::string out;
        con_render_frame(caps, st, mem, out);
        term->write(out);
    }
    void resize(int rows, int cols) {
        term->resize(rows, cols);
        st.term_rows = rows;
        st.term_cols = cols;
        st.shown.clear();   // as after SIGWINCH: what the terminal kept is unknown
    }
    // The terminal shows these screen rows (-1: a blank margin row) from
    // terminal row 0 down, at column `left`, blank margins either side.
    void expect_rows(const std::vector<int>& rows, int left) {
        ASSERT_EQ(static_cast<int>(rows.size()), term->rows);
        for (int tr = 0; tr < term->rows; ++tr) {
            SCOPED_TRACE("terminal row " + std::to_string(tr));
            if (rows[tr] < 0) {
                EXPECT_EQ(term->row(tr), std::string(term->cols, ' '));
                continue;
            }
            EXPECT_EQ(term->row(tr, left, CON_COLS), mem_row(rows[tr]));
            EXPECT_EQ(term->row(tr, 0, left), std::string(left, ' '));
            EXPECT_EQ(term->row(tr, left + CON_COLS), std::string(term->cols - left - CON_COLS, ' '));
        }
    }
    static std::vector<int> rows_but(int spare) {
        std::vector<int> v;
        for (int r = 0; r < CON_ROWS; ++r)
            if (r != spare) v.push_back(r);
        return v;
    }
};

TEST_F(View, TwentyFourRowsShowTheHostAreaAndTheStatusRowsNewsForAWhile) {
    open(24, 80);
    frame(0);
    expect_rows(rows_but(24), 0);
    // The status row changes: it shows over row 23 until its news is old.
    fill(24, 's');
    frame(1000);
    expect_rows(rows_but(23), 0);
    EXPECT_EQ(con_render_deadline(st, mem), 1000 + CON_STATUS_NEWS_MS);
    frame(1000 + CON_STATUS_NEWS_MS - 1);
    expect_rows(rows_but(23), 0);
    frame(1000 + CON_STATUS_NEWS_MS);
    expect_rows(rows_but(24), 0);
    EXPECT_EQ(con_render_deadline(st, mem), -1);
}

TEST_F(View, NamedSpareRowWinsOverTheDefault) {
    open(24, 80);
    frame(0);
    for (int spare : {2, 23, 0, 24}) {
        SCOPED_TRACE("spare " + std::to_string(spare));
        mem.spare_row = static_cast<int16_t>(spare + 1);
        fill(24, static_cast<char>('a' + spare));   // news, which the named row overrides
        frame(100);
        expect_rows(rows_but(spare), 0);
        EXPECT_EQ(con_render_deadline(st, mem), -1);
    }
}

TEST_F(View, LargerTerminalShowsTheScreenCentred) {
    open(30, 100);
    frame();
    std::vector<int> rows(30, -1);
    for (int r = 0; r < CON_ROWS; ++r) rows[2 + r] = r;
    expect_rows(rows, 10);
    // Changes land in the centred place.
    put(0, 0, '#');
    put(24, 79, '$');
    frame();
    expect_rows(rows, 10);
    // A terminal one row short of a larger width: centred across only.
    // The change of row 24 is news: once it is old, row 24 is the row left out.
    resize(24, 101);
    frame(CON_STATUS_NEWS_MS);
    expect_rows(rows_but(24), 10);
}

TEST_F(View, ResizesInEveryDirection) {
    open(25, 80);
    frame();
    struct Size {
        int rows, cols, top, left;
    } sizes[] = {{24, 80, 0, 0}, {30, 100, 2, 10}, {24, 120, 0, 20}, {26, 81, 0, 0}, {25, 80, 0, 0}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(std::to_string(z.cols) + " x " + std::to_string(z.rows));
        resize(z.rows, z.cols);
        fill(3, static_cast<char>('a' + z.cols % 26));
        frame();
        std::vector<int> rows(z.rows, -1);
        if (z.rows == 24) {
            rows = rows_but(24);
        } else {
            for (int r = 0; r < CON_ROWS; ++r) rows[z.top + r] = r;
        }
        expect_rows(rows, z.left);
    }
}

// The host scrolls while the view leaves a row out or sits off the origin:
// the terminal's own scrolling must move only what the view shows.
TEST_F(View, ScrollingThroughTheView) {
    struct Case {
        int rows, cols, spare;
    } cases[] = {{24, 80, 23}, {24, 80, 2}, {24, 80, -1}, {30, 100, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + " x " + std::to_string(c.rows) + " spare " + std::to_string(c.spare));
        open(c.rows, c.cols);
        mem.spare_row = static_cast<int16_t>(c.spare + 1);
        frame();
        for (int step = 0; step < 12; ++step) {
            // Rows 0..23 move up by one or two, new rows come in at the bottom.
            const int k = 1 + step % 2;
            std::memmove(mem.cells, mem.cells + k * CON_COLS * 2, (CON_ROWS - 1 - k) * CON_COLS * 2);
            for (int i = 0; i < k; ++i) fill(CON_ROWS - 2 - i, static_cast<char>('a' + (step * 2 + i) % 26));
            frame();
        }
        std::vector<int> rows(c.rows, -1);
        const int top = (c.rows - (c.rows >= 25 ? 25 : 24)) / 2;
        if (c.rows == 24) {
            rows = rows_but(c.spare < 0 ? 24 : c.spare);
        } else {
            for (int r = 0; r < CON_ROWS; ++r) rows[top + r] = r;
        }
        expect_rows(rows, (c.cols - CON_COLS) / 2);
    }
}

TEST_F(View, MouseCellsMapBackToTheScreen) {
    struct Case {
        int rows, cols, spare, term_row, term_col, row, col;
    } cases[] = {
        {24, 80, 24, 10, 5, 10, 5},
        {24, 80, 2, 1, 0, 1, 0},     // above the spare row: the same row
        {24, 80, 2, 2, 0, 3, 0},     // below it: one further down
        {24, 80, 2, 22, 7, 23, 7},   // the menu bar's items
        {24, 80, 23, 23, 1, 24, 1},  // the status row shown over row 23
        {30, 100, 24, 2, 10, 0, 0},  // the centred screen's first cell
        {30, 100, 24, 26, 89, 24, 79},
        {30, 100, 24, 0, 0, 0, 0},   // a margin: the nearest cell
        {30, 100, 24, 29, 99, 24, 79},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.term_row) + "," + std::to_string(c.term_col));
        open(c.rows, c.cols);
        mem.spare_row = static_cast<int16_t>(c.spare + 1);
        frame();
        int row = -1, col = -1;
        con_view_cell(st, c.term_row, c.term_col, &row, &col);
        EXPECT_EQ(row, c.row);
        EXPECT_EQ(col, c.col);
    }
}

TEST_F(View, TooSmallShowsTheNoticeWithinTheTerminal) {
    open(20, 60);
    st.notice_format = "velor needs at least 80 x 24; this terminal is %d x %d.\nPress q to leave.";
    frame();
    std::string all;
    for (int r = 0; r < 20; ++r) all += term->row(r) + "\n";
    EXPECT_NE(all.find("velor needs at least 80 x 24; this terminal is 60 x 20."), std::string::npos) << all;
    EXPECT_NE(all.find("Press q to leave."), std::string::npos) << all;
    EXPECT_EQ(all.find('A'), std::string::npos) << "no screen memory while too small";
    // A format that does not take two numbers is not used.
    st.notice_format = "%s";
    resize(20, 79);
    frame();
    all.clear();
    for (int r = 0; r < 20; ++r) all += term->row(r) + "\n";
    EXPECT_NE(all.find("79 x 20"), std::string::npos) << all;
    // Large enough again: the screen is back.
    resize(24, 80);
    frame();
    expect_rows(rows_but(24), 0);
}

}  // namespace
