// Lines that are not shown are emulated as their bytes arrive: a hidden
// line's requests are answered at once, its screen is there the moment it
// is shown, and its output never reaches the shown line's screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "driver/driver.h"
#include "velterm_fixture.h"

namespace {

struct Hidden : VeltermTest {
    Hidden() : VeltermTest("velterm-hidden") {}

    void connect(int line, int hotkey) {
        ASSERT_EQ(drv_connect(*d, line).ax, 0);
        drv_line(*d, line)->hotkey = static_cast<uint16_t>(hotkey);
    }
    std::string script(const std::string& name, const std::string& body) {
        std::string path = tmp + "/" + name + ".sh";
        if (FILE* f = fopen(path.c_str(), "w")) {
            fputs(body.c_str(), f);
            fclose(f);
        }
        return "/bin/sh " + path;
    }
    std::string read_file(const std::string& name) {
        std::ifstream in(tmp + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void touch(const std::string& name) {
        if (FILE* f = fopen((tmp + "/" + name).c_str(), "w")) fclose(f);
    }
    // Waits for the file to hold `want`; what it holds then.
    std::string wait_file(const std::string& name, const std::string& want, int timeout_ms = 10000) {
        std::string got;
        for (int waited = 0; waited < timeout_ms; waited += 20) {
            got = read_file(name);
            if (got.find(want) != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return got;
    }
};

// The hidden line asks for the cursor position once velterm runs; the
// answer reaches it while another line is shown, and it writes it down.
TEST_F(Hidden, AHiddenLinesCursorReportIsAnsweredAtOnce) {
    const std::string asker = script("ask",
        "stty -icanon -echo min 1\n"
        "while [ ! -e " + tmp + "/go ]; do sleep 0.05; done\n"
        "printf '\\033[2J\\033[5;7H\\033[6n'\n"
        "ans=$(dd bs=1 count=6 2>/dev/null)\n"
        "printf asked\n"
        "echo \"ans=${ans#?}\" > " + tmp + "/answer\n"
        "printf '\\r\\nanswered %s' \"${ans#?}\"\n"
        "exec cat\n");
    ASSERT_NO_FATAL_FAILURE(start_driver("line shown pty /bin/sh -c 'echo shown-line; exec cat'\n"
                                         "line asker profile=xterm pty " + asker + "\n"));
    connect(0, 1);
    drv_info(*d)->current = 0;
    auto s = VeltermSession::start({}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("shown-line"));
    // Connected while velterm runs, by another client of the driver.
    connect(1, 2);
    touch("go");
    EXPECT_EQ(wait_file("answer", "ans="), "ans=[5;7R\n");
    // Nothing of the hidden line's output is on the shown screen; its own
    // is there at once when it is shown.
    EXPECT_EQ(s->tmux->capture().find("asked"), std::string::npos);
    s->tmux->send_keys({"M-F2"});
    ASSERT_TRUE(s->wait_for("answered [5;7R"));
    EXPECT_EQ(s->cells(4).find("asked"), 6u) << s->row(4);
    s->tmux->send_keys({"C-]", "x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

// A classic line writes while hidden; its screen, cursor and attribute are
// its own, and the shown line's stay as they were.
TEST_F(Hidden, AHiddenClassicLineKeepsItsOwnScreen) {
    const std::string writer = script("write",
        "while [ ! -e " + tmp + "/go ]; do sleep 0.05; done\n"
        "printf '\\033[2J\\033[10;30Hhidden-text\\033[7m'\n"
        "touch " + tmp + "/written\n"
        "exec cat\n");
    ASSERT_NO_FATAL_FAILURE(start_driver("line shown pty /bin/sh -c 'printf \"\\\\033[2J\\\\033[3;3Hshown-line\"; exec cat'\n"
                                         "line writer pty " + writer + "\n"));
    connect(0, 1);
    connect(1, 2);
    drv_info(*d)->current = 0;
    auto s = VeltermSession::start({}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("shown-line"));
    touch("go");
    ASSERT_EQ(wait_file("written", ""), "");
    // The shown line still echoes where its own cursor is.
    s->tmux->send_literal("E");
    ASSERT_TRUE(s->wait_for("shown-lineE"));
    s->tmux->send_keys({"M-F2"});
    ASSERT_TRUE(s->wait_for("hidden-text"));
    EXPECT_EQ(s->cells(9).find("hidden-text"), 29u) << s->row(9);
    EXPECT_EQ(s->tmux->capture().find("shown-line"), std::string::npos);
    // Its reverse attribute came with it.
    s->tmux->send_literal("Z");
    ASSERT_TRUE(s->wait_for("hidden-textZ"));
    EXPECT_NE(s->tmux->capture(true).find("\033[47mZ"), std::string::npos) << s->tmux->capture(true);
    s->tmux->send_keys({"M-F1"});
    ASSERT_TRUE(s->wait_for("shown-lineE"));
    EXPECT_EQ(s->tmux->capture().find("hidden-text"), std::string::npos);
    s->tmux->send_keys({"M-x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

}  // namespace
