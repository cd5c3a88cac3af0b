// The tmux fixture itself: what other end-to-end tests build on.
#include <gtest/gtest.h>

#include "tmux_fixture.h"

TEST(TmuxFixture, RunsCommandAndCapturesScreen) {
    // The shell inside the session expands the variable, so seeing "world" proves that the
    // environment entry got there. The final sleep keeps the program running for the checks below.
    auto t = TmuxSession::start("printf 'hello %s\\n' \"$VELOR_FIXTURE\"; echo $TERM; sleep 30", 80, 25,
                                {"VELOR_FIXTURE=world"});
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->wait_for("hello world"));
    EXPECT_NE(t->capture().find("tmux-256color"), std::string::npos);
    EXPECT_FALSE(t->exited());
}

TEST(TmuxFixture, KeysAndRawBytesReachTheProgram) {
    // Raw mode without echo lets the key bytes reach od unaltered.
    auto t = TmuxSession::start("stty raw -echo; od -An -tx1 -w64 -v; sleep 30");
    ASSERT_TRUE(t);
    t->send_keys({"F1", "C-a"});
    t->send_mouse_sgr(0, 2, 4, true);
    // od prints once it has 64 bytes or sees the end.
    t->send_literal(std::string(64, 'z'));
    ASSERT_TRUE(t->wait_for("7a"));
    std::string screen = t->capture();
    // F1 is 1b 4f 50 and Ctrl+A is 01; the rest is ESC [<0;5;3M, the press at row 2, column 4
    // counted from 1.
    EXPECT_NE(screen.find("1b 4f 50 01 1b 5b 3c 30 3b 35 3b 33 4d"), std::string::npos) << screen;
}

TEST(TmuxFixture, ExitStatusAndResize) {
    auto t = TmuxSession::start("stty size; read x; exit 3", 80, 25);
    ASSERT_TRUE(t);
    // stty prints rows first, whereas start and resize take columns first.
    ASSERT_TRUE(t->wait_for("25 80"));
    t->resize(100, 30);
    t->send_keys({"Enter"});
    ASSERT_TRUE(t->wait_exit());
    EXPECT_EQ(t->exit_status(), 3) << t->tmux({"display-message", "-p", "-t", t->target,
                                              "dead=#{pane_dead} status=#{pane_dead_status} signal=#{pane_dead_signal}"})
                                   << t->capture();
    // The short sleep lets the resize land before stty reads the size.
    auto u = TmuxSession::start("sleep 0.2; stty size; sleep 30", 80, 25);
    ASSERT_TRUE(u);
    u->resize(90, 30);
    EXPECT_TRUE(u->wait_for("30 90"));
}
