// One velterm per driver: a second velterm on a held driver refuses without
// touching its lines, -d takes the lines over (the holder leaves with its
// screen saved), and a killed holder never blocks the next velterm.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/strings.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "test_proc.h"
#include "velterm_fixture.h"

namespace {

struct Hold : VeltermTest {
    Hold() : VeltermTest("velterm-hold") {}

    void SetUp() override {
        VeltermTest::SetUp();
        if (HasFatalFailure()) return;
        // Two lines whose hosts echo what they get, each line's echo marked
        // with its name, so a key that reaches the wrong line shows.
        std::string conf = "name Test lines\n";
        for (const char* n : {"a", "b"})
            conf += std::string("line ") + n + " pty /bin/sh -c 'echo ready-" + n +
                    "; while read -r l; do echo \"" + n + "-got-$l\"; done'\n";
        start_driver(conf);
    }
    std::unique_ptr<VeltermSession> run(const std::vector<std::string>& args) {
        auto s = VeltermSession::start(args, tmp);
        EXPECT_TRUE(s);
        return s;
    }
    std::string pane_tty(VeltermSession& s) {
        std::string t = s.tmux->tmux({"display-message", "-p", "-t", s.tmux->target, "#{pane_tty}"});
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        return t;
    }
    std::string hold_file() { return driver->run_dir + "/int60.term"; }
};

}  // namespace

TEST_F(Hold, SecondVeltermRefusesAndTouchesNoLine) {
    auto first = run({"a"});
    ASSERT_TRUE(first->wait_for("ready-a"));
    struct stat st {};
    ASSERT_EQ(lstat(hold_file().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string pid = std::to_string(first->pid());
    const std::string tty = pane_tty(*first);
    ASSERT_FALSE(tty.empty());
    // Each form that would otherwise change the shown line.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"/a"}, {"b"}, {"a"}}) {
        SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
        VeltermResult r = velterm_run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(pid), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(tty), std::string::npos) << r.err;
        EXPECT_EQ(drv_info(*d)->current, 0);
        EXPECT_EQ(drv_line(*d, 1)->state, LINE_FREE);
    }
    // The first one still types to its own line.
    first->tmux->send_literal("one");
    first->tmux->send_keys({"Enter"});
    EXPECT_TRUE(first->wait_for("a-got-one"));
    first->tmux->send_keys({"M-q"});
    EXPECT_EQ(first->wait_exit(), 0);
}

TEST_F(Hold, TakeOverMakesTheHolderLeaveWithItsScreenSaved) {
    auto first = run({"a"});
    ASSERT_TRUE(first->wait_for("ready-a"));
    first->tmux->send_literal("before");
    first->tmux->send_keys({"Enter"});
    ASSERT_TRUE(first->wait_for("a-got-before"));

    for (const char* opt : {"-d", "/D"}) {
        SCOPED_TRACE(opt);
        auto second = run({opt});
        // The holder leaves as with the keep-lines key...
        EXPECT_EQ(first->wait_exit(), 2);
        // ...and the new one comes back to the same line with its screen: the
        // host printed its greeting once, long before.
        ASSERT_TRUE(second->wait_for("a-got-before"));
        EXPECT_TRUE(second->wait_for("ready-a"));
        EXPECT_EQ(drv_info(*d)->current, 0);
        second->tmux->send_literal("after");
        second->tmux->send_keys({"Enter"});
        EXPECT_TRUE(second->wait_for("a-got-after"));
        // The one that left sends nothing more: keys to its pane go nowhere.
        first->tmux->send_literal("stray");
        first->tmux->send_keys({"Enter"});
        second->tmux->send_literal("mark");
        second->tmux->send_keys({"Enter"});
        EXPECT_TRUE(second->wait_for("a-got-mark"));
        EXPECT_EQ(second->tmux->capture().find("got-stray"), std::string::npos);
        first = std::move(second);
    }
    first->tmux->send_keys({"M-q"});
    EXPECT_EQ(first->wait_exit(), 0);
}

TEST_F(Hold, TakeOverFromTheLineMenuAlsoLeavesWithTwo) {
    auto first = run({"/a"});
    ASSERT_TRUE(first->wait_for(con_str(5)));
    auto second = run({"-d", "/a"});
    EXPECT_EQ(first->wait_exit(), 2);
    // It says why it left, on its terminal once that is the shell's again
    // (tmux's own word on the ended pane may scroll it into the history).
    std::string said = con_str(92);
    said.pop_back();
    const std::string all = first->tmux->tmux({"capture-pane", "-p", "-S", "-", "-t", first->tmux->target});
    EXPECT_NE(all.find(said), std::string::npos) << all;
    EXPECT_TRUE(second->wait_for(con_str(5)));
    second->tmux->send_keys({"Escape"});
    EXPECT_EQ(second->wait_exit(), 0);
}

TEST_F(Hold, KilledHolderNeverBlocks) {
    auto first = run({"a"});
    ASSERT_TRUE(first->wait_for("ready-a"));
    const pid_t pid = first->pid();
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // Its files are closed once it is a zombie or gone.
    for (int i = 0; i < 500 && proc_state(pid) != 'Z' && proc_state(pid) != 0; ++i) usleep(10000);
    ASSERT_TRUE(proc_state(pid) == 'Z' || proc_state(pid) == 0);
    // The file is still there, naming a dead process: it holds nothing.
    ASSERT_EQ(access(hold_file().c_str(), F_OK), 0);
    // It comes back to the line the killed one showed (no screen was saved).
    auto second = run({});
    ASSERT_TRUE(second->wait_for(std::string(con_str(20)).substr(0, 20)));
    second->tmux->send_literal("again");
    second->tmux->send_keys({"Enter"});
    EXPECT_TRUE(second->wait_for("a-got-again"));
    second->tmux->send_keys({"M-q"});
    EXPECT_EQ(second->wait_exit(), 0);
}

TEST_F(Hold, HoldFileThatIsASymlinkIsRefused) {
    const std::string target = tmp + "/elsewhere";
    ASSERT_EQ(symlink(target.c_str(), hold_file().c_str()), 0);
    VeltermResult r = velterm_run({"a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("int60.term"), std::string::npos) << r.err;
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    EXPECT_EQ(drv_line(*d, 0)->state, LINE_FREE);
}
