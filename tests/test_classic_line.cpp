// Interactive programs on a classic pty line, as a person uses them in
// velterm: Backspace in cooked mode (cat, read, a password prompt), Delete
// and Backspace in bash's line editor, and top's screen against tmux's
// picture of the same program with TERM=velterm.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixture.h"
#include "velterm_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// velterm on one classic line running `command`.
struct ClassicLine {
    std::unique_ptr<TestDriver> driver;
    std::unique_ptr<VeltermSession> vs;
    std::string home;

    explicit ClassicLine(const std::string& command) {
        // A home of its own: no inputrc or shell start-up of the machine's user.
        home = velterm_temp_dir("classic-home");
        setenv("HOME", home.c_str(), 1);
        driver = TestDriver::start("name Classic\nline c profile=classic pty " + command + "\n");
        if (driver) vs = VeltermSession::start({"c"});
    }
    ~ClassicLine() {
        vs.reset();
        driver.reset();
        remove_tree(home);
    }
    int row_with(const std::string& text) {
        for (int r = 0; r < 24; ++r)
            if (vs->row(r).find(text) != std::string::npos) return r;
        return -1;
    }
};

std::string bash(const std::string& script) { return "/bin/bash --norc --noprofile -c '" + script + "'"; }

TEST(ClassicLine, BackspaceErasesInCookedMode) {
    struct Case {
        const char* what;
        std::string command;
        std::string ready;
        std::string want;
    } cases[] = {
        {"cat", bash("echo cat-ready; exec cat"), "cat-ready", "abd"},
        {"read", bash("read -p \"name? \" x; echo \"got[$x]\"; exec cat"), "name?", "got[abd]"},
        // A password prompt: nothing echoed, the erase still works.
        {"secret", bash("read -s -p \"secret? \" x; echo; echo \"len=${#x}[$x]\"; exec cat"), "secret?",
         "len=3[abd]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ClassicLine l(c.command);
        ASSERT_TRUE(l.vs);
        ASSERT_TRUE(l.vs->wait_for(c.ready));
        l.vs->tmux->send_literal("abc");
        l.vs->tmux->send_keys({"BSpace"});
        l.vs->tmux->send_literal("d");
        l.vs->tmux->send_keys({"Enter"});
        ASSERT_TRUE(l.vs->wait_for(c.want));
        std::string all;
        for (const std::string& r : l.vs->rows()) all += r + "\n";
        EXPECT_EQ(all.find("^H"), std::string::npos) << all;
        EXPECT_EQ(all.find("abc"), std::string::npos) << all;
    }
}

TEST(ClassicLine, DeleteAndBackspaceInBash) {
    ClassicLine l("/usr/bin/env \"PS1=ready> \" /bin/bash --norc --noprofile -i");
    ASSERT_TRUE(l.vs);
    ASSERT_TRUE(l.vs->wait_for("ready>"));
    // Delete takes the character under the cursor, Backspace the one before it.
    l.vs->tmux->send_literal("echo [wxyz]");
    l.vs->tmux->send_keys({"Left", "Left", "Left", "DC", "BSpace", "Enter"});
    ASSERT_TRUE(l.vs->wait_for("[wz]")) << "Delete or Backspace edited the wrong character";
    // The command line itself shows the edit.
    EXPECT_GE(l.row_with("ready> echo [wz]"), 0);
}

// The rows of a pane as their first words: what top's layout is, whatever
// the numbers in it.
std::vector<std::string> layout(const std::vector<std::string>& rows, int n) {
    std::vector<std::string> out;
    for (int r = 0; r < n; ++r) {
        std::istringstream in(r < static_cast<int>(rows.size()) ? rows[r] : "");
        std::string word;
        in >> word;
        // A process's number is the same kind of row whichever it is.
        if (!word.empty() && word.find_first_not_of("0123456789") == std::string::npos) word = "#";
        out.push_back(word);
    }
    return out;
}

std::vector<std::string> pane_rows(TmuxSession& t) {
    std::vector<std::string> rows;
    std::istringstream in(t.capture());
    std::string line;
    while (std::getline(in, line)) rows.push_back(line);
    return rows;
}

TEST(ClassicLine, TopLooksAsInTmux) {
    const std::string top = "/usr/bin/top -d 60";
    ClassicLine l(top);
    ASSERT_TRUE(l.vs);
    ASSERT_TRUE(l.vs->wait_for("PID"));
    // The same program in a plain pane of the line's size, with the same description.
    const std::string terminfo = std::string(VELOR_BUILD_DIR) + "/share/velor/terminfo";
    auto ref = TmuxSession::start("exec " + top, 80, 24, {"TERM=velterm", "TERMINFO=" + terminfo, "HOME=" + l.home});
    ASSERT_TRUE(ref);
    ASSERT_TRUE(ref->wait_for("PID"));
    // top draws its header, then the task list: both settle within a moment.
    std::vector<std::string> want, got;
    const auto until = Clock::now() + std::chrono::seconds(5);
    do {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        want = layout(pane_rows(*ref), 8);
        got = layout(l.vs->rows(), 8);
    } while (want != got && Clock::now() < until);
    EXPECT_EQ(got, want) << l.vs->tmux->capture() << "\n----\n" << ref->capture();
    EXPECT_EQ(got[0], "top") << "the header is not scrolled away";
    // No blank rows between the task rows.
    std::vector<std::string> rows = l.vs->rows();
    int header = -1;
    for (int r = 0; r < 24 && header < 0; ++r)
        if (rows[r].find("PID") != std::string::npos) header = r;
    ASSERT_GE(header, 0);
    for (int r = header + 1; r < header + 4; ++r) EXPECT_FALSE(layout(rows, 24)[r].empty()) << "row " << r << " blank";
    l.vs->tmux->send_literal("q");
}

}  // namespace
