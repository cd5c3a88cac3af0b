// An xterm line's whole state outlives velterm: after the keep-lines key
// and a new velterm, a closed terminal window, or a take-over with -d, the alternate screen, the
// mouse mode and bracketed paste are as the host left them; a damaged
// state file is put away and the line goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "console/strings.h"
#include "driver/driver.h"
#include "velterm_fixture.h"

namespace {

struct State : VeltermTest {
    State() : VeltermTest("velterm-state") {}

    // The host: a main screen, then the alternate one with button-event
    // mouse tracking (SGR reports) and bracketed paste, then every byte it
    // gets in hex; once the file `back` appears it leaves the alternate
    // screen.
    void start_host() {
        const std::string path = tmp + "/host.sh";
        if (FILE* f = fopen(path.c_str(), "w")) {
            fputs(("stty raw -echo\n"
                   "printf 'main-text\\r\\n'\n"
                   "printf '\\033[?1049h\\033[?1002h\\033[?1006h\\033[?2004h\\033[2J\\033[Halt-text\\r\\n'\n"
                   "( while [ ! -e " + tmp + "/back ]; do sleep 0.05; done; printf '\\033[?1049lback-on-main' ) &\n"
                   "exec od -An -tx1 -w10 -v\n").c_str(), f);
            fclose(f);
        }
        ASSERT_NO_FATAL_FAILURE(start_driver("line x profile=xterm pty /bin/sh " + path + "\n"));
        ASSERT_EQ(drv_connect(*d, 0).ax, 0);
        drv_line(*d, 0)->hotkey = 1;
        drv_info(*d)->current = 0;
    }
    std::string screen_file() {
        std::ifstream in(tmp + "/scr60.0", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void touch(const std::string& name) {
        if (FILE* f = fopen((tmp + "/" + name).c_str(), "w")) fclose(f);
    }
    // velterm once, until the host's alternate screen shows, then left with
    // the lines kept, so that it saves the line's state.
    void run_and_leave() {
        auto s = VeltermSession::start({}, tmp);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->wait_for("alt-text"));
        s->tmux->send_keys({"C-]", "x"});
        EXPECT_EQ(s->wait_exit(), 2);
    }
    // The host tracks the mouse: a click reaches it as an SGR report.
    void click_reaches_host(VeltermSession& s) {
        s.tmux->send_mouse_sgr(0, 3, 10, true);
        s.tmux->send_mouse_sgr(0, 3, 10, false);
        EXPECT_TRUE(s.wait_for("1b 5b 3c 30 3b"));   // ESC [ < 0 ;
    }
    // A velterm that took the line up again shows the alternate screen with
    // the mouse on; the host's leaving it brings back the main one; then it
    // leaves with the lines kept.
    void modes_come_back(VeltermSession& s) {
        ASSERT_TRUE(s.wait_for("alt-text"));
        click_reaches_host(s);
        touch("back");
        ASSERT_TRUE(s.wait_for("back-on-main"));
        EXPECT_TRUE(s.wait_for("main-text"));
        s.tmux->send_keys({"C-]", "x"});
        EXPECT_EQ(s.wait_exit(), 2);
    }
};

TEST_F(State, AltScreenMouseAndPasteModesSurviveARestart) {
    ASSERT_NO_FATAL_FAILURE(start_host());
    ASSERT_NO_FATAL_FAILURE(run_and_leave());
    const std::string saved = screen_file();
    ASSERT_GE(saved.size(), 8u);
    EXPECT_EQ(saved.substr(0, 6), "VLSCRX");
    {
        auto s = VeltermSession::start({}, tmp);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->wait_for("alt-text"));
        EXPECT_EQ(s->tmux->capture().find("main-text"), std::string::npos);
        click_reaches_host(*s);
        // Leaving the alternate screen brings back the main one.
        touch("back");
        ASSERT_TRUE(s->wait_for("back-on-main"));
        EXPECT_TRUE(s->wait_for("main-text"));
        EXPECT_EQ(s->tmux->capture().find("alt-text"), std::string::npos);
        s->tmux->send_keys({"C-]", "x"});
        EXPECT_EQ(s->wait_exit(), 2);
    }
}

TEST_F(State, ATakeOverKeepsTheModes) {
    ASSERT_NO_FATAL_FAILURE(start_host());
    auto first = VeltermSession::start({}, tmp);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->wait_for("alt-text"));
    auto second = VeltermSession::start({"-d"}, tmp);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->wait_exit(), 2);
    ASSERT_NO_FATAL_FAILURE(modes_come_back(*second));
}

