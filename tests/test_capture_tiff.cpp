// Screen capture to TIFF on the headless console: the header against the
// file format's table, the pixels against a rendering from the font, the
// capture file names, the font kept for the run, and common TIFF readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console/screen.h"
#include "console/terminal.h"
#include "console/strings.h"
#include "console_fixture.h"
#include "term/velterm.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

// 8 bytes of file header, 2 for the entry count, 26 entries of 12 (312), 4 for the next-directory
// offset and two 8-byte rationals: 8 + 2 + 312 + 4 + 16 = 342.
constexpr size_t HEADER = 342;
// One bit per pixel: 80 bytes for a line of 640, times 24 text rows of 16 lines (384).
constexpr size_t PIXELS = 30720;
constexpr size_t FILE_SIZE = HEADER + PIXELS;

// lstat() does not follow links, so a dangling symbolic link counts as existing. The overwrite
// test relies on that.
bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void put(int row, int col, uint8_t ch, uint8_t attr) {
    con_cell(row, col)[0] = ch;
    con_cell(row, col)[1] = attr;
}

// The font is loaded once per run, so a test about which font is used runs
// its captures in a run of its own: the test program started anew (a
// death test in the "threadsafe" style re-executes it). That run's SetUp
// takes over this test's directories through the environment.
constexpr const char* SHARED_DIR_VAR = "VELOR_CAPTURE_TEST_DIR";

// The new process runs the same test from its start, SetUp included, until it reaches this
// statement, so whatever stands before the macro happens in both processes and must bear
// repeating. The parent never executes the statement itself; it sees the result through the files
// left in `dir` and the exit status. _exit(0) ends the child before TearDown. The variable is
// unset again so that the next test's SetUp makes directories of its own.
#define IN_FRESH_RUN(statement)                                                        \
    do {                                                                               \
        GTEST_FLAG_SET(death_test_style, "threadsafe");                                \
        setenv(SHARED_DIR_VAR, dir.c_str(), 1);                                        \
        EXPECT_EXIT({ statement; _exit(0); }, ::testing::ExitedWithCode(0), "");       \
        unsetenv(SHARED_DIR_VAR);                                                      \
    } while (0)

// `status` receives the raw wait status from pclose(), where 0 means success, or -1 if the command
// could not be started. Standard error is not captured unless the command redirects it.
std::string run_command(const std::string& cmd, int* status) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = pclose(p);
    return out;
}

bool have_tool(const std::string& name) {
    int st = 0;
    run_command("command -v " + name + " >/dev/null 2>&1", &st);
    return st == 0;
}

// Gives each test a blank screen with the cursor hidden, and TMP and VELOR pointing into a scratch
// directory. The tests draw with put(), call capture_screen() and compare the file either cell by
// cell (cell_pixels() against glyph()) or as a whole (rendering()). The expected pixels come from
// the `font` string read from the source tree, so changing the copy under `velor` does not change
// them.
struct Capture : ::testing::Test {
    std::string dir;     // TMP
    std::string velor;   // VELOR, with a copy of the font
    std::string font;    // the font's bytes

    // False in a process started by IN_FRESH_RUN, which borrows the parent's directories and must
    // leave them for the parent to read and remove.
    bool own_dir = true;

