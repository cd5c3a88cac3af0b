// Real full-screen programs on a pty line: what velterm shows on the host's
// rows must be what a tmux pane of 80 x 24 shows for the same session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_fixture.h"
#include "velterm_fixture.h"

namespace {

std::vector<std::string> split_rows(const std::string& screen, size_t count) {
    std::vector<std::string> rows;
    size_t pos = 0;
    while (rows.size() < count && pos <= screen.size()) {
        size_t nl = screen.find('\n', pos);
        if (nl == std::string::npos) nl = screen.size();
        std::string r = screen.substr(pos, nl - pos);
        while (!r.empty() && r.back() == ' ') r.pop_back();
        rows.push_back(r);
        pos = nl + 1;
    }
    while (rows.size() < count) rows.push_back("");
    return rows;
}

// Waits until the capture has not changed for a while.
std::vector<std::string> stable(TmuxSession& t, size_t rows) {
    std::string last = t.capture();
    auto quiet_since = std::chrono::steady_clock::now();
    auto give_up = quiet_since + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string now = t.capture();
        if (now != last) {
            last = now;
            quiet_since = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - quiet_since > std::chrono::milliseconds(400)) {
            break;
        }
    }
    return split_rows(last, rows);
}

struct Programs : ::testing::Test {
    std::string work;
    std::unique_ptr<TestDriver> driver;
    void SetUp() override {
        work = velterm_temp_dir("programs");
        ASSERT_FALSE(work.empty());
        std::ofstream f(work + "/text");
        for (int i = 1; i <= 200; ++i)
            f << "line " << i << " of the sample text, with some words to page through\n";
    }
    void TearDown() override {
        driver.reset();
        remove_tree(work);
    }

    // Runs `command` (in `work`, HOME there too) both on a velterm line and in
    // a plain tmux pane, types the same steps into both, and compares the
    // host rows after each step.
    void compare(const std::string& command, const std::vector<std::vector<std::string>>& steps,
                 const std::function<std::string(size_t, const std::string&)>& mask = nullptr) {
        std::string sh = "cd " + work + " && HOME=" + work + " exec " + command;
        std::string quoted = "'" + sh + "'";
        driver = TestDriver::start("name Programs\nline prog pty /bin/sh -c " + quoted + "\n", 0x60);
        ASSERT_TRUE(driver);
        auto vt = VeltermSession::start({"prog"});
        ASSERT_TRUE(vt);
        auto ref = TmuxSession::start("export LANG=C; unset LC_ALL; " + sh, 80, 24);
        ASSERT_TRUE(ref);
        for (size_t i = 0; i <= steps.size(); ++i) {
            if (i > 0) {
                vt->tmux->send_keys(steps[i - 1]);
                ref->send_keys(steps[i - 1]);
            }
            auto a = stable(*vt->tmux, 24);
            auto b = stable(*ref, 24);
            for (size_t r = 0; r < 24; ++r) {
                std::string x = mask ? mask(r, a[r]) : a[r];
                std::string y = mask ? mask(r, b[r]) : b[r];
                EXPECT_EQ(x, y) << "step " << i << ", row " << r;
            }
            if (HasFailure()) return;
        }
    }
};

}  // namespace

TEST_F(Programs, Vim) {
    // A short key-code time-out: Esc ends insert mode at once on both sides.
    compare("vim -u NONE -i NONE -N -n --cmd \"set ttimeout ttimeoutlen=20\" text",
            {{"4", "0", "j"}, {"d", "d"}, {"C-f"}, {"o"}, {"n", "e", "w", " ", "t", "e", "x", "t", "Escape"},
             {"G"}, {"g", "g"}, {":", "s", "/", "l", "i", "n", "e", "/", "L", "I", "N", "E", "/", "Enter"},
             {"u"}, {":", "q", "!"}});
}

TEST_F(Programs, Less) {
    compare("less text", {{"Space"}, {"Space"}, {"b"}, {"/", "1", "5", "0", "Enter"}, {"g"}, {"G"}, {"k", "k"}});
}

TEST_F(Programs, Top) {
    // Only the layout is stable: the numbers change from one refresh to
    // the next, so digits are masked and the task rows left out.
    // top pads every row to the full width and then erases to the end of
    // the row; here that erase performs the pending wrap first, so top is
    // given 79 columns (on both sides) to keep its rows from doubling.
    auto mask = [](size_t r, const std::string& row) {
        if (r >= 7) return std::string();
        std::string out;
        for (char c : row) out += (c >= '0' && c <= '9') ? '#' : c;
        return out.substr(0, 6);
    };
    compare("/bin/sh -c \"stty cols 79; exec top -d 30\"", {{"Escape"}, {"t"}, {"m"}, {"1"}, {"t"}}, mask);
}
