// The transfer tools' progress window and messages, drawn into headless
// screen memory with the real strings file.
#include <gtest/gtest.h>

#include <string>

#include "console/strings.h"
#include "console_fixture.h"
#include "transfer/xfer.h"

namespace {

// Reads only the character byte of each cell, so attributes have to be checked separately through
// con_cell(...)[1].
std::string row_text(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c) s.push_back(static_cast<char>(con_cell(row, c)[0]));
    return s;
}

class XferWindow : public ::testing::Test {
protected:
    void SetUp() override {
        console_headless_reset(false, 0x07, 0x1E);
        std::string err = con_load_strings_from(std::string(VELOR_SOURCE_DIR) + "/data/file.str", con_strings);
        // A fatal failure in SetUp keeps the test body from running, so no test draws with labels
        // that failed to load.
        ASSERT_EQ(err, "");
        for (int r = 0; r < 25; ++r)
            for (int c = 0; c < 80; ++c) {
                // Neighbouring cells get different letters, so a restore that is shifted by a row
                // or column shows up as a mismatch.
                con_cell(r, c)[0] = static_cast<uint8_t>('a' + (r + c) % 26);
                con_cell(r, c)[1] = 0x07;
            }
        con_set_cursor(12, 34);
        // The state is shared by the whole program; without the reset, one test's log would carry
        // over into the next.
        xfer = XferState{};
        xfer.verbose = 1;
    }
};

TEST_F(XferWindow, LayoutAttributesAndValues) {
    xfer_window_open();
    EXPECT_EQ(con_cell(3, 9)[0], 0xC9);
    EXPECT_EQ(con_cell(20, 68)[0], 0xBC);
    EXPECT_EQ(con_cell(3, 9)[1], 0x1E);
    // Labels end in column 40.
    EXPECT_EQ(row_text(7, 36, 5), "File:");
    // The start column is 41 minus the label's length: 12 characters from column 29 end in column
    // 40.
    EXPECT_EQ(row_text(13, 41 - 12, 12), "Bytes moved:");
    EXPECT_EQ(row_text(5, 41 - 13, 13), "File transfer");

    xfer_window_file("a-rather-long-file-name-that-is-cut.bin", 200, 2, 3);
    // 23 characters of the name fill columns 42 to 64, and the 24th cell compared must be blank.
    EXPECT_EQ(row_text(7, 42, 24), "a-rather-long-file-name ");
    EXPECT_EQ(row_text(9, 42, 4), "200 ");
    EXPECT_EQ(row_text(11, 42, 13), "from the host");
    EXPECT_EQ(row_text(15, 42, 3), "0% ");
    EXPECT_EQ(row_text(17, 42, 2), "3 ");
    EXPECT_EQ(con_cell(7, 42)[1], 0x1E);  // yellow on blue: value attribute with bold

    xfer_window_progress(150, 200, 4);
    EXPECT_EQ(row_text(13, 42, 4), "150 ");
    EXPECT_EQ(row_text(15, 42, 3), "75%");
    EXPECT_EQ(row_text(17, 42, 2), "4 ");
    // A total of zero has no ratio to compute; it must read as complete.
    xfer_window_progress(0, 0, 4);
    EXPECT_EQ(row_text(15, 42, 4), "100%");

    xfer_message("a message that is longer than twenty-six characters");
    // Columns 42 to 67 hold 26 characters; column 68 is the frame. The log checked below keeps the
    // full text.
    EXPECT_EQ(row_text(19, 42, 26), "a message that is longer t");
    EXPECT_EQ(con_cell(19, 68)[0], 0xBA);  // the frame is left alone
    EXPECT_EQ(con_cell(19, 42)[1], 0x1C);  // light red on blue
    EXPECT_EQ(xfer.message_log, "a message that is longer than twenty-six characters\n");

    xfer_window_close();
    // Covers the whole window, frame included: rows 3 to 20, columns 9 to 68.
    for (int r = 3; r < 21; ++r)
        for (int c = 9; c < 69; ++c) ASSERT_EQ(con_cell(r, c)[0], 'a' + (r + c) % 26) << r << "," << c;
    EXPECT_EQ(con_screen.cursor_row, 12);
    EXPECT_EQ(con_screen.cursor_col, 34);
}

TEST_F(XferWindow, FatalEndPrintsTheLogThenTheText) {
    // The statement runs in a child process, whose stderr is matched against the pattern, so the
    // exit does not end the test program.
    EXPECT_EXIT(
        {
            xfer_window_open();
            xfer_message("first");
            xfer_message("second");
            xfer_fatal("the end");
        },
        ::testing::ExitedWithCode(1), "first\nsecond\nthe end\n");
}

TEST_F(XferWindow, WithoutVerboseMessagesGoStraightOut) {
    xfer.verbose = 0;
    ::testing::internal::CaptureStderr();
    xfer_message("at once");
    // Must add nothing: a message that was also logged would appear twice in the captured text.
    xfer_print_log();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "at once\n");
    EXPECT_EQ(con_cell(19, 42)[0], 'a' + (19 + 42) % 26);  // nothing drawn
    EXPECT_FALSE(xfer.have_log);
}

}  // namespace