    void SetUp() override {
        console_headless_reset();
        for (int r = 0; r < CON_ROWS; ++r)
            for (int c = 0; c < CON_COLS; ++c) put(r, c, ' ', 0x07);
        con_screen.cursor_shape = 0;
        font = read_file(std::string(VELOR_SOURCE_DIR) + "/data/cfont.16");
        // 256 characters of 16 bytes, one byte for each pixel line.
        ASSERT_EQ(font.size(), 4096u);
        if (const char* shared = getenv(SHARED_DIR_VAR)) {
            // The fresh run of a test: its directories are the test's own.
            dir = shared;
            velor = dir + "/velor";
            // The font is not copied again on this path: the parent may have removed or damaged it
            // on purpose, and a new copy would undo the case under test.
            own_dir = false;
        } else {
            dir = velterm_temp_dir("capture");
            ASSERT_FALSE(dir.empty());
            velor = dir + "/velor";
            ASSERT_EQ(mkdir(velor.c_str(), 0700), 0);
            write_file(velor + "/cfont.16", font);
        }
        setenv("TMP", dir.c_str(), 1);
        setenv("VELOR", velor.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("VELOR");
        if (own_dir) remove_tree(dir);
    }

    std::string capture_path(int n) const { return dir + "/screen." + std::to_string(n); }

    // The 16 bytes of cell (r, c) in the pixel data of a capture.
    static std::string cell_pixels(const std::string& file, int r, int c) {
        std::string out;
        // A cell is one byte wide, and its 16 lines lie 80 bytes apart. Cell (2, 1) starts at
        // pixel byte 32 * 80 + 1 = 2561, which is file byte 2903.
        for (int k = 0; k < 16; ++k) out += file[HEADER + static_cast<size_t>((r * 16 + k) * 80 + c)];
        return out;
    }
    std::string glyph(uint8_t ch, bool inverted = false) const {
        std::string g = font.substr(static_cast<size_t>(ch) * 16, 16);
        if (inverted)
            for (char& b : g) b = static_cast<char>(~b);
        return g;
    }
    // The picture as it must be: every cell's glyph from `with_font`,
    // inverted for a background or blink, and once more at a shown cursor.
    std::string rendering(const std::string& with_font) const {
        // Built from the console's present cells and cursor, so it must be called while they still
        // are as they were for the capture. Row 24 is left out, as it is from the picture.
        std::string px(PIXELS, '\0');
        for (int r = 0; r < 24; ++r)
            for (int c = 0; c < 80; ++c) {
                const uint8_t ch = con_cell(r, c)[0], a = con_cell(r, c)[1];
                // A value above 0Fh has at least one of the upper four bits set, whether
                // background or blink: 1Eh, 70h and 87h invert, 0Fh does not.
                bool invert = a > 0x0F;
                if (con_screen.cursor_shape != 0 && r == con_screen.cursor_row && c == con_screen.cursor_col)
                    invert = !invert;
                for (int k = 0; k < 16; ++k) {
                    const size_t at = static_cast<size_t>(ch) * 16 + static_cast<size_t>(k);
                    // Bytes past the end of a short font read as zero, so the index stays in
                    // range.
                    uint8_t b = at < with_font.size() ? static_cast<uint8_t>(with_font[at]) : 0;
                    if (invert) b = static_cast<uint8_t>(~b);
                    px[static_cast<size_t>((r * 16 + k) * 80 + c)] = static_cast<char>(b);
                }
            }
        return px;
    }
    // Covers the cases a picture can get wrong: control codes that have glyphs, line-drawing
    // characters, two inverting attributes side by side in row 12, and all 256 codes from row 16
    // on (80 to a row, so the last 16 land in row 19). The blinking Z at (23, 79) checks the last
    // cell of the picture.
    void fill_sample_screen() {
        const std::string text = "Capture \x01\x02 \xC9\xCD\xBB line drawing";
        for (size_t i = 0; i < text.size(); ++i) put(0, static_cast<int>(i), static_cast<uint8_t>(text[i]), 0x07);
        for (int c = 0; c < 80; ++c) put(12, c, static_cast<uint8_t>('A' + c % 26), c < 40 ? 0x70 : 0x1E);
        for (int ch = 0; ch < 256; ++ch) put(16 + ch / 80, ch % 80, static_cast<uint8_t>(ch), 0x0F);
        put(23, 79, 'Z', 0x87);
    }
};

TEST_F(Capture, HeaderIsTheFormatsTable) {
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // Tags stand in ascending order, as TIFF requires. The two entries of type 5 hold offsets
    // instead of values: 326 is where the directory ends (8 + 2 + 26 * 12 + 4), and 334 is 8 bytes
    // later. 273 points just behind them, at 342.
    const Entry entries[] = {
        {255, 3, 1, 1},      {256, 3, 1, 640},    {257, 3, 1, 384},    {258, 3, 1, 1},
        {259, 3, 1, 1},      {262, 3, 1, 0},      {263, 3, 1, 1},      {266, 3, 1, 1},
        {273, 4, 1, 342},    {274, 3, 1, 1},      {277, 3, 1, 1},      {278, 4, 1, 384},
        {279, 4, 1, 30720},  {280, 3, 1, 0},      {281, 3, 1, 1},      {282, 5, 1, 326},
        {283, 5, 1, 334},    {284, 3, 1, 1},      {32840, 3, 1, 2},    {32841, 3, 1, 1},
        {32842, 3, 1, 2},    {32843, 3, 1, 1},    {32844, 4, 1, 0},    {32845, 4, 1, 0},
        {32846, 1, 1, 0},    {32847, 3, 1, 1},
    };
    // 32846 holds one byte: with a count of 0, libtiff-based readers refuse
    // the whole file.
    std::string want;
    // Appends the low byte first, so le(342, 4) adds 56 01 00 00.
    auto le = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) want += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    want += "II";
    le(42, 2);
    le(8, 4);
    le(26, 2);
    for (const Entry& e : entries) {
        le(e.tag, 2);
        le(e.type, 2);
        le(e.count, 4);
        le(e.value, 4);
    }
    // A next-directory offset of 0 ends the chain. The two rationals, 120/1 each, follow at 326
    // and 334.
    le(0, 4);
    le(120, 4), le(1, 4);
    le(120, 4), le(1, 4);
    ASSERT_EQ(want.size(), HEADER);

    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    ASSERT_NE(f, nullptr);
    write_image_header(f);
    // The stream's buffer and length are only dependable after a flush or close, so it is closed
    // before the copy. The buffer then belongs to the caller, hence the free().
    fclose(f);
    const std::string got(buf, len);
    free(buf);
    // Fatal on purpose in the flow of the test: the byte loop below indexes `got` up to HEADER.
    ASSERT_EQ(got.size(), HEADER);
    for (size_t i = 0; i < HEADER; ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
}

TEST_F(Capture, PixelsFollowTheFontAndTheAttributes) {
    struct Case {
        uint8_t attr;
        bool inverted;
    };
    // Background colour or blink turns a cell white on black.
    const Case cases[] = {{0x07, false}, {0x0F, false}, {0x01, false}, {0x70, true},
                          {0x1E, true},  {0x10, true},  {0x87, true},  {0x78, true}};
    // Case i sits in row 2, column i, so a single capture covers all the attributes.
    for (size_t i = 0; i < std::size(cases); ++i) put(2, static_cast<int>(i), 'A', cases[i].attr);
    capture_screen();
    const std::string file = read_file(capture_path(0));
    ASSERT_EQ(file.size(), FILE_SIZE);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(::testing::Message() << "attribute " << std::hex << int(cases[i].attr));
        EXPECT_EQ(cell_pixels(file, 2, static_cast<int>(i)), glyph('A', cases[i].inverted));
    }
    // Blank cells of the normal colours are white: all zero bits.
    EXPECT_EQ(cell_pixels(file, 2, 40), std::string(16, '\0'));
    // EXPECT_TRUE on the comparison keeps a mismatch from printing two binary strings of 30720
    // bytes.
    EXPECT_TRUE(file.substr(HEADER) == rendering(font)) << "pixels differ from the font's rendering";
}

