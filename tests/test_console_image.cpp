// Screen image files and text spans of the screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/image.h"
#include "console_fixture.h"

namespace {

// Fills the cells with values that depend on row, column and salt, so two salts leave different
// screens and a load that changes nothing is noticed. The character wraps at 256: row 24, column
// 79 and salt 9 make 168 + 79 + 9, stored as 0.
void fill_pattern(uint8_t salt) {
    for (int r = 0; r < CON_ROWS; ++r)
        for (int c = 0; c < CON_COLS; ++c) {
            con_cell(r, c)[0] = static_cast<uint8_t>(r * 7 + c + salt);
            con_cell(r, c)[1] = static_cast<uint8_t>(r ^ c ^ salt);
        }
}
std::vector<uint8_t> cells() { return {con_screen.screen_mem, con_screen.screen_mem + CON_CELLS_BYTES}; }

std::vector<uint8_t> saved_image() {
    FILE* f = tmpfile();
    con_save_screen(f);
    // Ten bytes more than an image needs, so that a save that writes too much shows in the size
    // instead of being cut off.
    std::vector<uint8_t> out(CON_IMAGE_BYTES + 10);
    rewind(f);
    out.resize(fread(out.data(), 1, out.size(), f));
    fclose(f);
    return out;
}
void load_image(const std::vector<uint8_t>& bytes) {
    FILE* f = tmpfile();
    // An empty vector may hand out a null pointer, which fwrite must not be given.
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    rewind(f);
    con_load_screen(f);
    fclose(f);
}
// Joins a low byte and the high byte after it and reads them as signed: 07 04 gives 0x0407.
int word_at(const std::vector<uint8_t>& b, size_t at) { return static_cast<int16_t>(b[at] | (b[at + 1] << 8)); }

class ConsoleImage : public ::testing::Test {
protected:
    void SetUp() override { console_headless_reset(false, 0x07, 0x17); }
};

}  // namespace

TEST_F(ConsoleImage, RoundTripBringsBackCellsCursorShapeAndAttribute) {
    fill_pattern(3);
    con_set_cursor(24, 5);
    con_set_cursor_shape(0);
    con_set_attr(0x0407);
    const auto before = cells();
    const auto image = saved_image();
    ASSERT_EQ(image.size(), static_cast<size_t>(CON_IMAGE_BYTES));
    EXPECT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + CON_CELLS_BYTES), before);
    EXPECT_EQ(word_at(image, 4000), 24);
    EXPECT_EQ(word_at(image, 4002), 5);
    EXPECT_EQ(word_at(image, 4004), 0);
    EXPECT_EQ(word_at(image, 4006), 0x0407);

    fill_pattern(9);
    con_set_cursor(1, 1);
    con_set_cursor_shape(2);
    con_set_attr(0x0017);
    load_image(image);
    EXPECT_EQ(cells(), before);
    EXPECT_EQ(con_screen.cursor_row, 24);
    EXPECT_EQ(con_screen.cursor_col, 5);
    EXPECT_EQ(con_screen_memory()->hw_row, 23);
    EXPECT_EQ(con_screen.cursor_shape, 0);
    EXPECT_EQ(con_screen_memory()->hw_shape, 0);
    EXPECT_EQ(con_screen.attr_word, 0x0407);
    con_set_cursor(0, 0);
    con_put_char('r');
    EXPECT_EQ(con_cell(0, 0)[1], 0x70) << "the next output is in reverse video";
    EXPECT_EQ(con_input.mouse_hide_count, 1) << "the pointer's hide count is back where it was";
}

