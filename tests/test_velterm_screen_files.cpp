// Per-line screen files: names, save and restore with cursor and attribute,
// and the scratch files' safety (no symlink followed, private mode).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console/events.h"
#include "console/image.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "term/velterm.h"
#include "console_fixture.h"
#include "temp_dir.h"

namespace {

// Checks how a line's screen goes to a scratch file under TMP and comes back. Tests paint the
// global console with fill(), save it, paint something else, then restore and look at the console
// and the directory. The console and TMP are shared by the whole process, so SetUp resets the one
// and points the other at a fresh directory; a test may therefore change TMP without putting it
// back.
struct ScreenFiles : ::testing::Test {
    std::string dir;
    void SetUp() override {
        console_headless_reset();
        dir = velterm_temp_dir("scrfiles");
        ASSERT_FALSE(dir.empty());
        setenv("TMP", dir.c_str(), 1);
    }
    void TearDown() override { remove_tree(dir); }

    // Cell (0, 0) gets `ch` itself, since (0 + 0) % 20 is 0, so tests can tell which fill is on
    // screen from that one byte. The other cells run up to `ch` + 19: 'A' gives 'A' to 'T'.
    static void fill(char ch, uint8_t attr) {
        for (int r = 0; r < CON_ROWS; ++r)
            for (int c = 0; c < CON_COLS; ++c) {
                con_cell(r, c)[0] = static_cast<uint8_t>(ch + (r + c) % 20);
                con_cell(r, c)[1] = attr;
            }
    }
    static bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }
};

}  // namespace

TEST_F(ScreenFiles, NamesByInterruptAndLine) {
    struct Case { int v, line; const char* name; } cases[] = {
        {0x60, 0, "scr60.0"}, {0x60, 10, "scr60.10"}, {0x7f, 3, "scr7f.3"}, {0x6a, 1, "scr6a.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(line_screen_path(c.v, c.line), dir + "/" + c.name);
}

// longdir comes out at 71 characters, so "/scr60.0" makes 79 and fits with its zero, while
// "/scr60.10" makes 80 and does not. The temporary directory's own path must be under 70
// characters for the padding to work.
TEST_F(ScreenFiles, PathThatWouldNotFitIsNoFile) {
    // 80 bytes with the terminating zero: "/scr60.0" is 8 more.
    std::string longdir = dir + "/" + std::string(80 - dir.size() - 9 - 1, 'd');
    ASSERT_EQ(mkdir(longdir.c_str(), 0700), 0);
    setenv("TMP", longdir.c_str(), 1);
    EXPECT_EQ(line_screen_path(0x60, 0).size(), 79u);
    EXPECT_EQ(line_screen_path(0x60, 10), "");
    fill('a', 0x07);
    save_line_screen(0x60, 10);
    EXPECT_EQ(restore_line_screen(0x60, 10), 0);
    EXPECT_FALSE(exists(longdir + "/scr60.10"));
}

TEST_F(ScreenFiles, RestoreBringsBackScreenCursorShapeAndAttribute) {
    fill('A', 0x1E);
    con_set_cursor(24, 7);
    con_set_cursor_shape(0);
    con_set_attr(0x0407);
    // Copied now because the next fill overwrites these cells in place.
    std::vector<uint8_t> saved(con_cell(0, 0), con_cell(0, 0) + CON_CELLS_BYTES);
    save_line_screen(0x60, 0);
    std::string path = dir + "/scr60.0";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, CON_IMAGE_BYTES);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Every value here differs from the saved one, so a restore that left something untouched
    // would show.
    fill('x', 0x70);
    con_set_cursor(2, 2);
    con_set_cursor_shape(2);
    con_set_attr(0x0007);
    ASSERT_EQ(restore_line_screen(0x60, 0), 1);
    EXPECT_EQ(std::memcmp(saved.data(), con_cell(0, 0), CON_CELLS_BYTES), 0);
    EXPECT_EQ(con_screen.cursor_row, 24);
    EXPECT_EQ(con_screen.cursor_col, 7);
    EXPECT_EQ(con_screen.cursor_shape, 0);
    EXPECT_EQ(con_screen.attr_word, 0x0407);
    // A screen is restored once from one save.
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(restore_line_screen(0x60, 0), 0);
}

TEST_F(ScreenFiles, LinesKeepSeparateFiles) {
    fill('0', 0x07);
    save_line_screen(0x60, 0);
    fill('K', 0x07);
    save_line_screen(0x60, 10);
    save_line_screen(0x61, 0);
    ASSERT_EQ(restore_line_screen(0x60, 0), 1);
    EXPECT_EQ(con_cell(0, 0)[0], '0');
    EXPECT_TRUE(exists(dir + "/scr60.10"));
    EXPECT_TRUE(exists(dir + "/scr61.0"));
}

TEST_F(ScreenFiles, ShortFileIsPutAwayNotShown) {
    fill('s', 0x07);
    std::string path = dir + "/scr60.2";
    {
        std::ofstream f(path, std::ios::binary);
        f << std::string(100, 'Z');
    }
    EXPECT_EQ(restore_line_screen(0x60, 2), 0);
    // Still 's', not 'Z': the short file's bytes never reached the cells.
    EXPECT_EQ(con_cell(0, 0)[0], 's');
    EXPECT_FALSE(exists(path));
}

TEST_F(ScreenFiles, SymlinkIsNeverFollowed) {
    std::string target = dir + "/victim";
    std::string path = dir + "/scr60.0";
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    // A link to a whole screen image is not read either.
    fill('w', 0x07);
    save_line_screen(0x60, 1);
    // The link dangled until now. With a full-size image behind it, the refusal below must come
    // from the link, not from a missing or short file.
    ASSERT_EQ(rename((dir + "/scr60.1").c_str(), target.c_str()), 0);
    fill('v', 0x07);
    EXPECT_EQ(restore_line_screen(0x60, 0), 0);
    EXPECT_EQ(con_cell(0, 0)[0], 'v');
    // Saving puts a file of its own in the link's place.
    save_line_screen(0x60, 0);
    struct stat st {};
    // lstat looks at the path itself; stat would follow a remaining link and report the regular
    // file behind it.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    fill('x', 0x07);
    EXPECT_EQ(restore_line_screen(0x60, 0), 1);
    EXPECT_EQ(con_cell(0, 0)[0], 'v');
    std::ifstream in(target);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content.size(), static_cast<size_t>(CON_IMAGE_BYTES)) << "the link's target was written";
    // Both images have the same size, so the first byte decides: 'w' is the image moved here, 'v'
    // would be the later save written through the link.
    EXPECT_EQ(content[0], 'w');
}

TEST_F(ScreenFiles, DeleteAndMissingDirectory) {
    delete_line_screen(0x60, 5);   // nothing there: no error
    fill('d', 0x07);
    save_line_screen(0x60, 5);
    ASSERT_TRUE(exists(dir + "/scr60.5"));
    delete_line_screen(0x60, 5);
    EXPECT_FALSE(exists(dir + "/scr60.5"));

    // With no directory to write in, save and delete must simply return, and restore reports 0.
    setenv("TMP", (dir + "/missing").c_str(), 1);
    save_line_screen(0x60, 5);
    EXPECT_EQ(restore_line_screen(0x60, 5), 0);
    delete_line_screen(0x60, 5);
}
