// The line menu as a person sees it: the real velterm in tmux on a real
// driver, with the help file of the system directory and the mouse.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "driver/driver.h"
#include "driver_fixture.h"
#include "velterm_fixture.h"

namespace {

const char* const TABLE =
    "name Local\nflags setup\nline one pty /bin/sh -c 'echo on-line-one; sleep 30'\n"
    "line two pty /bin/sh -c 'echo on-line-two; sleep 30'\n";

TEST(LineMenuInTmux, HelpShowsTheSystemHelpFileUntilAKey) {
    auto drv = TestDriver::start(TABLE);
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"/a"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("<Help>"));
    vs->tmux->send_keys({"F1"});
    ASSERT_TRUE(vs->wait_for("Alt+X  leave, keep the lines"));
    EXPECT_TRUE(vs->wait_for("Press any key"));
    vs->tmux->send_keys({"Space"});
    ASSERT_TRUE(vs->tmux->wait_gone("Alt+X  leave velterm"));
    EXPECT_NE(vs->tmux->capture().find("two"), std::string::npos);
}

TEST(LineMenuInTmux, MouseSelectsALineAndASecondClickEntersIt) {
    auto drv = TestDriver::start(TABLE);
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"/a"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("<Quit>"));
    // Row 6 lists line "two".
    vs->tmux->send_mouse_sgr(0, 6, 20, true);
    vs->tmux->send_mouse_sgr(0, 6, 20, false);
    // Well apart from the first, so that it is no double click.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(vs->tmux->capture().find("on-line"), std::string::npos);
    vs->tmux->send_mouse_sgr(0, 6, 30, true);
    vs->tmux->send_mouse_sgr(0, 6, 30, false);
    EXPECT_TRUE(vs->wait_for("on-line-two"));
}

TEST(LineMenuInTmux, QuitEndsWithCodeZeroAndKeepsTheLinesConnected) {
    auto drv = TestDriver::start(TABLE);
    ASSERT_TRUE(drv);
    auto d = drv_open(drv->vector);
    ASSERT_TRUE(d);
    ASSERT_EQ(drv_connect(*d, 1).ax, 0);
    auto vs = VeltermSession::start({"/a"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("connected"));
    vs->tmux->send_keys({"q"});
    EXPECT_EQ(vs->wait_exit(), 0);
    EXPECT_EQ(drv_line(*d, 1)->state, LINE_CONNECTED);
    EXPECT_EQ(drv_info(*d)->current, -1);
    drv_disconnect(*d, 1);
}

}  // namespace
