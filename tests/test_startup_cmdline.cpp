// velterm's start-up against real line drivers: driver discovery and the
// command line, both in the program itself (its exit codes and messages)
// and in this process (the state it leaves for the outer loop).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "console/strings.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "term/velterm.h"
#include "velterm_fixture.h"

namespace {

const char* kHost = "/bin/sh -c 'sleep 60'";

std::string conf(const std::string& name, const std::string& flags, const std::vector<std::string>& lines) {
    std::string c = "name " + name + "\n";
    if (!flags.empty()) c += "flags " + flags + "\n";
    for (auto& l : lines) c += "line " + l + " pty " + kHost + "\n";
    return c;
}

struct Startup : ::testing::Test {
    std::vector<std::unique_ptr<TestDriver>> drivers;
    void SetUp() override {
        setenv("VELOR", (std::string(VELOR_BUILD_DIR) + "/share/velor").c_str(), 1);
        con_load_strings("velor.str");
        vt = VeltermState{};
    }
    // Starts drivers at 60h, 61h, ... in one rendezvous directory.
    void start(const std::vector<std::string>& confs) {
        for (size_t i = 0; i < confs.size(); ++i) {
            auto d = TestDriver::start(confs[i], 0x60 + static_cast<int>(i));
            ASSERT_TRUE(d) << "veldrv did not start";
            drivers.push_back(std::move(d));
        }
    }
    // A client's own binding, to look at and change the shared records.
    static std::unique_ptr<Driver> open(int v) { return drv_open(v); }

    // find_drivers and apply_command_line in this process, which then lets
    // the drivers go, so that a velterm started next can hold them.
    static void apply(std::vector<std::string> args) {
        args.insert(args.begin(), "velterm");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        find_drivers();
        apply_command_line(static_cast<int>(args.size()), argv.data());
        release_drivers();
    }
};

}  // namespace

TEST_F(Startup, NoDriverComesBeforeTheCommandLine) {
    std::string run = velterm_temp_dir("run-empty");
    setenv("VELOR_RUN", run.c_str(), 1);
    for (auto args : std::vector<std::vector<std::string>>{{}, {"/a"}, {"shell"}, {"a", "b", "c"}}) {
        VeltermResult r = velterm_run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, con_str(1));
        EXPECT_EQ(r.out, "");
    }
    remove_tree(run);
}