TEST_F(ConsoleImage, ShortOrDamagedFilesFillOnlyWhatTheyHold) {
    fill_pattern(1);
    con_set_cursor(10, 20);
    con_set_cursor_shape(1);
    con_set_attr(0x0107);
    auto image = saved_image();
    std::vector<uint8_t> with_cursor_off_screen = image;
    with_cursor_off_screen[4000] = 0x30;  // row 12336
    with_cursor_off_screen[4004] = 7;     // no such shape

    // The 1001-byte file ends in half a cell, which is dropped: 1000 bytes are 500 cells, six rows
    // of 80 and 20 more. With 4007 bytes the cursor and shape are whole, but the attribute word
    // lacks a byte and is ignored. A cursor or shape out of range leaves the current one, yet the
    // attribute word behind them is still taken.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t cell_bytes;  // how many leading bytes of cells come from the file
        int row, col, shape;
        uint16_t attr;
    } cases[] = {
        {"1001 bytes: rows 0 to 5 and 20 cells of row 6", {image.begin(), image.begin() + 1001}, 1000, 2, 2, 2, 0x0017},
        {"empty", {}, 0, 2, 2, 2, 0x0017},
        {"no attribute word", {image.begin(), image.begin() + 4007}, 4000, 10, 20, 1, 0x0017},
        {"cursor off the screen, unknown shape", with_cursor_off_screen, 4000, 2, 2, 2, 0x0107},
        {"complete", image, 4000, 10, 20, 1, 0x0107},
    };
    for (const auto& k : cases) {
        // Each case starts from values unlike the saved ones, so an expected 2, 2, 2 or 0x0017
        // means that the file did not replace it.
        fill_pattern(5);
        con_set_cursor(2, 2);
        con_set_cursor_shape(2);
        con_set_attr(0x0017);
        const auto before = cells();
        load_image(k.bytes);
        const auto after = cells();
        for (size_t i = 0; i < after.size(); ++i)
            ASSERT_EQ(after[i], i < k.cell_bytes ? image[i] : before[i]) << k.name << " at byte " << i;
        EXPECT_EQ(con_screen.cursor_row, k.row) << k.name;
        EXPECT_EQ(con_screen.cursor_col, k.col) << k.name;
        EXPECT_EQ(con_screen.cursor_shape, k.shape) << k.name;
        EXPECT_EQ(con_screen.attr_word, k.attr) << k.name;
    }
}

TEST_F(ConsoleImage, TextSpans) {
    con_set_attr(0x07);
    con_clear_rect(0, 0, 25, 80);
    // Writes characters only and goes by the string's size, so a zero byte inside it reaches the
    // screen.
    auto put = [](int r, int c, const std::string& s) {
        for (size_t i = 0; i < s.size(); ++i) con_cell(r, c + static_cast<int>(i))[0] = static_cast<uint8_t>(s[i]);
    };
    put(5, 8, "xxhello worldyy");
    put(3, 70, "abc   d");
    put(4, 0, "0123456789");
    put(7, 0, "x");
    // The length 5 is needed; without it the string would end at the zero byte.
    put(9, 0, std::string("ab\0cd", 5));
    put(10, 0, "\xC9\xCD\xBB  ");
    // A span is running text, not a rectangle: the first row goes from c1 to column 79, the last
    // from column 0 to c2, both ends included. Rows are joined by a newline, with none after the
    // last, so three rows give two newlines.
    struct Case {
        int r1, c1, r2, c2;
        std::string text;
    } cases[] = {
        {5, 10, 5, 20, "hello world"},
        {5, 10, 5, 15, "hello"},  // trailing blank removed
        {3, 70, 4, 5, "abc   d\n012345"},
        {6, 0, 8, 79, "\nx\n"},   // blank rows are empty lines
        {8, 0, 7, 79, ""},        // first row below the last
        {5, 20, 5, 10, ""},       // one empty text
        {9, 0, 9, 79, "ab"},      // a zero byte ends the row's text
        {10, 0, 10, 79, "\xC9\xCD\xBB"},
    };
    for (const auto& k : cases) {
        char* buf = nullptr;
        size_t len = 0;
        FILE* f = open_memstream(&buf, &len);
        con_write_text(f, k.r1, k.c1, k.r2, k.c2);
        // The stream's buffer and length are settled by fclose, so they are read after it; the
        // buffer is then the caller's to free.
        fclose(f);
        EXPECT_EQ(std::string(buf, len), k.text) << k.r1 << "," << k.c1 << " to " << k.r2 << "," << k.c2;
        free(buf);
    }
}
