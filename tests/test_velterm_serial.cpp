// Serial lines in the whole velterm, inside tmux: a connect that fails
// names the device and the cause under the error's text, and the break key
// goes to the driver on a serial line and nowhere on other lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "console/strings.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "serial_peer.h"
#include "test_clock.h"
#include "velterm_fixture.h"

namespace {

struct SerialVelterm : VeltermTest {
    SerialVelterm() : VeltermTest("velterm-serial") {}
    void SetUp() override {
        VeltermTest::SetUp();
        setenv("VELOR_LOCK_DIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VELOR_LOCK_DIR");
        VeltermTest::TearDown();
    }
    bool wait_connected(int line) { return wait_line_state(*d, line, LINE_CONNECTED); }
};

TEST_F(SerialVelterm, TheErrorBoxNamesTheDevice) {
    start_driver("name Test lines\nline tty serial /dev/no-such-tty 115200\n");
    auto s = VeltermSession::start({"tty"}, tmp);
    ASSERT_TRUE(s);
    // The code's own text, then the driver's words for this failure.
    EXPECT_TRUE(s->wait_for("The line's device does not exist."));
    EXPECT_TRUE(s->wait_for("/dev/no-such-tty: no such device"));
    EXPECT_TRUE(s->wait_for(con_format(42, "d", 17)));
}

TEST_F(SerialVelterm, TheBreakKeyOnSerialLinesOnly) {
    int master = -1, slave = -1;
    char name[PATH_MAX];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    driver = TestDriver::start_logged(std::string("name Test lines\nline tty profile=xterm serial ") + name +
                                          "\nline sh profile=xterm pty /bin/cat -v\n",
                                      0x60);
    ASSERT_TRUE(driver);
    d = drv_open(0x60);
    ASSERT_TRUE(d);
    {
        auto s = VeltermSession::start({"tty"}, tmp);
        ASSERT_TRUE(s);
        ASSERT_TRUE(wait_connected(0));
        // The break command between two keys: the far end gets only the
        // keys and the driver sends the break.
        s->tmux->send_literal("a");
        s->tmux->send_keys({"C-]", "b"});
        s->tmux->send_literal("b");
        EXPECT_EQ(pty_read_until(master, "b"), "ab");
        EXPECT_TRUE(driver->wait_log("line tty: break")) << driver->log;
        EXPECT_TRUE(s->wait_for(con_str(85)));   // said on the status row
        s->tmux->send_keys({"C-]", "q"});
        ASSERT_TRUE(s->wait_for(con_str(112)));
        s->tmux->send_keys({"y"});
        EXPECT_EQ(s->wait_exit(), 0);
    }
    {
        // On a pty line the command does nothing at all.
        auto s = VeltermSession::start({"sh"}, tmp);
        ASSERT_TRUE(s);
        ASSERT_TRUE(wait_connected(1));
        s->tmux->send_literal("x");
        s->tmux->send_keys({"C-]", "b"});
        s->tmux->send_literal("y");
        s->tmux->send_keys({"Enter"});
        EXPECT_TRUE(s->wait_for("xy"));
        EXPECT_TRUE(s->wait_for(con_str(86)));   // the status row says why nothing happened
        EXPECT_EQ(s->row(0).find("^["), std::string::npos) << s->row(0);
        EXPECT_EQ(driver->log.find("line sh: break"), std::string::npos);
    }
    close(master);
    close(slave);
}

TEST_F(SerialVelterm, TheSetUpChangesAConnectedLinesSpeedWithoutAHangUp) {
    Pty p;
    ASSERT_FALSE(p.name.empty());
    start_driver("name Test lines\nflags setup\nline tty serial " + p.name + " 9600\n");
    auto s = VeltermSession::start({"tty"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(wait_connected(0));
    s->tmux->send_keys({"M-m"});
    ASSERT_TRUE(s->wait_for("Set up line"));
    s->tmux->send_keys({"l"});
    ASSERT_TRUE(s->wait_for(p.name + " 9600"));
    s->tmux->send_keys({"End", "BSpace", "BSpace", "BSpace", "BSpace"});
    s->tmux->send_literal("19200 7E1");
    s->tmux->send_keys({"Enter"});
    EXPECT_TRUE(s->wait_for("Set on the connected line: 19200 7E1"));
    termios t{};
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(drv_line(*d, 0)->state, LINE_CONNECTED);
    s->tmux->send_keys({"n"});
    EXPECT_TRUE(s->tmux->wait_gone("Set on the connected line"));
    // Still the same connection: the bytes of the far end come through it
    // to the line's screen. (velterm reads the line even from the menu, so
    // a second reader here would race it for the ring.)
    EXPECT_EQ(drv_line(*d, 0)->state, LINE_CONNECTED);
    ASSERT_EQ(write(p.master, "still-here\r\n", 12), 12);
    s->tmux->send_keys({"M-F1"});
    EXPECT_TRUE(s->wait_for("still-here"));
}

TEST_F(SerialVelterm, AModemDialledFromTheDialWindow) {
    setenv("VELOR_MODEM_GUARD_MS", "50", 1);
    Pty p;
    ScriptedModem m(p);
    m.answer("ATDT", "\r\nCONNECT 33600\r\nWelcome to the board\r\nlogin: ");
    m.start();
    start_driver("name Modems\nflags dial\nline phone modem " + p.name + " 57600\n");
    unsetenv("VELOR_MODEM_GUARD_MS");
    auto s = VeltermSession::start({"/a"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("<Dial>"));
    s->tmux->send_keys({"d"});
    // A modem line asks for a number, not an address.
    ASSERT_TRUE(s->wait_for("Number to dial"));
    s->tmux->send_literal("5551234");
    s->tmux->send_keys({"Enter"});
    EXPECT_TRUE(s->wait_for("Welcome to the board"));
    EXPECT_TRUE(s->wait_for("login:"));
    EXPECT_TRUE(m.heard_command("ATDT5551234"));
    s->tmux->send_literal("guest\r");
    EXPECT_TRUE(wait_connected(0));
    const int64_t end = now_ms() + 5000;
    while (!m.heard_command("guest") && now_ms() < end) usleep(10000);
    EXPECT_TRUE(m.heard_command("guest"));
    // Hanging up puts the modem on hook.
    s->tmux->send_keys({"M-h"});
    const int64_t end2 = now_ms() + 5000;
    while (!m.heard_command("ATH") && now_ms() < end2) usleep(10000);
    EXPECT_TRUE(m.heard_command("ATH"));
}

}  // namespace