TEST_F(Capture, CursorCellIsInvertedOnlyWhileTheCursorShows) {
    put(5, 10, 'k', 0x07);
    put(6, 10, 'k', 0x70);
    con_screen.cursor_row = 5;
    con_screen.cursor_col = 10;
    struct Case {
        int shape;
        int row;
        bool inverted_at_5_10;
    };
    const Case cases[] = {{0, 5, false}, {1, 5, true}, {2, 5, true}};
    // Number of the next capture file. The directory starts empty, so captures are numbered from 0
    // in order; after the loop n is 3, the name of the capture on the reverse cell.
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shape);
        con_screen.cursor_shape = k.shape;
        capture_screen();
        const std::string file = read_file(capture_path(n++));
        EXPECT_EQ(cell_pixels(file, 5, 10), glyph('k', k.inverted_at_5_10));
        // The neighbour stays blank, so the inversion is confined to the cursor's own cell.
        EXPECT_EQ(cell_pixels(file, 5, 11), glyph(' '));
    }
    // On a reverse cell the cursor inverts back to black on white.
    con_screen.cursor_shape = 1;
    con_screen.cursor_row = 6;
    capture_screen();
    EXPECT_EQ(cell_pixels(read_file(capture_path(n)), 6, 10), glyph('k'));
}

TEST_F(Capture, StatusRowIsNeverDrawn) {
    fill_sample_screen();
    capture_screen();
    // Solid blocks in reverse, with a visible cursor among them, so row 24 would show if any of it
    // reached the picture. The first capture had neither.
    for (int c = 0; c < 80; ++c) put(24, c, 0xDB, 0x70);
    con_screen.cursor_shape = 2;
    con_screen.cursor_row = 24;
    con_screen.cursor_col = 3;
    capture_screen();
    const std::string a = read_file(capture_path(0)), b = read_file(capture_path(1));
    ASSERT_EQ(b.size(), FILE_SIZE);
    EXPECT_TRUE(a == b) << "row 24 or the cursor on it changed the picture";
}

