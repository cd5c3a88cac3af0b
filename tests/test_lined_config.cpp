// Where the user's configuration is looked for, and what the driver logs:
// the user's line table before the system's, user copies of the strings
// files, and the log of start, connect, hang-up, failure and stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "driver/driver.h"
#include "driver_fixture.h"
#include "run_program.h"
#include "test_files.h"
#include "driver/records.h"

namespace {

struct UserConfig : ::testing::Test {
    std::string home, config;
    void SetUp() override {
        home = test_temp_dir();
        config = test_temp_dir();
        mkdir((home + "/.config").c_str(), 0700);
        mkdir((home + "/.config/velor").c_str(), 0700);
        mkdir((config + "/velor").c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        // The system directory holds the build's copies.
        setenv("VELOR", build_path("share/velor").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("VELOR");
    }
};

}  // namespace

TEST_F(UserConfig, TheUsersLineTableComesFirst) {
    struct Case {
        bool xdg;            // XDG_CONFIG_HOME set (else ~/.config)
        std::string where;   // directory of the user's table
    } cases[] = {{true, "xdg"}, {false, "home"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::string dir = c.xdg ? config + "/velor" : home + "/.config/velor";
        if (c.xdg) setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        write_file(dir + "/lines.conf", "name Mine\nline mine-" + c.where + " pty /bin/cat\n");
        auto d = TestDriver::start_logged("", 0x60, true);
        ASSERT_TRUE(d);
        EXPECT_TRUE(d->wait_log("with the line table " + dir + "/lines.conf (1 lines)")) << d->log;
        auto b = drv_open(0x60);
        ASSERT_TRUE(b);
        EXPECT_EQ(std::string(drv_line_name(*b, 0)), "mine-" + c.where);
        unlink((dir + "/lines.conf").c_str());
    }
    // Without a user's table the system's is read.
    auto d = TestDriver::start_logged("", 0x60, true);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->wait_log("with the line table " + build_path("share/velor") + "/lines.conf")) << d->log;
}

TEST_F(UserConfig, AUsersStringsFileOverridesTheSystemsCopy) {
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string velterm = build_path("bin/velterm");
    ProgramResult sys = run_program(velterm, {"--help"});
    EXPECT_NE(sys.out.find("usage: velterm"), std::string::npos);

    write_file(config + "/velor/velor.str", "50\n3 \"my own usage\\n\"\n");
    ProgramResult mine = run_program(velterm, {"--help"});
    EXPECT_EQ(mine.status, 0);
    EXPECT_EQ(mine.out, "my own usage\n");
    // Other programs' files are still the system's.
    ProgramResult send = run_program(build_path("bin/velsend"), {"--help"});
    EXPECT_NE(send.out.find("usage: velsend"), std::string::npos);
}

TEST(DriverLog, StartConnectHangUpFailureAndStop) {
    auto d = TestDriver::start_logged("name Logged\nline talk pty /bin/cat\nline brief pty /bin/true\n", 0x60);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->wait_log("started at 0x60 with the line table " + d->conf_path + " (2 lines)")) << d->log;
    auto b = drv_open(0x60);
    ASSERT_TRUE(b);
    ASSERT_EQ(drv_connect(*b, 0).ax, 0);
    EXPECT_TRUE(d->wait_log("line talk connected (pty)")) << d->log;
    ASSERT_EQ(drv_disconnect(*b, 0).ax, 0);
    EXPECT_TRUE(d->wait_log("line talk hung up")) << d->log;
    ASSERT_EQ(drv_connect(*b, 1).ax, 0);
    EXPECT_TRUE(d->wait_log("line brief ended: its program is gone")) << d->log;
    b.reset();
    kill(d->pid, SIGTERM);
    EXPECT_TRUE(d->wait_log("stopped at 0x60")) << d->log;
}

// SIGHUP: the table read again. A connected line keeps running at its
// number; a new line appears; a removed free line goes at once, a removed
// connected one once it is hung up.
TEST(DriverReload, NewLinesAppearConnectedOnesKeepRunningRemovedOnesGoWhenFree) {
    auto d = TestDriver::start_logged("name Before\nline keep pty /bin/cat\nline spare pty /bin/cat\n"
                                      "line busy pty /bin/cat\n",
                                      0x60);
    ASSERT_TRUE(d);
    auto b = drv_open(0x60);
    ASSERT_TRUE(b);
    ASSERT_EQ(drv_connect(*b, 0).ax, 0);
    ASSERT_EQ(drv_connect(*b, 2).ax, 0);
    ASSERT_EQ(drv_write(*b, 0, "before\n", 7), 7);
    ASSERT_NE(read_line_until(*b, 0, "before").find("before"), std::string::npos);

    // "spare" (free) and "busy" (connected) are gone; "added" is new.
    write_file(d->conf_path, "name After\nline keep pty /bin/cat\nline added pty /bin/cat\n");
    kill(d->pid, SIGHUP);
    ASSERT_TRUE(d->wait_log("again: 2 lines, 1 new, 2 to go")) << d->log;
    DriverInfo* info = drv_info(*b);
    EXPECT_STREQ(drv_name(*b), "After");
    ASSERT_EQ(info->line_count, 3);
    EXPECT_STREQ(drv_line_name(*b, 0), "keep");
    EXPECT_STREQ(drv_line_name(*b, 1), "added");  // in the free line's place
    EXPECT_STREQ(drv_line_name(*b, 2), "busy");   // still connected
    EXPECT_EQ(drv_line(*b, 0)->state, LINE_CONNECTED);
    EXPECT_EQ(drv_line(*b, 2)->state, LINE_CONNECTED);

    // The connected line was not disturbed; the new one connects.
    ASSERT_EQ(drv_write(*b, 0, "after\n", 6), 6);
    EXPECT_NE(read_line_until(*b, 0, "after").find("after"), std::string::npos);
    ASSERT_EQ(drv_connect(*b, 1).ax, 0);
    ASSERT_EQ(drv_write(*b, 1, "new line\n", 9), 9);
    EXPECT_NE(read_line_until(*b, 1, "new line").find("new line"), std::string::npos);

    // Hung up, the removed line goes: the last slot is given back.
    ASSERT_EQ(drv_disconnect(*b, 2).ax, 0);
    EXPECT_TRUE(d->wait_log("line busy is gone")) << d->log;
    EXPECT_EQ(info->line_count, 2);

    // More lines than before: they take spare slots, and a fresh binding
    // sees them all.
    write_file(d->conf_path, "name After\nline keep pty /bin/cat\nline added pty /bin/cat\nline x pty /bin/cat\n"
                             "line y pty /bin/cat\n");
    kill(d->pid, SIGHUP);
    ASSERT_TRUE(d->wait_log("again: 4 lines, 2 new, 0 to go")) << d->log;
    auto fresh = drv_open(0x60);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(drv_info(*fresh)->line_count, 4);
    EXPECT_STREQ(drv_line_name(*fresh, 3), "y");
    ASSERT_EQ(drv_connect(*b, 3).ax, 0);
    ASSERT_EQ(drv_write(*b, 3, "why\n", 4), 4);
    EXPECT_NE(read_line_until(*b, 3, "why").find("why"), std::string::npos);

    // A table that cannot be read leaves everything as it is.
    write_file(d->conf_path, "line broken nonsense\n");
    kill(d->pid, SIGHUP);
    ASSERT_TRUE(d->wait_log("the line table was not read again")) << d->log;
    EXPECT_EQ(drv_info(*fresh)->line_count, 4);
    EXPECT_EQ(drv_line(*b, 0)->state, LINE_CONNECTED);
}