TEST_F(Startup, ASharedScratchDirectoryIsSaidAndReplaced) {
    // TMP open to everyone: velterm says so and uses a private one inside.
    std::string run = velterm_temp_dir("run-empty");
    setenv("VELOR_RUN", run.c_str(), 1);
    const std::string shared = velterm_temp_dir("shared-tmp");
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    VeltermResult r = velterm_run({}, {"TMP=" + shared});
    EXPECT_EQ(r.status, 1);
    const std::string own = shared + "/velor-" + std::to_string(geteuid());
    EXPECT_NE(r.err.find("velterm: the scratch directory " + shared + " may be written by other users; using " + own),
              std::string::npos)
        << r.err;
    struct stat st {};
    ASSERT_EQ(lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    remove_tree(shared);
    remove_tree(run);
}

TEST_F(Startup, ErrorsOfTheCommandLine) {
    start({conf("Plain", "", {"alpha", "beta"})});
    struct Case { std::vector<std::string> args; std::string out, err; } cases[] = {
        {{"alpha", "x", "y"}, con_str(3), ""},
        // An unknown name: the names there are follow.
        {{"gamma"}, "", con_format(2, "s", "gamma") + con_format(60, "s", "alpha beta")},
        // Only A to Z fold; the name must match in full.
        {{"alph"}, "", con_format(2, "s", "alph") + con_format(60, "s", "alpha beta")},
        {{"alpha", "0123456789"}, "", con_str(43)},
    };
    for (const auto& c : cases) {
        VeltermResult r = velterm_run(c.args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    // After string 43 the named line is still its driver's current.
    auto d = open(0x60);
    ASSERT_TRUE(d);
    EXPECT_EQ(drv_info(*d)->current, 0);
}

TEST_F(Startup, DialTextUpTo31Characters) {
    start({conf("Dialling", "dial", {"call"})});
    std::string t31(31, 'x'), t32(32, 'y');
    VeltermResult r = velterm_run({"call", t32});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, con_str(44));
    auto d = open(0x60);
    ASSERT_TRUE(d);
    EXPECT_EQ(drv_info(*d)->current, 0);
    EXPECT_STRNE(drv_dial_text(*d, 0), t32.c_str());

    apply({"CALL", t31});
    EXPECT_EQ(vt.direct_mode, 1);
    ASSERT_EQ(vt.cur_driver, vt.drivers[0]);
    EXPECT_EQ(current_of(vt.cur_driver), 0);
    EXPECT_STREQ(drv_dial_text(*d, 0), t31.c_str());

    // A connected line is shown by name, but cannot be given a dial text.
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    r = velterm_run({"call", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, con_str(43));
}

TEST_F(Startup, BusyLinesArePassedOverFirstFreeTaken) {
    start({conf("One", "", {"solo", "dup"}), conf("Two", "", {"x", "dup"})});
    auto d = open(0x60);
    ASSERT_TRUE(d);

    // Two free lines of the name: the first in table order.
    apply({"DUP"});
    ASSERT_EQ(vt.cur_driver, vt.drivers[0]);
    EXPECT_EQ(current_of(vt.cur_driver), 1);
    EXPECT_EQ(current_of(vt.drivers[1]), -1);
    EXPECT_EQ(vt.direct_mode, 1);

    // A connected line is shown when no free line has the name; a free one
    // of the name is still taken first.
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    ASSERT_EQ(drv_connect(*d, 1).ax, 0);
    vt = VeltermState{};
    apply({"solo"});
    ASSERT_EQ(vt.cur_driver, vt.drivers[0]);
    EXPECT_EQ(current_of(vt.cur_driver), 0);
    EXPECT_EQ(vt.direct_mode, 1);

    vt = VeltermState{};
    apply({"dup"});
    ASSERT_EQ(vt.cur_driver, vt.drivers[1]);
    EXPECT_EQ(current_of(vt.cur_driver), 1);
    EXPECT_EQ(drv_info(*d)->current, -1);

    // A line busy with a local command is passed over too.
    auto two = open(0x61);
    ASSERT_TRUE(two);
    ASSERT_EQ(drv_connect(*two, 0).ax, 0);
    ASSERT_EQ(drv_command_mode(*two, 0, 1).ax, 0);
    ASSERT_EQ(drv_line(*two, 0)->state, LINE_COMMAND);
    VeltermResult r = velterm_run({"x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, con_format(2, "s", "x"));
}

TEST_F(Startup, OneDriverMayHoldSeveralLinesOfOneName) {
    start({conf("Pool", "", {"sh", "sh", "sh"})});
    auto d = open(0x60);
    ASSERT_TRUE(d);
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    apply({"sh"});
    EXPECT_EQ(current_of(vt.cur_driver), 1);
}

TEST_F(Startup, NoArgumentsGoBackToTheCurrentLine) {
    start({conf("One", "", {"a", "b"}), conf("Two", "", {"c", "d"}), conf("Three", "", {"e"})});
    auto one = open(0x60), two = open(0x61);
    ASSERT_TRUE(one && two);

    apply({});
    EXPECT_EQ(driver_count(), 3);
    EXPECT_EQ(vt.cur_driver, nullptr);

    vt = VeltermState{};
    drv_info(*one)->current = 1;
    drv_info(*two)->current = 0;
    apply({});
    ASSERT_NE(vt.cur_driver, nullptr);
    EXPECT_EQ(drv_info(*vt.cur_driver)->int_number, 0x60);
    EXPECT_EQ(current_of(vt.cur_driver), 1);
    EXPECT_EQ(vt.direct_mode, 0);

    // "/a" in any case goes to the menu: every current cleared, a second
    // argument ignored.
    vt = VeltermState{};
    apply({"/A", "ignored"});
    EXPECT_EQ(vt.cur_driver, nullptr);
    EXPECT_EQ(vt.direct_mode, 0);
    EXPECT_EQ(drv_info(*one)->current, -1);
    EXPECT_EQ(drv_info(*two)->current, -1);

    // A third driver is one more: its lines are found by name and listed.
    vt = VeltermState{};
    apply({"e"});
    ASSERT_NE(vt.cur_driver, nullptr);
    EXPECT_EQ(drv_info(*vt.cur_driver)->int_number, 0x62);
    EXPECT_EQ(current_of(vt.cur_driver), 0);
    VeltermResult r = velterm_run({"x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, con_format(2, "s", "x") + con_format(60, "s", "a b c d e"));
}

TEST_F(Startup, NoTerminalIsAClearError) {
    start({conf("One", "", {"a"})});
    VeltermResult r = velterm_run({"/a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("terminal"), std::string::npos) << r.err;
}