TEST_F(Capture, NamesCountUpAndFreedNamesAreUsedAgain) {
    capture_screen();
    capture_screen();
    EXPECT_TRUE(exists(capture_path(0)));
    EXPECT_TRUE(exists(capture_path(1)));
    EXPECT_FALSE(exists(capture_path(2)));
    ASSERT_EQ(unlink(capture_path(0).c_str()), 0);
    // Name 0 is free while 1 is still taken, so the search has to start from 0 again and not go on
    // from the last number used.
    capture_screen();
    EXPECT_TRUE(exists(capture_path(0)));
    EXPECT_FALSE(exists(capture_path(2)));

    struct stat st {};
    ASSERT_EQ(stat(capture_path(0).c_str(), &st), 0);
    // Readable and writable by the owner alone, since a capture holds whatever was on the screen.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<size_t>(st.st_size), FILE_SIZE);
}

TEST_F(Capture, ExistingNamesAndLinksAreNeverOverwritten) {
    const std::string target = dir + "/target";
    write_file(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), capture_path(0).c_str()), 0);
    // Opening this link with plain creation would make the file it points to, so `dangling` must
    // still be absent afterwards. With 0 and 1 links and 2 a regular file, the first free name is
    // 3.
    ASSERT_EQ(symlink((dir + "/dangling").c_str(), capture_path(1).c_str()), 0);
    write_file(capture_path(2), "older capture");
    capture_screen();
    EXPECT_EQ(read_file(target), "precious");
    EXPECT_FALSE(exists(dir + "/dangling"));
    EXPECT_EQ(read_file(capture_path(2)), "older capture");
    EXPECT_EQ(read_file(capture_path(3)).size(), FILE_SIZE);
}

TEST_F(Capture, NoCaptureWhenAllThousandNamesExist) {
    // Fills screen.0 to screen.999. The capture must neither go on to 1000 nor touch the empty
    // files, of which the first, one in the middle and the last are read back.
    for (int n = 0; n < 1000; ++n) write_file(capture_path(n), "");
    capture_screen();
    EXPECT_FALSE(exists(capture_path(1000)));
    for (int n : {0, 500, 999}) EXPECT_EQ(read_file(capture_path(n)), "");
}

TEST_F(Capture, TheStatusRowSaysWhereTheCaptureWentOrWhyNone) {
    // The messages have to be loaded, as the checks below compare the wording shown in row 24.
    ASSERT_EQ(con_load_strings_from(std::string(VELOR_SOURCE_DIR) + "/data/velor.str", con_strings), "");
    auto status = [] {
        std::string row;
        for (int c = 0; c < 80; ++c) row.push_back(static_cast<char>(con_cell(24, c)[0]));
        return row;
    };
    capture_screen();
    // rfind() with position 0 can match only at the start, so this is a prefix test; the rest of
    // the 80-column row may be blanks.
    EXPECT_EQ(status().rfind(con_format(93, "s", capture_path(0).c_str()), 0), 0u) << status();
    // Starts at 1 because the first capture made screen.0. That one is then replaced by an empty
    // file, and all thousand names are taken.
    for (int n = 1; n < 1000; ++n) write_file(capture_path(n), "");
    ASSERT_EQ(unlink(capture_path(0).c_str()), 0);
    write_file(capture_path(0), "");
    capture_screen();
    EXPECT_EQ(status().rfind("No capture: ", 0), 0u) << status();
    EXPECT_NE(status().find("all exist"), std::string::npos) << status();
}

TEST_F(Capture, FontIsReadOnceAndKeptForTheRun) {
    fill_sample_screen();
    // Computed before the fresh run; the child fills its own screen the same way when it runs the
    // test from the top, so both work from the same picture.
    const std::string want = rendering(font);
    IN_FRESH_RUN({
        capture_screen();
        // Changed, then removed: neither matters until the next run.
        write_file(velor + "/cfont.16", std::string(4096, '\xFF'));
        capture_screen();
        unlink((velor + "/cfont.16").c_str());
        capture_screen();
    });
    // The replacement font has the right size and would draw solid cells, so a second load would
    // show in capture 1, and a need for the file in capture 2.
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const std::string file = read_file(capture_path(n));
        ASSERT_EQ(file.size(), FILE_SIZE);
        EXPECT_TRUE(file.substr(HEADER) == want) << "not the first font's rendering";
    }
}

