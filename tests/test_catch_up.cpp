// A backlog's catch-up on a real driver's lines, both profiles: the shown
// line's bytes through catch_up_step (rows nobody can see left unfed, in
// pieces as the line loop takes them, the bytes arriving a part at a time)
// end with the same screen, cursor, modes, history and answers as the same
// bytes fed to the emulation one at a time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "driver_fixture.h"
#include "emu/emu.h"
#include "emu/line_state.h"
#include "temp_dir.h"
#include "term/velterm.h"

namespace {

// What one run leaves behind, copied out by value because the next run resets the shared console.
// attr is filled for classic lines and stays 0 on both sides for xterm.
struct Ended {
    std::string cells;      // classic: the PC screen; xterm: the line's state record
    int row = 0, col = 0;
    uint16_t attr = 0;
    int16_t scroll_top = 0, scroll_bottom = 0;
    uint32_t last_char = 0;
    std::vector<std::string> history;   // the kept rows, oldest first
    std::string replies;
};

struct CatchUpEqual : ::testing::Test {
    BoundDriver b;
    // Called once for each case rather than from SetUp, since the options differ by case. A failed
    // ASSERT leaves this method alone, so the caller has to check for fatal failures.
    void start(const std::string& options) {
        const std::string dir = test_temp_dir();
        setenv("TMP", dir.c_str(), 1);
        // Two lines alike: one fed a byte at a time, one caught up.
        b = bound_driver_start("line slow " + options + " pty /bin/sh -c 'sleep 60'\nline fast " + options +
                               " pty /bin/sh -c 'sleep 60'\n");
        ASSERT_TRUE(b.d);
        // vt holds plain pointers while b owns the driver, so TearDown has to clear them before
        // start() assigns a new b.
        vt.drivers = {b.d.get()};
        vt.cur_driver = b.d.get();
        term_emu_hooks_install();
    }
    // Runs by hand after each case and once more from gtest at the end of the test, so each step
    // must stand being repeated. b.d is still set the second time.
    void TearDown() override {
        host_io_use_script(nullptr);
        catch_up_forget();
        if (b.d) {
            delete_line_history(vector(), 0);
            delete_line_history(vector(), 1);
        }
        vt.drivers.clear();
        vt.cur_driver = nullptr;
    }

    int vector() { return drv_info(*b.d)->int_number; }

    // Reads the shared console and history, so it has to run before the next reset. The classic
    // and xterm branches build different records, comparable only within one profile.
    Ended ended(EmuLine& e, const std::string& replies) {
        Ended r;
        r.replies = replies;
        if (e.profile == EmuProfile::classic) {
            r.cells.assign(reinterpret_cast<const char*>(con_screen.screen_mem), CON_CELLS_BYTES);
            r.row = con_screen.cursor_row;
            r.col = con_screen.cursor_col;
            r.attr = con_screen.attr_word;
            history_flush();
            // One classic history row: 80 cells of two bytes, a character and its attribute.
            std::string row(160, '\0');
            for (uint64_t k = 0; k < history_rows(); ++k) {
                EXPECT_TRUE(history_row(k, reinterpret_cast<uint8_t*>(row.data())));
                r.history.push_back(row);
            }
        } else {
            r.cells = emu_line_state_save(e);
            r.row = e.cur_row;
            r.col = e.cur_col;
            history_grid_flush();
            EmuGrid g;
            // A grid of one row, filled again for each history row.
            emu_grid_init(g, 1, e.grid.cols);
            for (uint64_t k = 0; k < history_grid_rows(); ++k) {
                EXPECT_TRUE(history_grid_row(k, g, 0));
                std::string row;
                std::u32string text;
                for (int c = 0; c < g.cols; ++c) {
                    const EmuCell& cell = emu_grid_cell(g, 0, c);
                    text.clear();
                    emu_cell_text(g, cell, text);
                    char buf[64];
                    // Each cell becomes its fields in hex, then its text as decimal code points,
                    // so a lost combining mark shows too. A cell with ch 0x41, the other fields 0
                    // and the text A gives "41/0/0/0/0;65,".
                    std::snprintf(buf, sizeof buf, "%x/%x/%x/%x/%x;", static_cast<unsigned>(cell.ch), cell.fg,
                                  cell.bg, static_cast<unsigned>(cell.attr), static_cast<unsigned>(cell.flags));
                    row += buf;
                    for (char32_t ch : text) row += std::to_string(static_cast<uint32_t>(ch)) + ",";
                }
                // Tells a row that wrapped from one with the same cells that did not.
                row += emu_grid_row_wrapped(g, 0) ? "W" : "";
                r.history.push_back(row);
            }
        }
        r.scroll_top = e.scroll_top;
        r.scroll_bottom = e.scroll_bottom;
        r.last_char = e.last_char;
        return r;
    }

