// velterm in the outer terminals people have: its title, and 80 x 24,
// larger and smaller panes, resized while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/strings.h"
#include "test_files.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "term/velterm.h"
#include "velterm_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sizes : VeltermTest {
    Sizes() : VeltermTest("velterm-sizes") {}

    std::unique_ptr<VeltermSession> run(const std::vector<std::string>& args, int cols, int rows) {
        auto s = VeltermSession::start(args, tmp, {}, cols, rows);
        EXPECT_TRUE(s);
        return s;
    }
    static std::string pane_title(VeltermSession& s) {
        std::string t = s.tmux->tmux({"display-message", "-p", "-t", s.tmux->target, "#{pane_title}"});
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        return t;
    }
    static bool wait_title(VeltermSession& s, const std::string& want, int timeout_ms = 5000) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            std::string t = pane_title(s);
            if (t == want) return true;
            if (Clock::now() > until) {
                ADD_FAILURE() << "title is \"" << t << "\", not \"" << want << "\"";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

std::string host(const std::string& greeting) { return "/bin/sh -c 'printf \"" + greeting + "\\\\r\\\\n\"; exec cat'"; }

#define START(...) ASSERT_NO_FATAL_FAILURE(start(__VA_ARGS__))

}  // namespace

TEST_F(Sizes, TitleNamesTheShownLineAndComesBackAtTheEnd) {
    START({{"shell", host("shell-ready")}, {"other", host("other-ready")}});
    auto s = run({"/a"}, 80, 25);
    ASSERT_TRUE(s->wait_for(con_str(6)));
    // The menu shows no line: the title is velor's name alone.
    ASSERT_TRUE(wait_title(*s, con_str(4)));
    s->tmux->send_keys({"Enter"});
    ASSERT_TRUE(s->wait_for("shell-ready"));
    EXPECT_TRUE(wait_title(*s, "velor: shell (Test lines)"));
    // Leaving puts back the title the terminal had before.
    s->tmux->send_keys({"M-x"});
    EXPECT_EQ(s->wait_exit(), 2);
    // tmux's own title of a pane is the host's name.
    std::string host_name = s->tmux->tmux({"display-message", "-p", "#{host}"});
    while (!host_name.empty() && host_name.back() == '\n') host_name.pop_back();
    EXPECT_TRUE(wait_title(*s, host_name));
}

namespace {

// Where the 80 x 25 screen sits in a pane of this size, and which screen
// row each pane row shows when row `spare` is left out of 24.
struct Place {
    int top, left;
};
Place place_of(int cols, int rows) { return {rows >= 25 ? (rows - 25) / 2 : 0, (cols - 80) / 2}; }

std::string status_text() { return std::string(con_str(20)).substr(0, 20); }

}  // namespace

// In 80 x 24 and larger panes: the menu with its whole bar, help, a line's
// screen with the status row shown for a while, the statistics box with the
// status row under it, and leaving with the lines kept.
TEST_F(Sizes, MenuLineHelpAndBoxesInEachSize) {
    START({{"shell", host("shell-ready")}});
    for (auto [cols, rows] : {std::pair{80, 24}, std::pair{100, 30}}) {
        SCOPED_TRACE(std::to_string(cols) + " x " + std::to_string(rows));
        const Place p = place_of(cols, rows);
        auto s = run({"/a"}, cols, rows);
        ASSERT_TRUE(s->wait_for(con_str(6)));
        // The menu bar's items are on its middle row, the title on the first.
        const int bar = p.top + (rows == 24 ? 22 : 23);
        EXPECT_TRUE(s->wait_for(con_str(11)));
        EXPECT_NE(s->cells(bar).find(con_str(11)), std::string::npos) << s->cells(bar);
        EXPECT_NE(s->cells(p.top).find(con_str(4)), std::string::npos) << s->cells(p.top);
        EXPECT_EQ(s->cells(p.top).substr(0, p.left), std::string(p.left, ' '));
        // Help, and back.
        s->tmux->send_keys({"F1"});
        ASSERT_TRUE(s->wait_for(con_str(19)));
        s->tmux->send_keys({"Escape"});
        ASSERT_TRUE(s->tmux->wait_gone(con_str(19)));
        // The line, entered with a click on its row of the list (screen row 5).
        const int list_row = p.top + (rows == 24 ? 4 : 5);
        s->tmux->send_mouse_sgr(0, list_row, p.left + 10, true);
        s->tmux->send_mouse_sgr(0, list_row, p.left + 10, false);
        s->tmux->send_mouse_sgr(0, list_row, p.left + 10, true);
        s->tmux->send_mouse_sgr(0, list_row, p.left + 10, false);
        ASSERT_TRUE(s->wait_for("shell-ready"));
        int at = -1;
        for (int r = 0; r < rows && at < 0; ++r)
            if (s->cells(r).find("shell-ready") != std::string::npos) at = r;
        EXPECT_TRUE(at >= p.top && at < p.top + 23) << at;
        EXPECT_GE(s->cells(at).find("shell-ready"), static_cast<size_t>(p.left));
        EXPECT_EQ(s->cells(at).substr(0, p.left), std::string(p.left, ' '));
        // The status row is on the pane's last screen row: for good on a
        // larger pane, for a few seconds over row 23 on 24 rows.
        ASSERT_TRUE(s->wait_for(status_text()));
        EXPECT_EQ(s->cells(p.top + 23 + (rows == 24 ? 0 : 1)).substr(p.left, 20), status_text());
        if (rows == 24) {
            EXPECT_TRUE(s->tmux->wait_gone(status_text(), 8000));
        }
        // The statistics box brings the status row back while it is open.
        s->tmux->send_keys({"M-i"});
        ASSERT_TRUE(s->wait_for(con_str(33)));
        EXPECT_TRUE(s->wait_for(status_text()));
        s->tmux->send_keys({"Escape"});
        ASSERT_TRUE(s->tmux->wait_gone(con_str(33)));
        s->tmux->send_keys({"M-x"});
        EXPECT_EQ(s->wait_exit(), 2);
    }
}

