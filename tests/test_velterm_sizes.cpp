// velterm in the outer terminals people have: its title, and 80 x 24,
// larger and smaller panes, resized while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "console/strings.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "term/velterm.h"
#include "velterm_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Sizes : ::testing::Test {
    std::unique_ptr<TestDriver> driver;
    std::unique_ptr<Driver> d;
    std::string tmp;

    void SetUp() override {
        setenv("VELOR", (std::string(VELOR_BUILD_DIR) + "/share/velor").c_str(), 1);
        con_load_strings("velor.str");
        unsetenv("VELOR");
        tmp = velterm_temp_dir("velterm-sizes");
        ASSERT_FALSE(tmp.empty());
    }
    void TearDown() override {
        d.reset();
        driver.reset();
        remove_tree(tmp);
    }
    void start(const std::vector<std::pair<std::string, std::string>>& lines) {
        std::string conf = "name Test lines\n";
        for (auto& [name, cmd] : lines) conf += "line " + name + " pty " + cmd + "\n";
        driver = TestDriver::start(conf, 0x60);
        ASSERT_TRUE(driver);
        d = drv_open(0x60);
        ASSERT_TRUE(d);
    }
    std::unique_ptr<VeltermSession> run(const std::vector<std::string>& args, int cols, int rows) {
        auto s = VeltermSession::start(args, tmp, {}, cols, rows);
        EXPECT_TRUE(s);
        return s;
    }
    static std::string pane_title(VeltermSession& s) {
        std::string t = s.tmux->tmux({"display-message", "-p", "-t", s.tmux->target, "#{pane_title}"});
        while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
        return t;
    }
    static bool wait_title(VeltermSession& s, const std::string& want, int timeout_ms = 5000) {
        const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            std::string t = pane_title(s);
            if (t == want) return true;
            if (Clock::now() > until) {
                ADD_FAILURE() << "title is \"" << t << "\", not \"" << want << "\"";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
};

std::string host(const std::string& greeting) { return "/bin/sh -c 'printf \"" + greeting + "\\\\r\\\\n\"; exec cat'"; }

#define START(...) ASSERT_NO_FATAL_FAILURE(start(__VA_ARGS__))

}  // namespace

TEST_F(Sizes, TitleNamesTheShownLineAndComesBackAtTheEnd) {
    START({{"shell", host("shell-ready")}, {"other", host("other-ready")}});
    auto s = run({"/a"}, 80, 25);
    ASSERT_TRUE(s->wait_for(con_str(6)));
    // The menu shows no line: the title is velor's name alone.
    ASSERT_TRUE(wait_title(*s, con_str(4)));
    s->tmux->send_keys({"Enter"});
    ASSERT_TRUE(s->wait_for("shell-ready"));
    EXPECT_TRUE(wait_title(*s, "velor: shell (Test lines)"));
    // Leaving puts back the title the terminal had before.
    s->tmux->send_keys({"M-x"});
    EXPECT_EQ(s->wait_exit(), 2);
    // tmux's own title of a pane is the host's name.
    std::string host_name = s->tmux->tmux({"display-message", "-p", "#{host}"});
    while (!host_name.empty() && host_name.back() == '\n') host_name.pop_back();
    EXPECT_TRUE(wait_title(*s, host_name));
}
