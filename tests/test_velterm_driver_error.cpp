// The driver error box: entries of velor.err found by their code, the text
// lines under the header, and a box that never spills out of its area.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "console/events.h"
#include "console/screen.h"
#include "console/strings.h"
#include "console/terminal.h"
#include "term/velterm.h"
#include "console_fixture.h"
#include "temp_dir.h"

namespace {

std::string row_text(int row, int col, int width) {
    std::string s;
    for (int c = col; c < col + width; ++c) s.push_back(static_cast<char>(con_cell(row, c)[0]));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

struct DriverError : ::testing::Test {
    std::string dir;
    void SetUp() override {
        dir = velterm_temp_dir("drverr");
        ASSERT_FALSE(dir.empty());
        std::filesystem::copy_file(std::string(VELOR_BUILD_DIR) + "/share/velor/velor.str", dir + "/velor.str");
        setenv("VELOR", dir.c_str(), 1);
        con_load_strings("velor.str");
        console_headless_reset();
        con_set_attr(0x07);
        // A screen of dots, so that anything drawn outside the box shows.
        for (int r = 0; r < CON_ROWS; ++r)
            for (int c = 0; c < CON_COLS; ++c) {
                con_cell(r, c)[0] = '.';
                con_cell(r, c)[1] = 0x07;
            }
    }
    void TearDown() override { remove_tree(dir); }

    void write_err(const std::string& text) {
        std::ofstream f(dir + "/velor.err", std::ios::binary);
        f << text;
    }
    // Shows the box for `code` and returns rows 7 to 13, columns 18 to 61,
    // as they stood while the box waited for its key. Checks that the box
    // puts back what it covered and touches nothing outside it.
    std::vector<std::string> show(int code, const std::string& detail = {}) {
        const int last = 13 + detail_rows(detail);
        std::vector<std::string> rows;
        std::vector<uint8_t> before(con_cell(0, 0), con_cell(0, 0) + CON_CELLS_BYTES);
        std::vector<uint8_t> during;
        con_set_headless_wait_hook([&] {
            if (!during.empty()) return;
            during.assign(con_cell(0, 0), con_cell(0, 0) + CON_CELLS_BYTES);
            for (int r = 7; r <= last; ++r) rows.push_back(row_text(r, 18, 44));
            con_queue_key(KEY_ENTER);
        });
        show_driver_error(code, nullptr, detail);
        con_set_headless_wait_hook(nullptr);
        std::vector<uint8_t> after(con_cell(0, 0), con_cell(0, 0) + CON_CELLS_BYTES);
        EXPECT_EQ(before, after) << "the box must restore what it covered";
        for (int r = 0; r < CON_ROWS; ++r)
            for (int c = 0; c < CON_COLS; ++c) {
                if (r >= 7 && r <= last && c >= 18 && c <= 61) continue;
                size_t at = static_cast<size_t>((r * CON_COLS + c) * 2);
                if (!during.empty() && during[at] != '.') ADD_FAILURE() << "drawn outside the box at " << r << "," << c;
            }
        return rows;
    }
    // The rows a detail text takes: its words in rows of 41, at most 3.
    static int detail_rows(const std::string& detail) {
        if (detail.empty()) return 0;
        return detail.size() <= 41 ? 1 : detail.size() <= 82 ? 2 : 3;
    }
    // The text line shown at column 20 of row 9 + i.
    static std::string text_line(const std::vector<std::string>& rows, int i) {
        std::string r = rows.at(static_cast<size_t>(2 + i));
        return r.size() > 2 ? r.substr(2, 41) : std::string();
    }
};

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == ' ')) s.pop_back();
    return s;
}

}  // namespace

TEST_F(DriverError, EntriesByCode) {
    write_err("12 connection refused\n"
              "The host refused the call.\n"
              "Check the address.\n"
              "13\n"
              "0 is a text line too\n"
              "7 ends the entry\n"
              "ignored\n");
    struct Case { int code; std::vector<std::string> lines; } cases[] = {
        {12, {"The host refused the call.", "Check the address."}},
        {13, {"0 is a text line too"}},
        {7, {"ignored"}},
        {14, {}},
    };
    for (const auto& c : cases) {
        auto rows = show(c.code);
        ASSERT_EQ(rows.size(), 7u);
        for (int i = 0; i < 3; ++i) {
            std::string want = i < static_cast<int>(c.lines.size()) ? c.lines[static_cast<size_t>(i)] : "";
            EXPECT_EQ(trim(text_line(rows, i)), want) << "code " << c.code << " line " << i;
        }
        // The code itself always shows, found or not.
        EXPECT_NE(rows[5].find(con_format(42, "d", c.code)), std::string::npos) << rows[5];
        EXPECT_NE(rows[0].find(con_str(40)), std::string::npos) << rows[0];
        EXPECT_NE(rows[6].find(con_str(117)), std::string::npos) << rows[6];
    }
}

TEST_F(DriverError, CrLfAndMissingFile) {
    write_err("5\r\nLine one\r\n");
    EXPECT_EQ(trim(text_line(show(5), 0)), "Line one");
    std::filesystem::remove(dir + "/velor.err");
    // A missing file says so in the box: the file, then the cause.
    auto rows = show(5);
    std::string file = trim(text_line(rows, 0));
    EXPECT_GE(file.size(), 9u);
    EXPECT_EQ(file.substr(file.size() >= 9 ? file.size() - 9 : 0), "velor.err") << file;
    EXPECT_NE(trim(text_line(rows, 1)), "");
    EXPECT_NE(rows[5].find(con_format(42, "d", 5)), std::string::npos);
}

TEST_F(DriverError, LongEntriesAreCutToTheBox) {
    std::string wide(60, 'w');
    write_err("9\n" + wide + "\nb\nc\nd\ne\n");
    auto rows = show(9);
    EXPECT_EQ(text_line(rows, 0), std::string(41, 'w'));
    EXPECT_EQ(trim(text_line(rows, 1)), "b");
    EXPECT_EQ(trim(text_line(rows, 2)), "c");
    // The frame's right edge is intact beside the cut line.
    EXPECT_NE(rows[2].substr(43), "w");
}

TEST_F(DriverError, TheDriversDetailUnderTheText) {
    write_err("18 device permission denied\nYou may not open the line's device.\n");
    // Under the code's text: the driver's words, wrapped at blanks.
    auto rows = show(18, "/dev/ttyUSB0: permission denied (the device belongs to group dialout)");
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(trim(text_line(rows, 0)), "You may not open the line's device.");
    EXPECT_EQ(trim(text_line(rows, 3)), "/dev/ttyUSB0: permission denied (the");
    EXPECT_EQ(trim(text_line(rows, 4)), "device belongs to group dialout)");
    EXPECT_NE(rows[7].find(con_format(42, "d", 18)), std::string::npos) << rows[7];
    EXPECT_NE(rows[8].find(con_str(117)), std::string::npos) << rows[8];
    // A word longer than a row is cut into rows; never more than three.
    rows = show(18, std::string(100, 'p') + " tail words that do not fit");
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(text_line(rows, 3), std::string(41, 'p'));
    EXPECT_EQ(text_line(rows, 4), std::string(41, 'p'));
    EXPECT_EQ(trim(text_line(rows, 5)), std::string(18, 'p') + " tail words that do not");
    EXPECT_NE(rows[8].find(con_format(42, "d", 18)), std::string::npos) << rows[8];
}
