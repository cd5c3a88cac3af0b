// Scrollback through tmux: the rows that scrolled off a line's screen come
// back in the view, move with the paging keys, survive a switch and a
// restart, and a key for the host leaves the view and reaches the host; an
// xterm line's history rows keep their colours and UTF-8 text, in the view
// and after a restart or a take-over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "console/strings.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "velterm_fixture.h"

namespace {

// Prints 500 numbered rows, then echoes what it is sent.
const char* kNumbered =
    "/bin/sh -c 'i=1; while [ $i -le 500 ]; do echo row-$i; i=$((i+1)); done; echo done-500; "
    "while read -r l; do echo got-$l; done'";

// Prints `rows` numbered rows and "done-ROWS", then echoes what it is sent.
std::string numbered(int rows) {
    const std::string n = std::to_string(rows);
    return "/bin/sh -c 'i=1; while [ $i -le " + n + " ]; do echo row-$i; i=$((i+1)); done; echo done-" + n +
           "; while read -r l; do echo got-$l; done'";
}

struct Scrollback : VeltermTest {
    Scrollback() : VeltermTest("velterm-scrollback") {}

    void SetUp() override {
        VeltermTest::SetUp();
        if (HasFatalFailure()) return;
        std::string conf = "name Test lines\n";
        conf += std::string("line a pty ") + kNumbered + "\n";
        conf += std::string("line b pty ") + kNumbered + "\n";
        conf += "line c history=0 pty " + std::string(kNumbered) + "\n";
        // Rings that wrap: the first in one write, the second in several
        // (more rows than wait in memory at once).
        conf += "line d history=100 pty " + numbered(500) + "\n";
        conf += "line e history=3000 pty " + numbered(5000) + "\n";
        start_driver(conf);
    }
    std::unique_ptr<VeltermSession> run(const std::vector<std::string>& args) {
        auto s = VeltermSession::start(args, tmp);
        EXPECT_TRUE(s);
        return s;
    }
    static std::string live_status() { return std::string(con_str(20)).substr(0, 20); }
    // Waits until row r of the pane reads `text` (trailing blanks aside).
};

}  // namespace

TEST_F(Scrollback, ViewMovesAndLeavesAndSurvivesSwitchAndRestart) {
    auto s = run({"a"});
    ASSERT_TRUE(s->wait_for("done-500"));
    // The live screen: rows 479..500, "done-500", the cursor's row.
    ASSERT_TRUE(s->wait_row(0, "row-479"));

    s->tmux->send_keys({"M-PPage"});
    ASSERT_TRUE(s->wait_row(0, "row-455"));
    EXPECT_TRUE(s->wait_for("History"));
    s->tmux->send_keys({"PPage"});
    EXPECT_TRUE(s->wait_row(0, "row-431"));
    s->tmux->send_keys({"Up"});
    EXPECT_TRUE(s->wait_row(0, "row-430"));
    s->tmux->send_keys({"NPage"});
    EXPECT_TRUE(s->wait_row(0, "row-454"));
    s->tmux->send_keys({"Down"});
    EXPECT_TRUE(s->wait_row(0, "row-455"));
    // The oldest row: what velterm showed while it connected.
    s->tmux->send_keys({"Home"});
    EXPECT_TRUE(s->wait_row(1, "row-1"));
    s->tmux->send_keys({"End"});
    EXPECT_TRUE(s->wait_row(0, "row-479"));
    EXPECT_TRUE(s->wait_for("History"));
    s->tmux->send_keys({"Escape"});
    EXPECT_TRUE(s->wait_for(live_status()));
    EXPECT_TRUE(s->wait_row(0, "row-479"));

    // The wheel opens it too, three rows up; the key again leaves.
    s->tmux->send_mouse_sgr(64, 5, 5, true);
    EXPECT_TRUE(s->wait_row(0, "row-476"));
    s->tmux->send_keys({"M-PPage"});
    EXPECT_TRUE(s->wait_for(live_status()));

    // A key for the host leaves the view and goes to the host.
    s->tmux->send_keys({"M-PPage"});
    ASSERT_TRUE(s->wait_row(0, "row-455"));
    s->tmux->send_literal("k");
    s->tmux->send_keys({"Enter"});
    EXPECT_TRUE(s->wait_for("got-k"));
    EXPECT_TRUE(s->wait_for(live_status()));

    // Switch away to line b (connected now, its hot key 2) and back.
    s->tmux->send_keys({"M-m"});
    ASSERT_TRUE(s->wait_for(con_str(5)));
    s->tmux->send_keys({"Down", "Enter"});
    ASSERT_TRUE(s->wait_for("done-500"));
    s->tmux->send_keys({"M-F1"});
    s->tmux->send_keys({"M-PPage"});
    EXPECT_TRUE(s->wait_row(0, "row-457"));   // "got-k" and its echo scrolled two more
    s->tmux->send_keys({"Escape"});
    EXPECT_TRUE(s->wait_for(live_status()));

    // Leave keeping the lines, come back: the history is still there.
    s->tmux->send_keys({"M-x"});
    ASSERT_EQ(s->wait_exit(), 2);
    s.reset();
    auto again = run({});
    ASSERT_TRUE(again->wait_for(live_status()));
    again->tmux->send_keys({"M-PPage"});
    EXPECT_TRUE(again->wait_row(0, "row-457"));
    again->tmux->send_keys({"Home"});
    EXPECT_TRUE(again->wait_row(1, "row-1"));
    again->tmux->send_keys({"Escape"});
    EXPECT_TRUE(again->wait_for(live_status()));
    // Hanging up removes the file.
    again->tmux->send_keys({"M-q"});
    EXPECT_EQ(again->wait_exit(), 0);
    EXPECT_NE(access((tmp + "/hst60.0").c_str(), F_OK), 0);
}

