// An installed tree: `cmake --install` into a temporary prefix, then the
// programs run from there with no VELOR or TERMINFO set: velterm finds its
// strings and its helpers (libexec/velor), the driver gives its lines the
// terminal description, and the description is where ncurses looks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "driver_fixture.h"
#include "run_program.h"
#include "test_files.h"
#include "tmux_fixture.h"

namespace {

// Installs the build tree once under this prefix, then checks the result from outside: by paths,
// by what the programs print, and by a driver and a velterm session run from it. Before each test
// the environment is pointed at a run directory and a configuration directory. A test that needs a
// driver calls start_driver, which writes its table into that configuration directory and so
// depends on SetUp having run. TearDown stops the driver while the same environment is still in
// place.
std::string prefix;

struct Installed : ::testing::Test {
    static void SetUpTestSuite() {
        prefix = test_temp_dir() + "/usr";
        // --install copies what is already built and builds nothing, so the build tree must be
        // complete. --prefix overrides the prefix chosen at configure time.
        ProgramResult r = run_program(CMAKE_COMMAND, {"--install", VELOR_BUILD_DIR, "--prefix", prefix}, {}, 120000);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    std::string run_dir, config;
    void SetUp() override {
        // One program stands for the whole install, so a failed install gives one clear message
        // instead of a failure for each path.
        ASSERT_TRUE(access((prefix + "/bin/velterm").c_str(), X_OK) == 0) << "the install failed";
        // A value inherited from the caller could lead the programs to another tree and hide a
        // file missing from this one.
        unsetenv("VELOR");
        unsetenv("TERMINFO");
        run_dir = test_temp_dir();
        config = test_temp_dir();  // no user's configuration
        setenv("VELOR_RUN", run_dir.c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    }
    void TearDown() override {
        // Runs after every test, also one that started no driver, so the result is not checked.
        run_program(prefix + "/bin/veldrv", {"stop"});
        unsetenv("XDG_CONFIG_HOME");
    }
    // The installed driver, as a daemon, with this table.
    void start_driver(const std::string& table) {
        write_file(config + "/table.conf", table);
        ProgramResult r = run_program(prefix + "/bin/veldrv", {"start", "-i", "0x60", "-c", config + "/table.conf"});
        // An ASSERT in a helper returns only from the helper, which is why the caller wraps this
        // in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(r.status, 0) << r.err;
        // The test later binds 0x60 by number, so the driver must report exactly the vector it was
        // asked for.
        ASSERT_EQ(r.out, "0x60\n");
    }
};

}  // namespace

TEST_F(Installed, TheLayoutIsWhereUsersAndToolsLook) {
    // The velterm description is expected in two places, share/terminfo and share/velor/terminfo.
    // Only readability is checked here; some of the programs are run further down.
    for (const char* f : {"bin/velterm", "bin/veldrv", "bin/velhost", "bin/velsend", "bin/velrecv",
                          "libexec/velor/line", "libexec/velor/dial", "share/velor/velor.str", "share/velor/file.str",
                          "share/velor/line.str", "share/velor/velor.hlp", "share/velor/velor.err",
                          "share/velor/cfont.16", "share/velor/lines.conf", "share/terminfo/v/velterm",
                          "share/velor/terminfo/v/velterm", "lib/systemd/user/velor-driver.service",
                          "share/bash-completion/completions/velterm", "share/bash-completion/completions/veldrv",
                          "share/man/man1/velterm.1", "share/man/man5/lines.conf.5", "share/applications/velterm.desktop"})
        EXPECT_EQ(access((prefix + "/" + f).c_str(), R_OK), 0) << f;
    // The unit must name the driver under the prefix given to --install; one written with another
    // prefix fails here.
    EXPECT_NE(read_file(prefix + "/lib/systemd/user/velor-driver.service").find("ExecStart=" + prefix +
                                                                              "/bin/veldrv start -f"),
              std::string::npos);
    // The strings of the installed tree, with no VELOR.
    ProgramResult help = run_program(prefix + "/bin/velterm", {"--help"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_NE(help.out.find("usage: velterm"), std::string::npos);
    ProgramResult line = run_program(prefix + "/libexec/velor/line", {"--help"});
    EXPECT_EQ(line.status, 0) << line.err;
    EXPECT_NE(line.out.find("usage: line"), std::string::npos);
    // The description, found in share/terminfo by ncurses itself.
    ProgramResult tput = run_program("/usr/bin/tput", {"-T", "velterm", "cup", "1", "1"},
                                     {"TERMINFO_DIRS=" + prefix + "/share/terminfo"});
    EXPECT_EQ(tput.status, 0) << tput.err;
    // tput counts rows and columns from 0 and the terminal from 1, so cup 1 1 must come out as
    // 2;2.
    EXPECT_EQ(tput.out, "\x1b[2;2H");
}

TEST_F(Installed, ALineFindsTheDescriptionAndVeltermItsHelpers) {
    ASSERT_NO_FATAL_FAILURE(start_driver(
        "name Installed\nflags setup\nline plain pty /bin/sh -c 'infocmp >/dev/null && echo described; exec cat'\n"));
    auto d = drv_open(0x60);
    ASSERT_TRUE(d);
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    // infocmp without a name looks up TERM, and && lets the echo run only if that succeeds. The
    // word therefore proves that the line's own environment leads to the description.
    EXPECT_NE(read_line_until(*d, 0, "described").find("described"), std::string::npos);
    ASSERT_EQ(drv_disconnect(*d, 0).ax, 0);

    auto t = TmuxSession::start(prefix + "/bin/velterm /a", 80, 25, {"TMP=" + run_dir});
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->wait_for("plain")) << t->capture();
    t->send_keys({"l"});
    EXPECT_TRUE(t->wait_for("Line set-up")) << t->capture();
    t->send_keys({"Escape"});
    // The window must be gone before "q" is sent, or the key would go to the window and not to the
    // menu.
    ASSERT_TRUE(t->wait_gone("Line set-up")) << t->capture();
    t->send_keys({"q"});
    EXPECT_TRUE(t->wait_exit());
}
