// Real full-screen programs on a pty line: what velterm shows on the host's
// rows must be what a tmux pane of 80 x 24 shows for the same session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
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

using RowMask = std::function<std::string(size_t, const std::string&)>;

std::vector<std::string> masked_rows(const std::string& screen, const RowMask& mask) {
    std::vector<std::string> rows = split_rows(screen, 24);
    if (mask)
        for (size_t r = 0; r < rows.size(); ++r) rows[r] = mask(r, rows[r]);
    return rows;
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
                 const RowMask& mask = nullptr) {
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
            auto same = [&](const std::string& x, const std::string& y) {
                return masked_rows(x, mask) == masked_rows(y, mask);
            };
            std::string x, y;
            if (tmux_panes_agree(*vt->tmux, *ref, same, x, y)) continue;
            const auto a = masked_rows(x, mask), b = masked_rows(y, mask);
            for (size_t r = 0; r < 24; ++r) EXPECT_EQ(a[r], b[r]) << "step " << i << ", row " << r;
            return;
        }
    }
};

}  // namespace

TEST_F(Programs, Vim) {
    // The undo message tells how long ago the change was made, and each side
    // made it at its own moment: "0 seconds ago" on one may be "1 second ago"
    // on the other.
    const std::regex ago("[0-9]+ seconds? ago");
    auto mask = [&](size_t, const std::string& row) { return std::regex_replace(row, ago, "N seconds ago"); };
    // A short key-code time-out: Esc ends insert mode at once on both sides.
    compare("vim -u NONE -i NONE -N -n --cmd \"set ttimeout ttimeoutlen=20\" text",
            {{"4", "0", "j"}, {"d", "d"}, {"C-f"}, {"o"}, {"n", "e", "w", " ", "t", "e", "x", "t", "Escape"},
             {"G"}, {"g", "g"}, {":", "s", "/", "l", "i", "n", "e", "/", "L", "I", "N", "E", "/", "Enter"},
             {"u"}, {":", "q", "!"}},
            mask);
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