TEST_F(Scrollback, RowsOfACatchUpAreKept) {
    // Line b writes its 500 rows with nobody showing it.
    ASSERT_EQ(drv_connect(*d, 1).ax, 0);
    drv_line(*d, 1)->hotkey = 1;
    drv_info(*d)->current = 1;
    // Its rows are all in the ring before velterm starts.
    for (int i = 0; i < 500 && drv_line(*d, 1)->counters[0] < 4402; ++i) usleep(10000);
    auto s = run({});
    ASSERT_TRUE(s->wait_for("done-500"));
    // The screen of a terminal that showed the line all along: the last 23
    // rows, and the cursor's row below them.
    for (int r = 0; r < 22; ++r) EXPECT_TRUE(s->wait_row(r, "row-" + std::to_string(479 + r)));
    EXPECT_TRUE(s->wait_row(22, "done-500"));
    s->tmux->send_keys({"M-PPage", "Home"});
    EXPECT_TRUE(s->wait_row(0, "row-1"));
    s->tmux->send_keys({"Escape"});
    EXPECT_TRUE(s->wait_for(live_status()));
    s->tmux->send_keys({"M-q"});
    EXPECT_EQ(s->wait_exit(), 0);
}

TEST_F(Scrollback, NoHistoryNoView) {
    auto s = run({"c"});
    ASSERT_TRUE(s->wait_for("done-500"));
    s->tmux->send_keys({"M-PPage"});
    s->tmux->send_literal("z");
    s->tmux->send_keys({"Enter"});
    EXPECT_TRUE(s->wait_for("got-z"));
    EXPECT_EQ(s->tmux->capture().find("History"), std::string::npos);
    EXPECT_NE(access((tmp + "/hst60.2").c_str(), F_OK), 0);
    s->tmux->send_keys({"M-q"});
    EXPECT_EQ(s->wait_exit(), 0);
}

