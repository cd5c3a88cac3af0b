// velhost terminfo on a host that lacks the description: installed into
// ~/.terminfo from velhost's own copy, after which ncurses programs know
// TERM=velterm; and the note velhost gives while it is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "driver_fixture.h"
#include "run_program.h"

namespace {

const std::string velhost = build_path("bin/velhost");
const char* const kNote = "run \"velhost terminfo\"";

struct VelhostTerminfo : ::testing::Test {
    std::string home;
    std::vector<std::string> env;
    int lock = -1;
    void SetUp() override {
        home = test_temp_dir();
        env = {"HOME=" + home, "TERMINFO=", "TERMINFO_DIRS=", "TERM=velterm"};
        // The package test may put a description in the system directory
        // for a moment; not while this test looks for one.
        lock = open("/tmp/velor-deb-test.lock", O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock >= 0) flock(lock, LOCK_SH);
    }
    void TearDown() override {
        if (lock >= 0) close(lock);
    }
};

}  // namespace

TEST_F(VelhostTerminfo, InstallsTheDescriptionIntoTheHome) {
    // Missing: a note says what to do; the command itself goes on.
    ProgramResult before = run_program(velhost, {"status", "hello"}, env);
    EXPECT_EQ(before.status, 0);
    EXPECT_NE(before.err.find(kNote), std::string::npos) << before.err;
    EXPECT_NE(run_program("/usr/bin/tput", {"-T", "velterm", "cup", "1", "1"}, env).status, 0);

    ProgramResult install = run_program(velhost, {"terminfo"}, env);
    ASSERT_EQ(install.status, 0) << install.err;
    EXPECT_NE(install.out.find(home + "/.terminfo"), std::string::npos) << install.out;

    ProgramResult tput = run_program("/usr/bin/tput", {"-T", "velterm", "cup", "1", "1"}, env);
    EXPECT_EQ(tput.status, 0) << tput.err;
    EXPECT_EQ(tput.out, "\x1b[2;2H");
    ProgramResult after = run_program(velhost, {"status", "hello"}, env);
    EXPECT_EQ(after.err.find(kNote), std::string::npos) << after.err;
}

TEST_F(VelhostTerminfo, FailuresAreReported) {
    // No tic on PATH, and a home that cannot hold ~/.terminfo.
    ProgramResult no_tic = run_program(velhost, {"terminfo"}, {"HOME=" + home, "PATH=/nonexistent"});
    EXPECT_EQ(no_tic.status, 1);
    EXPECT_NE(no_tic.err.find("tic"), std::string::npos) << no_tic.err;
    ProgramResult no_home = run_program(velhost, {"terminfo"}, {"HOME=/proc/no-such-home"});
    EXPECT_EQ(no_home.status, 1);
    EXPECT_NE(no_home.err.find("cannot make"), std::string::npos) << no_home.err;
    EXPECT_EQ(run_program(velhost, {"terminfo", "extra"}).status, 2);
}
