// An xterm line's screen is the outer terminal's size less the status row:
// its program sees that size at start and after every resize of the
// terminal (SIGWINCH on its pty); a classic line stays 80 x 24.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "velterm_fixture.h"

namespace {

struct LineSize : VeltermTest {
    LineSize() : VeltermTest("velterm-size") {}

    // A program that says its terminal's size at every SIGWINCH, and again
    // for every line typed.
    std::string sizer() {
        const std::string path = tmp + "/sizer.sh";
        if (FILE* f = fopen(path.c_str(), "w")) {
            fputs("w() { echo W=$(stty size).; }\n"
                  "trap w WINCH\n"
                  "echo ready.\n"
                  "while :; do sleep 5 & wait $!; done\n",
                  f);
            fclose(f);
        }
        return "/bin/sh " + path;
    }
    void connect(int line, int hotkey) {
        ASSERT_EQ(drv_connect(*d, line).ax, 0);
        drv_line(*d, line)->hotkey = static_cast<uint16_t>(hotkey);
    }
    void expect_driver_size(int line, int rows, int cols) {
        int r = 0, c = 0;
        drv_line_size(*d, line, &r, &c);
        EXPECT_EQ(r, rows);
        EXPECT_EQ(c, cols);
    }
};

TEST_F(LineSize, AnXtermLineTakesTheTerminalsSizeAndItsResizes) {
    struct Case {
        int cols, rows;
        int to_cols, to_rows;
    } cases[] = {{80, 24, 100, 30}, {160, 48, 132, 43}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        ASSERT_NO_FATAL_FAILURE(start_driver("line x profile=xterm pty " + sizer() + "\n"));
        connect(0, 1);
        drv_info(*d)->current = 0;
        auto s = VeltermSession::start({}, tmp, {}, c.cols, c.rows);
        ASSERT_TRUE(s);
        const std::string first = "W=" + std::to_string(c.rows - 1) + " " + std::to_string(c.cols) + ".";
        ASSERT_TRUE(s->wait_for(first));
        expect_driver_size(0, c.rows - 1, c.cols);
        s->tmux->resize(c.to_cols, c.to_rows);
        const std::string after = "W=" + std::to_string(c.to_rows - 1) + " " + std::to_string(c.to_cols) + ".";
        ASSERT_TRUE(s->wait_for(after));
        expect_driver_size(0, c.to_rows - 1, c.to_cols);
        s->tmux->send_keys({"C-]", "x"});
        EXPECT_EQ(s->wait_exit(), 2);
        d.reset();
        driver.reset();
    }
}

// A classic line in a large terminal keeps the PC's 80 x 24 host area; an
// xterm line hidden meanwhile takes the new size when it is shown.
TEST_F(LineSize, ClassicLinesStayAndHiddenLinesTakeTheSizeWhenShown) {
    const std::string prog = sizer();
    ASSERT_NO_FATAL_FAILURE(start_driver("line c pty /bin/sh -c 'n=0; while read l; do n=$((n+1)); echo S$n=$(stty size).; done'\n"
                                         "line x profile=xterm pty " + prog + "\n"));
    connect(0, 1);
    connect(1, 2);
    drv_info(*d)->current = 1;
    auto s = VeltermSession::start({}, tmp, {}, 160, 48);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("W=47 160."));
    s->tmux->send_keys({"M-F1"});
    s->tmux->send_keys({"Enter"});
    ASSERT_TRUE(s->wait_for("S1=24 80."));
    expect_driver_size(0, 24, 80);
    // Resized while the xterm line is hidden: it hears of it when shown.
    s->tmux->resize(120, 40);
    s->tmux->send_keys({"Enter"});
    ASSERT_TRUE(s->wait_for("S2=24 80."));
    expect_driver_size(1, 47, 160);
    s->tmux->send_keys({"M-F2"});
    ASSERT_TRUE(s->wait_for("W=39 120."));
    expect_driver_size(1, 39, 120);
    s->tmux->send_keys({"C-]", "x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

}  // namespace