// More rows than the line's history keeps: the ring wraps, the oldest rows
// go, and the view shows the newest `history` rows in order, also after a
// restart and after more rows come.
TEST_F(Scrollback, RingKeepsTheNewestRowsWhenItWraps) {
    struct Case {
        const char* line;
        int rows, history;
    } cases[] = {{"d", 500, 100}, {"e", 5000, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto s = run({c.line});
        ASSERT_TRUE(s->wait_for("done-" + std::to_string(c.rows), 20000));
        // Live rows 0..21 are the last 22 numbered rows; the history ends
        // with the row before them.
        const int newest = c.rows - 22;
        ASSERT_TRUE(s->wait_row(0, "row-" + std::to_string(newest + 1)));
        const std::string kept = std::to_string(c.history);
        // The view 24 rows up, then at its top: the newest `history` rows
        // up to history row `last`.
        auto kept_up_to = [&](VeltermSession& v, int last) {
            v.tmux->send_keys({"M-PPage"});
            EXPECT_TRUE(v.wait_row(0, "row-" + std::to_string(last - 23)));
            EXPECT_TRUE(v.wait_for("24 of " + kept + " rows back"));
            v.tmux->send_keys({"Home"});
            for (int r = 0; r < 24; ++r) EXPECT_TRUE(v.wait_row(r, "row-" + std::to_string(last - c.history + 1 + r)));
            EXPECT_TRUE(v.wait_for(kept + " of " + kept + " rows back"));
            v.tmux->send_keys({"Escape"});
            EXPECT_TRUE(v.wait_for(live_status()));
        };
        kept_up_to(*s, newest);

        // The file holds the ring for the next velterm; two more rows (the
        // echo of a line and the host's answer) push out the two oldest.
        s->tmux->send_keys({"M-x"});
        ASSERT_EQ(s->wait_exit(), 2);
        s.reset();
        auto again = run({c.line});
        ASSERT_TRUE(again->wait_for(live_status()));
        again->tmux->send_literal("k");
        again->tmux->send_keys({"Enter"});
        ASSERT_TRUE(again->wait_for("got-k"));
        ASSERT_TRUE(again->wait_row(0, "row-" + std::to_string(newest + 3)));
        kept_up_to(*again, newest + 2);
        again->tmux->send_keys({"M-q"});
        EXPECT_EQ(again->wait_exit(), 0);
    }
}

namespace {

// An xterm line's history: rows in colour with UTF-8 text, printed by a
// script, each ending in plain text.
struct GridScrollback : VeltermTest {
    GridScrollback() : VeltermTest("velterm-grid-scrollback") {}

    static std::string row_printf(const std::string& n) {
        return "printf '\\033[38;5;196mrow-%d\\033[0m caf\\303\\251 \\344\\270\\255 \\033[1;44mblue\\033[0m "
               "\\316\\273 end\\n' " + n;
    }
    // The text of numbered row n as the pane shows it.
    static std::string row_text(int n) {
        return "row-" + std::to_string(n) + " caf\xC3\xA9 \xE4\xB8\xAD blue \xCE\xBB end";
    }
    void SetUp() override {
        VeltermTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string script = tmp + "/rows.sh";
        std::ofstream(script) << "i=1\nwhile [ $i -le 200 ]; do " << row_printf("$i")
                              << "; i=$((i+1)); done\necho done-200\nwhile read -r l; do echo got-$l; done\n";
        start_driver("name Test lines\nline x profile=xterm history=1000 pty /bin/sh " + script + "\n");
    }
    // tmux's own pane of the grid's size showing rows first..first+23 as
    // the host printed them, with their renditions (capture-pane -e).
    std::vector<std::string> as_tmux_shows(int first) {
        const std::string script = tmp + "/some-rows.sh";
        std::ofstream(script) << "i=" << first << "\nwhile [ $i -lt " << first + 23 << " ]; do " << row_printf("$i")
                              << "; i=$((i+1)); done\n"
                              << row_printf("$i").substr(0, row_printf("$i").find("end\\n")) << "end' $i\n"
                              << "exec sleep 60\n";
        auto bare = TmuxSession::start("/bin/sh " + script, 80, 24);
        EXPECT_TRUE(bare);
        if (!bare) return {};
        EXPECT_TRUE(bare->wait_for("row-" + std::to_string(first + 23) + " "));
        return pane_rows(*bare, 24);
    }
    static std::vector<std::string> pane_rows(TmuxSession& t, int n) {
        std::vector<std::string> out;
        std::istringstream in(t.capture(true));
        std::string line;
        while (static_cast<int>(out.size()) < n && std::getline(in, line)) out.push_back(line);
        out.resize(static_cast<size_t>(n));
        return out;
    }
    static void open_history(VeltermSession& s) {
        s.tmux->send_keys({"C-]"});
        s.tmux->send_literal("[");
        EXPECT_TRUE(s.wait_for("History"));
    }
    // The view one page up: rows 155..178, colours and text as tmux shows them.
    void page_up_as_tmux(VeltermSession& s, const std::vector<std::string>& want) {
        open_history(s);
        ASSERT_TRUE(s.wait_row(0, row_text(155)));
        ASSERT_TRUE(s.wait_row(23, row_text(178)));
        const std::vector<std::string> ours = pane_rows(*s.tmux, 24);
        for (int r = 0; r < 24; ++r) EXPECT_EQ(ours[r], want[r]) << "view row " << r;
    }
};

}  // namespace

TEST_F(GridScrollback, ViewKeepsColoursAndTextAndSurvivesARestartAndATakeOver) {
    const std::vector<std::string> want = as_tmux_shows(155);
    ASSERT_EQ(want.size(), 24u);
    auto s = VeltermSession::start({"x"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("done-200"));
    // The live screen: rows 179..200, "done-200", the cursor's row.
    ASSERT_TRUE(s->wait_row(0, row_text(179)));

    ASSERT_NO_FATAL_FAILURE(page_up_as_tmux(*s, want));
    s->tmux->send_keys({"PPage"});
    EXPECT_TRUE(s->wait_row(0, row_text(131)));
    s->tmux->send_keys({"Up"});
    EXPECT_TRUE(s->wait_row(0, row_text(130)));
    s->tmux->send_keys({"Down", "NPage"});
    EXPECT_TRUE(s->wait_row(0, row_text(155)));
    s->tmux->send_keys({"Home"});
    bool first_row = false;
    for (int i = 0; i < 100 && !first_row; ++i, usleep(20000))
        for (int r = 0; r < 3; ++r) first_row = first_row || s->row(r).rfind(row_text(1), 0) == 0;
    EXPECT_TRUE(first_row) << s->tmux->capture();
    s->tmux->send_keys({"End"});
    EXPECT_TRUE(s->wait_row(0, row_text(179)));
    s->tmux->send_keys({"Escape"});
    EXPECT_TRUE(s->tmux->wait_gone("History"));

    // The wheel on the main screen opens it three rows up; the key leaves.
    s->tmux->send_mouse_sgr(64, 5, 5, true);
    EXPECT_TRUE(s->wait_row(0, row_text(176)));
    s->tmux->send_keys({"Escape"});
    EXPECT_TRUE(s->tmux->wait_gone("History"));

    // Leave keeping the lines; the next velterm has the same history.
    s->tmux->send_keys({"C-]"});
    s->tmux->send_literal("x");
    ASSERT_EQ(s->wait_exit(), 2);
    s.reset();
    auto again = VeltermSession::start({}, tmp);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->wait_for("done-200"));
    ASSERT_NO_FATAL_FAILURE(page_up_as_tmux(*again, want));
    again->tmux->send_keys({"Escape"});
    EXPECT_TRUE(again->tmux->wait_gone("History"));

    // A take-over from another terminal: its view has it too.
    auto taker = VeltermSession::start({"-d"}, tmp);
    ASSERT_TRUE(taker);
    EXPECT_EQ(again->wait_exit(), 2);
    ASSERT_TRUE(taker->wait_for("done-200"));
    ASSERT_NO_FATAL_FAILURE(page_up_as_tmux(*taker, want));
    taker->tmux->send_keys({"Escape"});
    EXPECT_TRUE(taker->tmux->wait_gone("History"));
    taker->tmux->send_keys({"C-]"});
    taker->tmux->send_literal("x");
    EXPECT_EQ(taker->wait_exit(), 2);
}