TEST_F(Capture, MissingFontMeansNoCaptureUntilItAppears) {
    fill_sample_screen();
    const std::string want = rendering(font);
    // Also executed in the child, where the file is already gone; the result is not checked for
    // that reason.
    unlink((velor + "/cfont.16").c_str());
    IN_FRESH_RUN({
        capture_screen();
        if (exists(capture_path(0))) _exit(1);
        // Not loaded counts as not loaded: the next capture tries again.
        write_file(velor + "/cfont.16", font);
        capture_screen();
    });
    EXPECT_TRUE(read_file(capture_path(0)).substr(HEADER) == want) << "not the font's rendering";
}

TEST_F(Capture, DamagedFontIsNoCaptureAndTheStatusLineSaysSo) {
    fill_sample_screen();
    ASSERT_EQ(con_load_strings_from(std::string(VELOR_SOURCE_DIR) + "/data/velor.str", con_strings), "");
    // The sizes are 1048 bytes (65 whole glyphs and half of the one for 'A'), 4097 (one too many)
    // and 0.
    for (const std::string& bad : {font.substr(0, 0x41 * 16 + 8), font + "x", std::string()}) {
        SCOPED_TRACE(bad.size());
        // A child started for a later case repeats this loop and passes over the earlier
        // statements without running them. It writes the font again in each round, so its own
        // case's bytes are in place when its statement runs.
        write_file(velor + "/cfont.16", bad);
        IN_FRESH_RUN({
            capture_screen();
            std::string status;
            for (int c = 0; c < 80; ++c) status.push_back(static_cast<char>(con_cell(24, c)[0]));
            if (status.find("No capture:") == std::string::npos || status.find("cfont.16") == std::string::npos)
                _exit(2);
        });
        // Checked in the parent: the child tests the message and exits with 2 if it is wrong,
        // while the file's absence is seen from here.
        EXPECT_FALSE(exists(capture_path(0)));
    }
}

TEST_F(Capture, CommonReadersSeeA640By384BilevelImage) {
    fill_sample_screen();
    con_screen.cursor_shape = 1;
    con_screen.cursor_row = 5;
    con_screen.cursor_col = 10;
    capture_screen();
    const std::string path = capture_path(0);
    ASSERT_TRUE(exists(path));
    // Each reader is optional, and the test is skipped only if none of the three is installed.
    bool ran_any = false;
    int st = 0;

    if (have_tool("tiffinfo")) {
        ran_any = true;
        // Standard error is merged in, so a reader's complaint appears in the failure message.
        const std::string info = run_command("tiffinfo " + path + " 2>&1", &st);
        EXPECT_EQ(st, 0) << info;
        EXPECT_NE(info.find("Image Width: 640 Image Length: 384"), std::string::npos) << info;
        EXPECT_NE(info.find("Bits/Sample: 1"), std::string::npos) << info;
        EXPECT_NE(info.find("Compression Scheme: None"), std::string::npos) << info;
        EXPECT_NE(info.find("min-is-white"), std::string::npos) << info;
    }
    if (have_tool("identify")) {
        ran_any = true;
        const std::string info = run_command("identify " + path + " 2>&1", &st);
        EXPECT_EQ(st, 0) << info;
        EXPECT_NE(info.find("TIFF 640x384"), std::string::npos) << info;
    }
    if (have_tool("convert")) {
        ran_any = true;
        // A PBM's 1 bits are black, as the picture's are.
        const std::string pbm = dir + "/screen.pbm";
        const std::string out = run_command("convert " + path + " " + pbm + " 2>&1", &st);
        ASSERT_EQ(st, 0) << out;
        const std::string data = read_file(pbm);
        const std::string head = "P4\n640 384\n";
        ASSERT_GE(data.size(), head.size());
        ASSERT_EQ(data.substr(0, head.size()), head);
        // Behind its text header a P4 file packs 8 pixels to a byte, high bit first, in lines of
        // 80 bytes here. That is the layout rendering() builds, so the two compare directly.
        EXPECT_TRUE(data.substr(head.size()) == rendering(font)) << "decoded pixels differ from the font's rendering";
    }
    if (!ran_any) GTEST_SKIP() << "no TIFF reader installed (libtiff-tools, imagemagick)";
}