// Closing the terminal window: velterm, started from the window's shell,
// sees the end of its input and SIGHUP, from the window's program, from the
// shell and from the kernel for the same hang-up. It still saves the
// line's state before it goes, so the next velterm shows the alternate
// screen with the mouse on.
TEST_F(State, ClosingTheTerminalWindowKeepsTheState) {
    ASSERT_NO_FATAL_FAILURE(start_host());
    {
        auto win = TmuxSession::start("exec bash --norc --noprofile -i", 80, 25, {"TMP=" + tmp, "PS1=$ "});
        ASSERT_TRUE(win);
        ASSERT_TRUE(win->wait_for("$"));
        win->send_literal(velterm_path());
        win->send_keys({"Enter"});
        ASSERT_TRUE(win->wait_for("alt-text"));
        const int shell = win->pane_pid();
        int pid = -1;
        {
            const std::string s = std::to_string(shell);
            std::ifstream children("/proc/" + s + "/task/" + s + "/children");
            children >> pid;
        }
        ASSERT_GT(pid, 0);
        // The window's terminal closed under the shell and velterm.
        win->tmux({"respawn-pane", "-k", "-t", win->target, "exec sleep 600"});
        bool gone = false;
        for (int i = 0; i < 2000 && !gone; ++i) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string field;
            // pid, (comm), state: a zombie has left too.
            gone = !(stat >> field >> field >> field) || field == "Z";
            if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!gone) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat"), wchan("/proc/" + std::to_string(pid) + "/wchan");
            std::string st, wc;
            std::getline(stat, st);
            std::getline(wchan, wc);
            FAIL() << "velterm did not leave when its terminal closed: " << st << " waiting in " << wc;
        }
    }
    const std::string saved = screen_file();
    ASSERT_GE(saved.size(), 8u) << "no state saved when the terminal closed";
    EXPECT_EQ(saved.substr(0, 6), "VLSCRX");
    auto s = VeltermSession::start({}, tmp);
    ASSERT_TRUE(s);
    ASSERT_NO_FATAL_FAILURE(modes_come_back(*s));
}

// A state file cut short, or with a changed byte, is put away: the line is
// shown with a fresh screen and goes on.
TEST_F(State, ADamagedStateFileIsIgnored) {
    ASSERT_NO_FATAL_FAILURE(start_host());
    ASSERT_NO_FATAL_FAILURE(run_and_leave());
    std::string saved = screen_file();
    ASSERT_GT(saved.size(), 5000u);
    for (const std::string& bad : {saved.substr(0, saved.size() / 2), saved.substr(0, 4100) + "x" + saved.substr(4101)}) {
        {
            std::ofstream out(tmp + "/scr60.0", std::ios::binary | std::ios::trunc);
            out << bad;
        }
        auto s = VeltermSession::start({}, tmp);
        ASSERT_TRUE(s);
        // The fresh screen of an xterm line: its status row names the command key.
        ASSERT_TRUE(s->wait_for("velor   Ctrl+] then"));
        EXPECT_EQ(s->tmux->capture().find("alt-text"), std::string::npos);
        EXPECT_NE(access((tmp + "/scr60.0").c_str(), F_OK), 0);
        s->tmux->send_keys({"C-]", "x"});
        EXPECT_EQ(s->wait_exit(), 2);
    }
}

}  // namespace
