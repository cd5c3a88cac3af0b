// The marks and the log key in the whole velterm, inside tmux, as a user
// sees them: a hidden line's new output and bell on the status row and in
// the line menu, the log key of the shown line with its word on the status
// row, and the lines of more than two drivers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/strings.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "run_program.h"
#include "test_clock.h"
#include "test_files.h"
#include "velterm_fixture.h"

namespace {

struct Marks : VeltermTest {
    Marks() : VeltermTest("velterm-marks") {}
};

const char* kCat = "pty /bin/sh -c 'stty raw -echo; echo ready; exec cat'";

ProgramResult veldrv(const std::vector<std::string>& args) { return run_program(build_path("bin/veldrv"), args); }

TEST_F(Marks, AHiddenLinesOutputAndBellAreMarkedUntilShown) {
    start_driver(std::string("name Test lines\nline a ") + kCat + "\nline b " + kCat + "\n");
    // b runs hidden: connected before velterm starts, never shown yet.
    ASSERT_EQ(drv_connect(*d, 1).ax, 0);
    auto s = VeltermSession::start({"a"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready"));
    ASSERT_EQ(veldrv({"send", "b", "hello"}).status, 0);
    EXPECT_TRUE(s->wait_for(" b#"));
    EXPECT_NE(s->row(24).find(" b#"), std::string::npos) << s->row(24);
    ASSERT_EQ(veldrv({"send", "b", "\x07"}).status, 0);
    EXPECT_TRUE(s->wait_for(" b!"));
    // The line menu names it too.
    s->tmux->send_keys({"M-m"});
    EXPECT_TRUE(s->wait_for(std::string(con_str(9)) + "  " + con_str(88)));
    // Shown, it is seen: the marks go.
    s->tmux->send_keys({"Down", "Enter"});
    EXPECT_TRUE(s->wait_for("hello"));
    const int64_t until = now_ms() + 5000;
    while (s->row(24).find("b!") != std::string::npos && now_ms() < until) usleep(20000);
    EXPECT_EQ(s->row(24).find("b!"), std::string::npos) << s->row(24);
    EXPECT_EQ(drv_status_flags(*d, 1) & (STATUS_ACTIVITY | STATUS_BELL), 0u);
}

TEST_F(Marks, TheLogKeyLogsTheShownLine) {
    const std::string state = tmp + "/state";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    start_driver(std::string("name Test lines\nline a log=mine.log ") + kCat + "\n");
    auto s = VeltermSession::start({"a"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready"));
    // On from its connect (log=): the status row says LOG; the key stops it.
    EXPECT_TRUE(s->wait_for(std::string(" ") + con_str(84)));
    s->tmux->send_keys({"M-F12"});
    EXPECT_TRUE(s->wait_for(con_str(82)));
    s->tmux->send_literal("unlogged");
    EXPECT_TRUE(s->wait_for("unlogged"));
    s->tmux->send_keys({"M-F12"});
    EXPECT_TRUE(s->wait_for(con_format(81, "s", (state + "/velor/log/mine.log").c_str())));
    s->tmux->send_literal("logged");
    EXPECT_TRUE(s->wait_for("unloggedlogged"));
    const std::string file = state + "/velor/log/mine.log";
    const int64_t until = now_ms() + 5000;
    while (read_file(file).find("logged") == std::string::npos && now_ms() < until) usleep(20000);
    EXPECT_EQ(read_file(file), "ready\nlogged");
    unsetenv("XDG_STATE_HOME");
}

TEST_F(Marks, EveryDriversLinesAreListedAndFoundByName) {
    start_driver(std::string("name First\nline a ") + kCat + "\n");
    auto second = TestDriver::start(std::string("name Second\nline b1 ") + kCat + "\n", 0x61);
    auto third = TestDriver::start(std::string("name Third\nline c1 ") + kCat + "\n", 0x62);
    ASSERT_TRUE(second && third);
    {
        auto s = VeltermSession::start({"/a"}, tmp);
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->wait_for("Third"));
        EXPECT_TRUE(s->wait_for("c1"));
        s->tmux->send_keys({"q"});
        EXPECT_EQ(s->wait_exit(), 0);
    }
    auto s = VeltermSession::start({"c1"}, tmp);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->wait_for("ready"));
    auto c = drv_open(0x62);
    ASSERT_TRUE(c);
    EXPECT_EQ(drv_line(*c, 0)->state, LINE_CONNECTED);
}

}  // namespace