// An xterm line's own screen: its real size in colour, an RGB picture.
TEST_F(Capture, XtermLineIsItsRealSizeInColour) {
    EmuLine e = emu_line_new(EmuProfile::xterm);
    // 30 rows by 100 columns give 480 lines of 800 pixels, larger than the 80 x 24 picture of the
    // other tests.
    emu_grid_init(e.grid, 30, 100);
    e.cursor_visible = false;
    auto set = [&](int r, int c, uint32_t ch, EmuColor fg, EmuColor bg, uint16_t attr = 0) {
        EmuCell& k = emu_grid_cell(e.grid, r, c);
        k.ch = ch;
        k.fg = fg;
        k.bg = bg;
        k.attr = attr;
    };
    set(2, 3, 'A', emu_color_rgb(255, 0, 0), emu_color_index(4));
    set(2, 4, 'B', EMU_COLOR_DEFAULT, EMU_COLOR_DEFAULT, EMU_ATTR_REVERSE);
    set(29, 99, 0x00E9, emu_color_index(2), EMU_COLOR_DEFAULT);   // é: code page 437's 82h
    // The console is given the address of a local, so it is set back to null after the capture,
    // before `e` goes out of scope.
    term_emu_use(&e);
    capture_screen();
    term_emu_use(nullptr);
    const std::string file = read_file(capture_path(0));
    const int width = 800, height = 480;
    constexpr size_t DATA = 204;
    // Three bytes a pixel: 204 + 800 * 480 * 3 = 1152204.
    ASSERT_EQ(file.size(), DATA + static_cast<size_t>(width) * height * 3);
    // The casts to uint8_t matter where char is signed: a byte of 80h or more would otherwise be
    // extended with ones and spoil the sum.
    auto u16 = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(file[at]) | static_cast<uint8_t>(file[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    ASSERT_EQ(file.substr(0, 4), std::string("II*\0", 4));
    std::map<uint32_t, uint32_t> tags;
    const uint32_t ifd = u32(4), n = u16(ifd);
    // Entries are 12 bytes with the value in the last 4. A 16-bit value lies in the lower half
    // there, and reads correctly as 32 bits as long as the other half is zero.
    for (uint32_t i = 0; i < n; ++i) tags[u16(ifd + 2 + i * 12)] = u32(ifd + 2 + i * 12 + 8);
    EXPECT_EQ(tags[256], 800u);
    EXPECT_EQ(tags[257], 480u);
    EXPECT_EQ(tags[262], 2u) << "RGB";
    EXPECT_EQ(tags[277], 3u);
    EXPECT_EQ(tags[273], DATA);
    EXPECT_EQ(tags[279], static_cast<uint32_t>(width * height * 3));
    // A cell's pixels: the glyph in its colours.
    auto cell_ok = [&](int r, int c, uint8_t ch, uint32_t fg, uint32_t bg) {
        for (int k = 0; k < 16; ++k)
            for (int x = 0; x < 8; ++x) {
                // The high bit is the leftmost pixel.
                const bool on = static_cast<uint8_t>(font[ch * 16 + k]) & (0x80 >> x);
                const uint32_t want = on ? fg : bg;
                const size_t at = DATA + (static_cast<size_t>(r * 16 + k) * width + static_cast<size_t>(c * 8 + x)) * 3;
                const uint32_t got = static_cast<uint32_t>(static_cast<uint8_t>(file[at]) << 16 |
                                                           static_cast<uint8_t>(file[at + 1]) << 8 |
                                                           static_cast<uint8_t>(file[at + 2]));
                if (got != want) return ::testing::AssertionFailure() << "row " << k << " pixel " << x << ": " << std::hex << got;
            }
        return ::testing::AssertionSuccess();
    };
    // Covers a direct RGB foreground on a palette background. The next two check the default
    // colours, swapped by the reverse attribute and then as they are.
    EXPECT_TRUE(cell_ok(2, 3, 'A', 0xFF0000, 0x0000EE));
    EXPECT_TRUE(cell_ok(2, 4, 'B', 0x000000, 0xE5E5E5)) << "reverse";
    EXPECT_TRUE(cell_ok(0, 0, ' ', 0xE5E5E5, 0x000000));
    // Row 29, column 99 lies outside 80 x 24, so it also proves that the whole grid is drawn. The
    // cell holds the code point E9h, while the glyph is looked up at 82h.
    EXPECT_TRUE(cell_ok(29, 99, 0x82, 0x00CD00, 0x000000)) << "the last cell, by its code page 437 glyph";
    if (have_tool("tiffinfo")) {
        int st = 0;
        const std::string info = run_command("tiffinfo " + capture_path(0) + " 2>&1", &st);
        EXPECT_EQ(st, 0) << info;
        EXPECT_NE(info.find("Image Width: 800 Image Length: 480"), std::string::npos) << info;
        EXPECT_NE(info.find("RGB color"), std::string::npos) << info;
    }
}

}  // namespace