    EmuLine line_of(int line, EmuProfile profile, int rows, int cols) {
        EmuLine e = emu_line_new(profile);
        const LineOptions o = drv_options(*b.d, line);
        // The charset option is a fixed array, so strnlen bounds the read even if no NUL ends it.
        charset_open(e.charset, std::string_view(o.charset, strnlen(o.charset, sizeof o.charset)));
        // rows and cols count for xterm alone; the classic cases pass 25 by 80 and nothing reads
        // it.
        if (profile == EmuProfile::xterm) emu_resize(e, rows, cols);
        return e;
    }

    // The reference run. The script is in place before the first byte so that answers to queries
    // gather in its output.
    Ended slow(const std::string& stream, EmuProfile profile, int rows, int cols) {
        console_headless_reset();
        current_of(b.d.get()) = 0;
        HostScript script;
        host_io_use_script(&script);
        EmuLine e = line_of(0, profile, rows, cols);
        for (char c : stream) {
            const auto byte = static_cast<uint8_t>(c);
            emu_feed(e, &byte, 1);
        }
        // The script is a local, so the host side must let go of its pointer before this returns.
        host_io_use_script(nullptr);
        return ended(e, script.output);
    }

    // The bytes come `arrive` at a time; the loop takes pieces of `piece`
    // and settles every `settle_every` steps (a frame), as the line loop does.
    Ended fast(const std::string& stream, EmuProfile profile, int rows, int cols, size_t arrive, size_t piece,
               int settle_every, uint64_t* skipped) {
        console_headless_reset();
        current_of(b.d.get()) = 1;
        catch_up_forget();
        HostScript script;
        host_io_use_script(&script);
        EmuLine e = line_of(1, profile, rows, cols);
        if (profile == EmuProfile::classic) con_scroll_window_begin();
        // The count runs on across runs; the difference from here is this run's share.
        const uint64_t before = catch_up_rows_skipped();
        size_t given = 0;
        int steps = 0;
        // One piece taken for each part that arrives, as the line loop reads
        // ahead once for each piece it feeds.
        while (given < stream.size() || script.pos < script.input.size()) {
            if (given < stream.size()) {
                const size_t n = std::min(arrive, stream.size() - given);
                script.input.append(stream, given, n);
                given += n;
            }
            // A step that returns 0 ends the loop even with bytes left, so a stalled catch-up goes
            // on to the comparison instead of hanging the test.
            if (catch_up_step(b.d.get(), 1, e, piece) == 0) break;
            // With settle_every 7 this settles after steps 7, 14 and so on. With 0 the first test
            // also keeps the remainder from dividing by zero.
            if (settle_every && ++steps % settle_every == 0) catch_up_settle(b.d.get(), 1, e);
        }
        // The last settle comes before ended() reads the screen, and before the scroll window
        // closes. With settle_every 0 it is the only one.
        catch_up_settle(b.d.get(), 1, e);
        if (profile == EmuProfile::classic) con_scroll_window_end();
        *skipped = catch_up_rows_skipped() - before;
        host_io_use_script(nullptr);
        return ended(e, script.output);
    }
};

// The first divisor that fits decides: row 0 is blank, and row 7387 (83 times 89) is filled with
// '='. At width 80, row 89 has 79 characters, row 83 has 80, and row 79 has 87 and so runs past
// the edge. Widths must exceed the 28 characters of the plain text, or resize would cut it.
std::string numbered_rows(int from, int count, int width) {
    std::string s;
    char row[600];
    for (int i = from; i < from + count; ++i) {
        const int n = std::snprintf(row, sizeof row, "%08d the quick brown fox", i);
        std::string text(row, static_cast<size_t>(n));
        // Some rows are blank, some as long as the row takes, some longer.
        if (i % 97 == 0) text.clear();
        else if (i % 89 == 0) text.resize(static_cast<size_t>(width - 1), '=');
        else if (i % 83 == 0) text.resize(static_cast<size_t>(width), '#');
        else if (i % 79 == 0) text.resize(static_cast<size_t>(width + 7), '+');
        // As a terminal's output processing gives them too: CR CR LF.
        s += text + (i % 5 == 0 ? "\r\r\n" : "\r\n");
    }
    return s;
}

std::string repeated(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
}

void expect_equal(const Ended& a, const Ended& b) {
    // Compared inside EXPECT_TRUE so that a failure does not print the whole screen's bytes.
    EXPECT_TRUE(a.cells == b.cells) << "screens differ";
    EXPECT_EQ(a.row, b.row);
    EXPECT_EQ(a.col, b.col);
    EXPECT_EQ(a.attr, b.attr);
    EXPECT_EQ(a.scroll_top, b.scroll_top);
    EXPECT_EQ(a.scroll_bottom, b.scroll_bottom);
    EXPECT_EQ(a.last_char, b.last_char);
    EXPECT_EQ(a.replies, b.replies);
    // Equal sizes are asserted first because the loop indexes b by a's count. It stops at the
    // first differing row, and the test goes on with the next feed.
    ASSERT_EQ(a.history.size(), b.history.size());
    for (size_t k = 0; k < a.history.size(); ++k) ASSERT_EQ(a.history[k], b.history[k]) << "history row " << k;
}

TEST_F(CatchUpEqual, EndsAsIfEveryByteWereFed) {
    struct Case {
        const char* what;
        const char* options;
        EmuProfile profile;
        int rows, cols;
        std::string stream;
        bool skips;   // rows must have been left unfed
    };
    const int w = 80;
    const std::string many = numbered_rows(0, 6000, w);
    // The streams put something between or after plain runs that depends on exact state. ESC[6n
    // and ESC[c ask for answers, ESC[5;10r confines scrolling to rows 5 to 10, and ESC[5b repeats
    // the last character printed, here the x of "fox" 600 blank rows back. ESC[?1049h and l enter
    // and leave the alternate screen. The e before the combining accent is written \x65 because a
    // plain e would be read as part of the hex escape before it.
    const Case cases[] = {
        {"classic, plain rows", "history=500", EmuProfile::classic, 25, 80, many, true},
        {"classic, colours and a cursor report between runs", "history=500", EmuProfile::classic, 25, 80,
         "\x1b[1;33;44m" + many + "\x1b[0m\x1b[6n" + numbered_rows(6000, 3000, w) + "\x1b[7mtail", true},
        {"classic, no history", "history=0", EmuProfile::classic, 25, 80, many + "end", true},
        {"classic, a history larger than its buffer", "history=12000", EmuProfile::classic, 25, 80,
         numbered_rows(0, 30000, w), true},
        {"classic, a region set late", "history=300", EmuProfile::classic, 25, 80,
         many + "\x1b[5;10r\x1b[10H" + numbered_rows(1, 40, w) + "\x1b[r\x1b[24H" + numbered_rows(7, 900, w), true},
        {"classic, a backlog that ends in few rows", "history=500", EmuProfile::classic, 25, 80,
         numbered_rows(0, 400, w) + "\x1b[2J\x1b[H" + numbered_rows(0, 900, w) + "\x1b[2J", true},
        {"classic, LF alone ends no plain row", "history=200", EmuProfile::classic, 25, 80,
         std::string(30000, 'x') + "\n" + numbered_rows(0, 2000, w), true},
        {"xterm, plain rows", "profile=xterm history=500", EmuProfile::xterm, 30, 100, numbered_rows(0, 6000, 100),
         true},
        {"xterm, blank rows then REP after the run", "profile=xterm history=400", EmuProfile::xterm, 24, 80,
         numbered_rows(0, 3000, 80) + repeated("\r\n", 600) + "\x1b[5b\x1b[c", true},
        {"xterm, UTF-8 and colours between runs", "profile=xterm charset=UTF-8 history=300", EmuProfile::xterm,
         24, 80,
         numbered_rows(0, 2500, 80) + "\x1b[38;2;1;2;3m\xd0\x96\xe4\xb8\xad\x65\xcc\x81\r\n" +
             numbered_rows(3, 2500, 80) + "\x1b[?1049h" + numbered_rows(0, 900, 80) + "\x1b[?1049l",
         true},
        {"xterm, a wide screen", "profile=xterm history=1000", EmuProfile::xterm, 60, 200,
         numbered_rows(0, 8000, 200), true},
    };
    // In turn: the whole stream at once, settled only at the end; large parts with a settle every
    // 7 steps; parts of 1000 bytes; and pieces of 100 bytes, which cut rows in the middle.
    struct Feed {
        size_t arrive, piece;
        int settle_every;
    } feeds[] = {{size_t(1) << 30, 4096, 0}, {65536, 4096, 7}, {1000, 777, 0}, {40000, 100, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(start(c.options));
        const Ended want = slow(c.stream, c.profile, c.rows, c.cols);
        for (const Feed& f : feeds) {
            SCOPED_TRACE("arriving " + std::to_string(f.arrive) + ", pieces of " + std::to_string(f.piece));
            uint64_t skipped = 0;
            const Ended got = fast(c.stream, c.profile, c.rows, c.cols, f.arrive, f.piece, f.settle_every, &skipped);
            expect_equal(want, got);
            // A plain row is 30 bytes with its CR LF, so a part of 1000 bytes holds about 33 rows,
            // little more than a screen. Skipping is therefore not demanded of that feed.
            if (c.skips && f.arrive > 10000) {
                EXPECT_GT(skipped, 0u);
            }
            delete_line_history(vector(), 1);
        }
        TearDown();
    }
}

}  // namespace