// Too small: a notice that says so, and q, Esc or Ctrl-C leave with the
// lines kept; growing the pane brings the screen back at once.
TEST_F(Sizes, SmallPaneNoticeAndItsLeaveKeys) {
    START({{"shell", host("shell-ready")}});
    for (const char* key : {"q", "Escape", "C-c"}) {
        SCOPED_TRACE(key);
        auto s = run({"shell"}, 60, 20);
        ASSERT_TRUE(s->wait_for("this terminal is 60 x 20"));
        s->tmux->send_keys({"M-i"});   // dropped: nothing can be seen
        s->tmux->send_keys({key});
        EXPECT_EQ(s->wait_exit(), 2);
        EXPECT_EQ(drv_line(*d, 0)->state, LINE_CONNECTED);
    }
    auto s = run({"shell"}, 60, 20);
    ASSERT_TRUE(s->wait_for("this terminal is 60 x 20"));
    s->tmux->resize(80, 24);
    ASSERT_TRUE(s->wait_for("shell-ready"));
    s->tmux->resize(79, 24);
    ASSERT_TRUE(s->wait_for("this terminal is 79 x 24"));
    s->tmux->resize(80, 25);
    ASSERT_TRUE(s->wait_for("shell-ready"));
    s->tmux->send_keys({"M-x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

// A line that floods while the pane is resized in every direction: each
// size shows its picture at once, and velterm still answers.
TEST_F(Sizes, ResizedWhileALineFloods) {
    START({{"flood", "/bin/sh -c 'i=0; while :; do i=$((i+1)); echo \"flood line $i\"; done'"}});
    auto s = run({"flood"}, 80, 25);
    ASSERT_TRUE(s->wait_for("flood line"));
    struct Size {
        int cols, rows;
    } sizes[] = {{100, 30}, {60, 20}, {80, 24}, {120, 40}, {80, 25}, {79, 26}, {100, 24}};
    for (const Size& z : sizes) {
        SCOPED_TRACE(std::to_string(z.cols) + " x " + std::to_string(z.rows));
        s->tmux->resize(z.cols, z.rows);
        if (z.cols < 80 || z.rows < 24) {
            EXPECT_TRUE(s->wait_for("this terminal is " + std::to_string(z.cols) + " x " + std::to_string(z.rows)));
            continue;
        }
        const Place p = place_of(z.cols, z.rows);
        // The host's lines at the screen's place, blank margins around it.
        bool placed = false;
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (!placed && Clock::now() < until) {
            std::vector<std::string> rows = s->rows();
            rows.resize(static_cast<size_t>(z.rows));
            placed = true;
            for (int r = 0; placed && r < z.rows; ++r) {
                std::string cells = utf8_to_cells(rows[r]);
                const bool screen_row = r >= p.top && r < p.top + (z.rows >= 25 ? 25 : 24);
                if (!screen_row) placed = cells.find_first_not_of(' ') == std::string::npos;
                else if (r < p.top + 23) placed = cells.substr(0, p.left + 11) == std::string(p.left, ' ') + "flood line ";
            }
            if (!placed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::string why;
        for (const std::string& r : s->rows()) why += "|" + utf8_to_cells(r) + "|\n";
        EXPECT_TRUE(placed) << why;
    }
    s->tmux->send_keys({"M-x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

// On 24 rows the sibling line's window and the transfer window show whole,
// and what they cover comes back.
TEST_F(Sizes, SiblingAndTransferWindowsOnTwentyFourRows) {
    START({{"shell commands=all", "/bin/sh"}}, "setup");
    {
        auto s = run({"/a"}, 80, 24);
        ASSERT_TRUE(s->wait_for(con_str(11)));
        s->tmux->send_literal("l");
        // The window's title and footer: its first and last rows.
        ASSERT_TRUE(s->wait_for("Line set-up"));
        EXPECT_TRUE(s->wait_for("Enter store   Esc leave unchanged"));
        s->tmux->send_keys({"Escape"});
        ASSERT_TRUE(s->tmux->wait_gone("Line set-up"));
        // The menu bar is whole again.
        EXPECT_TRUE(s->wait_for(con_str(11)));
        EXPECT_NE(s->cells(22).find(con_str(11)), std::string::npos) << s->cells(22);
        s->tmux->send_literal("g");
        std::string pc = test_temp_dir(), host = test_temp_dir();
        write_file(host + "/big.bin", std::string(4 << 20, 'x'));
        s->tmux->send_literal("cd " + host + " && echo marker-$((40+2))\r");
        ASSERT_TRUE(s->wait_for("marker-42"));
        s->tmux->send_literal(build_path("bin/velhost") + " put -v -d " + pc + " big.bin; echo done-$?\r");
        EXPECT_TRUE(s->wait_for("File transfer", 20000));
        EXPECT_TRUE(s->wait_for("4194304", 5000));
        ASSERT_TRUE(s->wait_for("done-0", 120000));
        EXPECT_TRUE(s->tmux->wait_gone("File transfer", 5000));
        EXPECT_TRUE(s->wait_for("marker-42"));
        s->tmux->send_keys({"M-x"});
        EXPECT_EQ(s->wait_exit(), 2);
    }
}
