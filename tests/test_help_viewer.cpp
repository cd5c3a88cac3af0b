// The help viewer on the headless console: what the window shows from the
// help file, how it closes, and that it puts back what it covered.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "console/events.h"
#include "console/menu.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "console_fixture.h"
#include "temp_dir.h"

namespace {

constexpr uint8_t TITLE = 0x0E;

std::string screen_bytes() { return std::string(reinterpret_cast<char*>(con_cell(0, 0)), CON_CELLS_BYTES); }

std::string row_text(const std::string& screen, int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c) s += screen[static_cast<size_t>((row * CON_COLS + c) * 2)];
    return s;
}

// The interior text row r (from row 4), trailing blanks trimmed.
std::string help_row(const std::string& screen, int r) {
    std::string s = row_text(screen, 4 + r, 10, 61);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

struct HelpViewer : ::testing::Test {
    std::string dir;
    std::string before;          // the screen under the window
    std::vector<std::string> seen;   // the screen at each wait of the viewer
    // Input that "arrives" at the viewer's successive waits.
    std::vector<std::vector<MouseState>> mouse_script;
    std::vector<uint16_t> keys_at_end = {'x'};

    void SetUp() override {
        dir = velterm_temp_dir("help");
        setenv("VELOR", dir.c_str(), 1);
        console_headless_reset();
        for (int r = 0; r < CON_ROWS; ++r)
            for (int c = 0; c < CON_COLS; ++c) {
                con_cell(r, c)[0] = static_cast<uint8_t>('a' + (r + c) % 26);
                con_cell(r, c)[1] = 0x1E;
            }
        before = screen_bytes();
    }
    void TearDown() override {
        con_set_headless_wait_hook(nullptr);
        remove_tree(dir);
    }

    void write_help(const std::string& text) { std::ofstream(dir + "/h.hlp", std::ios::binary) << text; }

    void show(const char* title = "Help", const char* footer = "Press any key") {
        size_t step = 0;
        con_set_headless_wait_hook([this, step]() mutable {
            seen.push_back(screen_bytes());
            if (step < mouse_script.size()) {
                for (const MouseState& m : mouse_script[step]) con_queue_mouse(m);
            } else if (step == mouse_script.size()) {
                for (uint16_t k : keys_at_end) con_queue_key(k);
            }
            ++step;
        });
        con_show_help("h.hlp", title, footer);
        con_set_headless_wait_hook(nullptr);
    }
    const std::string& window() const { return seen.front(); }
};

std::string numbered_lines(int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
}

TEST_F(HelpViewer, ShowsTheFirstSixteenLinesFramedAndRestoresTheScreen) {
    write_help(numbered_lines(20));
    show();
    ASSERT_FALSE(seen.empty());
    const std::string& w = window();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(help_row(w, i), "line " + std::to_string(i + 1)) << i;
    EXPECT_EQ(w.find("line 17"), std::string::npos);
    EXPECT_EQ(static_cast<uint8_t>(w[(3 * 80 + 8) * 2]), 0xC9);    // frame corners
    EXPECT_EQ(static_cast<uint8_t>(w[(20 * 80 + 71) * 2]), 0xBC);
    EXPECT_EQ(row_text(w, 4, 9, 1), " ");                          // cleared interior
    EXPECT_EQ(row_text(w, 2, 8, 4), row_text(before, 2, 8, 4));     // outside untouched
    EXPECT_EQ(screen_bytes(), before);
}

TEST_F(HelpViewer, LongLinesAreSplitByTheReadLimitAndKeptInsideTheFrame) {
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += static_cast<char>('0' + i % 10);
    // The last line has no line end: it loses its last character.
    write_help(hundred + "\nshort\nlast!");
    show();
    const std::string& w = window();
    EXPECT_EQ(help_row(w, 0), hundred.substr(0, 61));           // 78 read, 61 fit
    EXPECT_EQ(help_row(w, 1), hundred.substr(79, 21));          // the rest, line end dropped
    EXPECT_EQ(help_row(w, 2), "short");
    EXPECT_EQ(help_row(w, 3), "last");
    // Nothing beyond the frame's interior.
    EXPECT_EQ(row_text(w, 4, 72, 8), row_text(before, 4, 72, 8));
    EXPECT_EQ(screen_bytes(), before);
}

TEST_F(HelpViewer, EmptyFileShowsTheEmptyWindowWithTitleAndFooter) {
    write_help("");
    show("Help", "Press any key");
    const std::string& w = window();
    for (int i = 0; i < 16; ++i) EXPECT_EQ(help_row(w, i), "") << i;
    EXPECT_EQ(row_text(w, 3, 38, 4), "Help");                        // 8 + (64 - 4) / 2
    EXPECT_EQ(row_text(w, 20, 8 + (64 - 13) / 2, 13), "Press any key");
    EXPECT_EQ(static_cast<uint8_t>(w[(3 * 80 + 38) * 2 + 1]), TITLE);
}

TEST_F(HelpViewer, TitlesAreCentredInTheWindow) {
    write_help("x\n");
    struct Case {
        std::string title;
        int col;
    } cases[] = {{"0123456789", 35}, {std::string(64, 'T'), 8}, {std::string(70, 'L'), 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.size());
        seen.clear();
        show(c.title.c_str(), "f");
        const std::string& w = window();
        std::string shown = c.title.substr(0, 64);
        EXPECT_EQ(row_text(w, 3, c.col, static_cast<int>(shown.size())), shown);
        if (c.col > 8) {
            EXPECT_EQ(static_cast<uint8_t>(w[(3 * 80 + c.col - 1) * 2]), 0xCD);
        }
        // A title too long for the window never reaches past it.
        EXPECT_EQ(row_text(w, 3, 72, 8), row_text(before, 3, 72, 8));
    }
}

TEST_F(HelpViewer, LeftClickClosesOnItsReleaseOnly) {
    write_help("x\n");
    // A right click and the left press alone leave the window up (each is
    // followed by another wait); the left release closes it.
    mouse_script = {{{2, 10, 10}}, {{0, 10, 10}}, {{1, 5, 5}}, {{0, 5, 5}}};
    keys_at_end = {};
    show();
    EXPECT_EQ(seen.size(), 4u);
    for (const std::string& s : seen) EXPECT_EQ(help_row(s, 0), "x");
    EXPECT_EQ(screen_bytes(), before);
}

TEST_F(HelpViewer, MissingFileSaysWhyInTheWindow) {
    show();
    ASSERT_FALSE(seen.empty());
    const std::string text = help_row(window(), 0) + help_row(window(), 1);
    EXPECT_NE(text.find("h.hlp"), std::string::npos) << text;
    EXPECT_NE(text.find("No such file"), std::string::npos) << text;
    EXPECT_EQ(screen_bytes(), before);
}

}  // namespace
