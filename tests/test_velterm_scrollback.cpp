// Scrollback through tmux: the rows that scrolled off a line's screen come
// back in the view, move with the paging keys, survive a switch and a
// restart, and a key for the host leaves the view and reaches the host.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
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

struct Scrollback : VeltermTest {
    Scrollback() : VeltermTest("velterm-scrollback") {}

    void SetUp() override {
        VeltermTest::SetUp();
        if (HasFatalFailure()) return;
        std::string conf = "name Test lines\n";
        conf += std::string("line a pty ") + kNumbered + "\n";
        conf += std::string("line b pty ") + kNumbered + "\n";
        conf += "line c history=0 pty " + std::string(kNumbered) + "\n";
        start_driver(conf);
    }
    std::unique_ptr<VeltermSession> run(const std::vector<std::string>& args) {
        auto s = VeltermSession::start(args, tmp);
        EXPECT_TRUE(s);
        return s;
    }
    static std::string live_status() { return std::string(con_str(20)).substr(0, 20); }
    // Waits until row r of the pane reads `text` (trailing blanks aside).
    static bool row_is(VeltermSession& s, int r, const std::string& text) {
        for (int i = 0; i < 250; ++i) {
            std::string row = s.row(r);
            while (!row.empty() && row.back() == ' ') row.pop_back();
            if (row == text) return true;
            usleep(20000);
        }
        ADD_FAILURE() << "row " << r << " is \"" << s.row(r) << "\", not \"" << text << "\"";
        return false;
    }
};

}  // namespace

TEST_F(Scrollback, ViewMovesAndLeavesAndSurvivesSwitchAndRestart) {
    auto s = run({"a"});
    ASSERT_TRUE(s->wait_for("done-500"));
    // The live screen: rows 479..500, "done-500", the cursor's row.
    ASSERT_TRUE(row_is(*s, 0, "row-479"));

    s->tmux->send_keys({"M-PPage"});
    ASSERT_TRUE(row_is(*s, 0, "row-455"));
    EXPECT_TRUE(s->wait_for("History"));
    s->tmux->send_keys({"PPage"});
    EXPECT_TRUE(row_is(*s, 0, "row-431"));
    s->tmux->send_keys({"Up"});
    EXPECT_TRUE(row_is(*s, 0, "row-430"));
    s->tmux->send_keys({"NPage"});
    EXPECT_TRUE(row_is(*s, 0, "row-454"));
    s->tmux->send_keys({"Down"});
    EXPECT_TRUE(row_is(*s, 0, "row-455"));
    // The oldest row: what velterm showed while it connected.
    s->tmux->send_keys({"Home"});
    EXPECT_TRUE(row_is(*s, 1, "row-1"));
    s->tmux->send_keys({"End"});
    EXPECT_TRUE(row_is(*s, 0, "row-479"));
    EXPECT_TRUE(s->wait_for("History"));
    s->tmux->send_keys({"Escape"});
    EXPECT_TRUE(s->wait_for(live_status()));
    EXPECT_TRUE(row_is(*s, 0, "row-479"));

    // The wheel opens it too, three rows up; the key again leaves.
    s->tmux->send_mouse_sgr(64, 5, 5, true);
    EXPECT_TRUE(row_is(*s, 0, "row-476"));
    s->tmux->send_keys({"M-PPage"});
    EXPECT_TRUE(s->wait_for(live_status()));

    // A key for the host leaves the view and goes to the host.
    s->tmux->send_keys({"M-PPage"});
    ASSERT_TRUE(row_is(*s, 0, "row-455"));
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
    EXPECT_TRUE(row_is(*s, 0, "row-457"));   // "got-k" and its echo scrolled two more
    s->tmux->send_keys({"Escape"});
    EXPECT_TRUE(s->wait_for(live_status()));

    // Leave keeping the lines, come back: the history is still there.
    s->tmux->send_keys({"M-x"});
    ASSERT_EQ(s->wait_exit(), 2);
    s.reset();
    auto again = run({});
    ASSERT_TRUE(again->wait_for(live_status()));
    again->tmux->send_keys({"M-PPage"});
    EXPECT_TRUE(row_is(*again, 0, "row-457"));
    again->tmux->send_keys({"Home"});
    EXPECT_TRUE(row_is(*again, 1, "row-1"));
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
    for (int r = 0; r < 22; ++r) EXPECT_TRUE(row_is(*s, r, "row-" + std::to_string(479 + r)));
    EXPECT_TRUE(row_is(*s, 22, "done-500"));
    s->tmux->send_keys({"M-PPage", "Home"});
    EXPECT_TRUE(row_is(*s, 0, "row-1"));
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
