// Cut and paste on the headless console: scripted right-button drags and
// clicks, the cut file they leave in the scratch directory (or VCUT), the
// highlight seen while the button is held, and what a paste sends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "console/events.h"
#include "console/paths.h"
#include "console/screen.h"
#include "console/terminal.h"
#include "emu/charset.h"
#include "console_fixture.h"
#include "driver_fixture.h"
#include "emu/emu.h"
#include "term/velterm.h"
#include "temp_dir.h"
#include "test_files.h"

namespace {

constexpr uint8_t NORMAL = 0x07;
constexpr uint8_t REVERSED = 0x70;
constexpr uint8_t RIGHT = 2;
constexpr uint8_t LEFT = 1;

using Cell = std::pair<int, int>;

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

void put_text(int row, int col, const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t* cell = con_cell(row, col + static_cast<int>(i));
        cell[0] = static_cast<uint8_t>(text[i]);
        cell[1] = NORMAL;
    }
}

// Cells of rows 0 to 23 whose attribute is not the normal one.
std::set<Cell> highlighted() {
    std::set<Cell> out;
    for (int r = 0; r < 24; ++r)
        for (int c = 0; c < CON_COLS; ++c)
            if (con_cell(r, c)[1] != NORMAL) out.insert({r, c});
    return out;
}

// The cells from `from` to `to` in reading order, `to` not included.
std::set<Cell> span(Cell from, Cell to) {
    std::set<Cell> out;
    for (int r = from.first; r <= to.first; ++r)
        for (int c = r == from.first ? from.second : 0; c < (r == to.first ? to.second : CON_COLS); ++c)
            out.insert({r, c});
    return out;
}

struct CutPaste : ::testing::Test {
    std::string dir;
    std::string cut_file;
    HostScript host;

    void SetUp() override {
        blank_screen();
        dir = velterm_temp_dir("cut");
        ASSERT_FALSE(dir.empty());
        setenv("TMP", dir.c_str(), 1);
        unsetenv("VCUT");
        cut_file = dir + "/velor.cut";
        host_io_use_script(&host);
    }
    static void blank_screen() {
        console_headless_reset();
        con_hangup_signal = 0;
        for (int r = 0; r < CON_ROWS; ++r)
            for (int c = 0; c < CON_COLS; ++c) {
                con_cell(r, c)[0] = ' ';
                con_cell(r, c)[1] = NORMAL;
            }
    }
    void TearDown() override {
        host_io_use_script(nullptr);
        con_set_headless_wait_hook(nullptr);
        con_hangup_signal = 0;
        unsetenv("VCUT");
        remove_tree(dir);
    }

    // Presses the right button at `press` as the line loop sees it, queues
    // the states that follow, and runs the cut and paste. `at_wait` runs when
    // the tool first waits with nothing queued, i.e. while the button is held
    // at the last queued state; it may queue more.
    void run(Cell press, const std::vector<MouseState>& then, std::function<void()> at_wait = nullptr) {
        con_queue_mouse(MouseState{RIGHT, static_cast<int16_t>(press.first), static_cast<int16_t>(press.second)});
        InputEvent ev;
        con_poll_event(ev);
        ASSERT_EQ(ev.type, EV_MOUSE);
        ASSERT_EQ(ev.code, MOUSE_RIGHT_PRESS);
        for (const MouseState& m : then) con_queue_mouse(m);
        bool fired = false;
        con_set_headless_wait_hook([&] {
            if (fired || !at_wait) return;
            fired = true;
            at_wait();
        });
        cut_and_paste();
        con_set_headless_wait_hook(nullptr);
        if (at_wait) {
            EXPECT_TRUE(fired) << "the tool never waited with the button held";
        }
    }
};

MouseState held(int row, int col, uint8_t buttons = RIGHT) {
    return MouseState{buttons, static_cast<int16_t>(row), static_cast<int16_t>(col)};
}
MouseState up(int row, int col) { return MouseState{0, static_cast<int16_t>(row), static_cast<int16_t>(col)}; }

TEST_F(CutPaste, ClickOnOneCellPastesAndLeavesTheScreenAlone) {
    put_text(0, 0, "prompt$");
    write_file(cut_file, "ls -l\nexit");
    const std::string before(reinterpret_cast<char*>(con_cell(0, 0)), CON_CELLS_BYTES);
    // A held report on the same cell is not a move.
    run({4, 7}, {held(4, 7), held(4, 7), up(4, 7)});
    EXPECT_EQ(host.output, "ls -l\nexit");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(con_cell(0, 0)), CON_CELLS_BYTES), before);
    EXPECT_EQ(read_file(cut_file), "ls -l\nexit");
}

// On an xterm line a paste sends line ends as Enter does, and with
// bracketed paste on it is wrapped, with no ESC of its own inside.
TEST_F(CutPaste, XtermPasteIsBracketedWhenTheHostAsks) {
    write_file(cut_file, "ls\x1b[201~ -l\nexit");
    for (bool bracketed : {false, true}) {
        EmuLine e = emu_line_new(EmuProfile::xterm);
        e.bracketed_paste = bracketed;
        term_emu_use(&e);
        host.output.clear();
        con_input.last_press_time = 0;   // each a click of its own, not a double click
        run({4, 7}, {up(4, 7)});
        term_emu_use(nullptr);
        EXPECT_EQ(host.output, bracketed ? "\x1b[200~ls[201~ -l\rexit\x1b[201~" : "ls[201~ -l\rexit");
    }
}

TEST_F(CutPaste, AHostSetsTheCutFileOnlyWhereItsLineAllows) {
    // OSC 52 from an xterm line's host: by default it sets the cut file;
    // clipboard=off refuses it, clipboard=on allows it.
    BoundDriver b = bound_driver_start(
        "name Clip\nline dflt profile=xterm pty /bin/cat\nline off profile=xterm clipboard=off pty /bin/cat\n"
        "line on profile=xterm clipboard=on pty /bin/cat\n");
    ASSERT_TRUE(b.d);
    term_emu_hooks_install();
    vt.cur_driver = b.d.get();
    const std::pair<int, bool> cases[] = {{0, true}, {1, false}, {2, true}};
    for (const auto& [line, allowed] : cases) {
        unlink(cut_file.c_str());
        drv_info(*b.d)->current = static_cast<int16_t>(line);
        EmuLine e = emu_line_new(EmuProfile::xterm);
        const std::string osc = "\x1b]52;c;aG9zdCB0ZXh0\x07";   // "host text"
        emu_feed(e, reinterpret_cast<const uint8_t*>(osc.data()), osc.size());
        EXPECT_EQ(exists(cut_file), allowed) << line;
        if (allowed) {
            EXPECT_EQ(read_file(cut_file), "host text") << line;
        }
    }
    vt.cur_driver = nullptr;
}

TEST_F(CutPaste, AnUnbracketedPasteCarriesNoControlBytes) {
    // What a host put in the cut file (OSC 52) reaches another line's shell
    // as typed text: no ESC, no Ctrl key, no DEL; tab and line ends stay.
    write_file(cut_file, "a\x1b[31mb\x03\x04\x7f\tc\x15\n\x1b]0;t\x07" "d");
    const std::pair<EmuProfile, const char*> cases[] = {{EmuProfile::xterm, "a[31mb\tc\r]0;td"},
                                                        {EmuProfile::classic, "a[31mb\tc\n]0;td"}};
    for (const auto& [profile, want] : cases) {
        EmuLine e = emu_line_new(profile);
        term_emu_use(&e);
        host.output.clear();
        con_input.last_press_time = 0;
        run({4, 7}, {up(4, 7)});
        term_emu_use(nullptr);
        EXPECT_EQ(host.output, want);
    }
}

// A pasted line end goes as the line's Enter when its newline option asks
// for CR LF or LF; with the default each profile pastes as before.
TEST_F(CutPaste, PastedLineEndsFollowTheNewlineOption) {
    struct Case {
        EmuProfile profile;
        uint32_t newline;
        std::string want;
    } cases[] = {
        {EmuProfile::classic, NEWLINE_CR, "ls\nx\ry\n"},   {EmuProfile::classic, NEWLINE_CRLF, "ls\r\nx\ry\r\n"},
        {EmuProfile::classic, NEWLINE_LF, "ls\nx\ry\n"},   {EmuProfile::xterm, NEWLINE_CR, "ls\rx\ry\r"},
        {EmuProfile::xterm, NEWLINE_CRLF, "ls\r\nx\ry\r\n"}, {EmuProfile::xterm, NEWLINE_LF, "ls\nx\ry\n"},
    };
    write_file(cut_file, "ls\r\nx\ry\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.profile)) + " newline " + std::to_string(c.newline));
        EmuLine e = emu_line_new(c.profile);
        term_emu_use(&e);
        host = HostScript{};
        host.newline = c.newline;
        paste_cut_file();
        term_emu_use(nullptr);
        EXPECT_EQ(host.output, c.want);
    }
}

// The same three rows cut either way, by a path that overshoots and comes
// back, so the highlight must follow the pointer both ways.
TEST_F(CutPaste, DragOverThreeRowsEitherWay) {
    struct Case {
        const char* name;
        Cell press;
        std::vector<MouseState> path;   // held states; the release follows at the end cell
        Cell end;
    };
    const std::vector<Case> cases = {
        {"down", {3, 10}, {held(3, 11), held(3, 20), held(6, 0), held(4, 79), held(5, 4)}, {5, 4}},
        {"up", {5, 4}, {held(5, 3), held(2, 0), held(3, 79), held(3, 10)}, {3, 10}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        blank_screen();
        unlink(cut_file.c_str());
        put_text(3, 0, "0123456789ABCDEFGHIJ  tail   ");
        put_text(4, 0, std::string(80, '-'));
        put_text(5, 0, "abcdefgh");
        std::set<Cell> during;
        run(k.press, k.path, [&] {
            during = highlighted();
            con_queue_mouse(up(k.end.first, k.end.second));
        });
        // Row 5 is lit only up to column 3: the later end is not included.
        EXPECT_EQ(during, span({3, 10}, {5, 4}));
        EXPECT_TRUE(highlighted().empty());
        EXPECT_EQ(read_file(cut_file), "ABCDEFGHIJ  tail\n" + std::string(80, '-') + "\nabcde");
        EXPECT_TRUE(host.output.empty());
    }
}

TEST_F(CutPaste, LeavingAndComingBackCutsTheStartCell) {
    put_text(2, 0, "xyz");
    std::set<Cell> during = {{-1, -1}};
    run({2, 1}, {held(2, 2), held(3, 0), held(2, 1)}, [&] {
        during = highlighted();
        con_queue_mouse(up(2, 1));
    });
    EXPECT_TRUE(during.empty());
    EXPECT_TRUE(highlighted().empty());
    EXPECT_EQ(read_file(cut_file), "y");
    EXPECT_TRUE(host.output.empty());
}

TEST_F(CutPaste, BlankRowsAndTrailingBlanks) {
    put_text(6, 0, "first   ");
    put_text(8, 0, "  third");
    run({6, 0}, {held(7, 40), held(8, 50), up(8, 50)});
    EXPECT_EQ(read_file(cut_file), "first\n\n  third");
}

TEST_F(CutPaste, ReleaseWithAMoveCutsToTheReleaseCellAndClearsTheHighlight) {
    put_text(1, 0, "one two three");
    // The pointer jumps from the press cell to the release cell at once.
    run({1, 0}, {up(1, 6)});
    EXPECT_EQ(read_file(cut_file), "one two");
    EXPECT_TRUE(host.output.empty());

    // Dragged to column 3, released at column 8 without a motion report.
    run({1, 0}, {held(1, 3), up(1, 8)});
    EXPECT_EQ(read_file(cut_file), "one two t");
    EXPECT_TRUE(highlighted().empty());
}

TEST_F(CutPaste, RightReleaseHiddenByTheLeftButtonStillEndsTheDrag) {
    put_text(0, 0, "hidden release");
    // The left button goes down during the drag; while it is down the right
    // one is not reported, so its release never comes as an event.
    run({0, 0}, {held(0, 5), held(0, 6, RIGHT | LEFT), held(0, 6, LEFT), up(0, 6)});
    EXPECT_EQ(read_file(cut_file), "hidden");
    EXPECT_TRUE(highlighted().empty());
}

TEST_F(CutPaste, HangupDuringTheDragWritesNothing) {
    put_text(0, 0, "keep me");
    write_file(cut_file, "old");
    run({0, 0}, {held(2, 3)}, [&] { con_hangup_signal = 1; });
    EXPECT_EQ(read_file(cut_file), "old");
    EXPECT_TRUE(highlighted().empty());
    EXPECT_TRUE(host.output.empty());
}

TEST_F(CutPaste, VcutNamesTheFileAndTmpIsNotUsed) {
    const std::string other = dir + "/elsewhere";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    const std::string named = other + "/my.cut";
    setenv("VCUT", named.c_str(), 1);
    setenv("TMP", (dir + "/no-such-dir").c_str(), 1);
    put_text(9, 0, "via vcut");
    run({9, 0}, {held(9, 7), up(9, 7)});
    EXPECT_EQ(read_file(named), "via vcut");
    EXPECT_FALSE(exists(cut_file));

    run({0, 0}, {up(0, 0)});
    EXPECT_EQ(host.output, "via vcut");
}

TEST_F(CutPaste, CutFileIsPrivateAndNotALinkInTheScratchDirectory) {
    put_text(0, 0, "secret");
    run({0, 0}, {held(0, 5), up(0, 5)});
    struct stat st {};
    ASSERT_EQ(stat(cut_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted under the default name is not written through.
    ASSERT_EQ(unlink(cut_file.c_str()), 0);
    const std::string target = dir + "/target";
    write_file(target, "untouched");
    ASSERT_EQ(symlink(target.c_str(), cut_file.c_str()), 0);
    run({0, 0}, {held(0, 5), up(0, 5)});
    EXPECT_EQ(read_file(target), "untouched");
}

TEST_F(CutPaste, ASharedScratchDirectoryGetsAPrivateOneInside) {
    // TMP open to everyone (1777, as /tmp), a link to a directory, and one
    // that others of the group may write: the cut goes to TMP/velor-<uid>
    // (0700), never beside what others may plant.
    const std::string own = "velor-" + std::to_string(geteuid());
    const std::string real = dir + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), (dir + "/link").c_str()), 0);
    const std::pair<std::string, mode_t> cases[] = {{"shared", 01777}, {"group", 0770}, {"link", 0}};
    int row = 0;
    for (const auto& [name, mode] : cases) {
        const std::string tmp = dir + "/" + name;
        if (mode) {
            ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
            ASSERT_EQ(chmod(tmp.c_str(), mode), 0);
        }
        setenv("TMP", tmp.c_str(), 1);
        EXPECT_EQ(tmp_dir(), tmp + "/" + own) << name;
        EXPECT_NE(tmp_dir_note().find(tmp), std::string::npos) << tmp_dir_note();
        row += 2;
        put_text(row, 0, "cut " + name);
        run({row, 0}, {held(row, 9), up(row, 9)});
        EXPECT_EQ(read_file(tmp + "/" + own + "/velor.cut").substr(0, 4), "cut ") << name;
        EXPECT_FALSE(exists(tmp + "/velor.cut")) << name;
        struct stat st {};
        ASSERT_EQ(lstat((tmp + "/" + own).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A private directory of the user's own is used as it stands.
    setenv("TMP", real.c_str(), 1);
    unlink((real + "/" + own + "/velor.cut").c_str());
    rmdir((real + "/" + own).c_str());
    EXPECT_EQ(tmp_dir(), real);
    EXPECT_EQ(tmp_dir_note(), "");
    // A name planted inside a shared one (a link, an open directory) is
    // never taken for the private one: no scratch directory at all.
    for (const char* planted : {"link", "open"}) {
        const std::string tmp = dir + "/planted-" + planted;
        ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
        ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
        if (std::string(planted) == "link") {
            ASSERT_EQ(symlink(real.c_str(), (tmp + "/" + own).c_str()), 0);
        } else {
            ASSERT_EQ(mkdir((tmp + "/" + own).c_str(), 0777), 0);
            ASSERT_EQ(chmod((tmp + "/" + own).c_str(), 0777), 0);
        }
        setenv("TMP", tmp.c_str(), 1);
        EXPECT_EQ(tmp_dir(), "") << planted;
        row += 2;
        put_text(row, 0, "nothing");
        run({row, 0}, {held(row, 6), up(row, 6)});
        EXPECT_FALSE(exists(real + "/velor.cut")) << planted;
    }
}

TEST_F(CutPaste, AForeignOrSpecialCutFileIsNeitherReadNorWritten) {
    // Another user's velor.cut (made when the test may chown), a FIFO and a
    // directory under the name: the cut writes nothing (and never blocks),
    // the paste sends nothing.
    struct Case {
        const char* what;
        std::function<bool()> make;
    };
    const Case cases[] = {
        {"another user's",
         [&] {
             if (geteuid() != 0) return false;
             write_file(cut_file, "planted");
             chmod(cut_file.c_str(), 0666);
             return chown(cut_file.c_str(), 65534, 65534) == 0;
         }},
        {"fifo", [&] { return mkfifo(cut_file.c_str(), 0600) == 0; }},
        {"directory", [&] { return mkdir(cut_file.c_str(), 0700) == 0; }},
    };
    int row = 0;   // a new cell each time: no press is a double click
    for (const Case& c : cases) {
        if (!c.make()) continue;   // not made here (not root): nothing to see
        row += 2;
        put_text(row, 0, "secret");
        run({row, 0}, {held(row, 5), up(row, 5)});
        struct stat st {};
        ASSERT_EQ(lstat(cut_file.c_str(), &st), 0) << c.what;
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(read_file(cut_file), "planted") << c.what;
        }
        host.output.clear();
        run({row + 1, 0}, {up(row + 1, 0)});
        EXPECT_EQ(host.output, "") << c.what;
        if (S_ISDIR(st.st_mode)) rmdir(cut_file.c_str());
        else unlink(cut_file.c_str());
    }
}

TEST_F(CutPaste, PathLongerThanItsBufferIsAFileThatCannotBeOpened) {
    // The name's buffer holds 80 bytes with the terminating zero.
    for (size_t length : {79u, 80u}) {
        SCOPED_TRACE(length);
        const std::string prefix = dir + "/";
        ASSERT_LT(prefix.size(), length);
        const std::string path = prefix + std::string(length - prefix.size(), 'c');
        setenv("VCUT", path.c_str(), 1);
        host.output.clear();
        put_text(0, 0, "long");
        write_cut_file(0, 0, 0, 3);
        paste_cut_file();
        EXPECT_EQ(exists(path), length == 79);
        EXPECT_EQ(host.output, length == 79 ? "long" : "");
    }
}

TEST_F(CutPaste, PasteSendsTextModeLinesInPiecesOfEighty) {
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> pieces;   // each host_write, in order
    };
    const std::string a200(200, 'a');
    const std::vector<Case> cases = {
        {"CR LF becomes LF", "one\r\ntwo\r\nthree", {"one\n", "two\n", "three"}},
        {"a lone CR stays", "x\ry\r\n", {"x\ry\n"}},
        {"1Ah ends the text", "kept\r\n\x1a" "dropped\r\n", {"kept\n"}},
        {"long line in pieces", a200 + "\n", {std::string(80, 'a'), std::string(80, 'a'), std::string(40, 'a') + "\n"}},
        {"exactly eighty", std::string(80, 'b') + "\nc", {std::string(80, 'b'), "\n", "c"}},
        {"empty lines", "\n\n", {"\n", "\n"}},
        {"empty file", "", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        write_file(cut_file, k.file);
        host = HostScript{};
        paste_cut_file();
        std::string all;
        for (const std::string& p : k.pieces) all += p;
        EXPECT_EQ(host.output, all);
        EXPECT_EQ(host.writes, static_cast<int>(k.pieces.size()));
    }
}

TEST_F(CutPaste, MissingCutFileSendsNothing) {
    run({0, 0}, {up(0, 0)});
    EXPECT_EQ(host.writes, 0);
    EXPECT_TRUE(host.output.empty());
}

TEST_F(CutPaste, CutReplacesTheOldContent) {
    write_file(cut_file, std::string(500, 'z'));
    put_text(0, 0, "new");
    run({0, 0}, {held(0, 2), up(0, 2)});
    EXPECT_EQ(read_file(cut_file), "new");
}

// The highlight rule on its own: from the earlier cell to the later one,
// the later not included, whichever order the cells come in.
TEST_F(CutPaste, ToggleSelectionReversesTheSpan) {
    struct Case {
        Cell a, b;
        std::set<Cell> lit;
    };
    const std::vector<Case> cases = {
        {{5, 5}, {5, 5}, {}},
        {{5, 5}, {5, 6}, {{5, 5}}},
        {{5, 6}, {5, 5}, {{5, 5}}},
        {{3, 78}, {4, 0}, {{3, 78}, {3, 79}}},
        {{4, 0}, {3, 78}, {{3, 78}, {3, 79}}},
        {{0, 0}, {23, 79}, span({0, 0}, {23, 79})},
        {{10, 40}, {12, 2}, span({10, 40}, {12, 2})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.a.first << "," << k.a.second << " " << k.b.first << "," << k.b.second);
        toggle_selection(k.a.first, k.a.second, k.b.first, k.b.second);
        EXPECT_EQ(highlighted(), k.lit);
        for (const Cell& c : k.lit) EXPECT_EQ(con_cell(c.first, c.second)[1], REVERSED);
        toggle_selection(k.b.first, k.b.second, k.a.first, k.a.second);
        EXPECT_TRUE(highlighted().empty());
    }
}

TEST_F(CutPaste, WriteCutFileTakesTheCellsInEitherOrderAndKeepsLineDrawing) {
    put_text(3, 70, "ends here ");
    con_cell(4, 0)[0] = 0xC9;   // a frame corner stays as it is
    con_cell(4, 1)[0] = 0xCD;
    for (auto [a, b] : {std::pair<Cell, Cell>{{3, 70}, {4, 5}}, {{4, 5}, {3, 70}}}) {
        write_cut_file(a.first, a.second, b.first, b.second);
        EXPECT_EQ(read_file(cut_file), "ends here\n\xC9\xCD");
    }
}

// --- Cut and paste on an xterm line's own screen ----------------------------

struct GridCut : CutPaste {
    EmuLine e = emu_line_new(EmuProfile::xterm);

    void SetUp() override {
        CutPaste::SetUp();
        emu_grid_init(e.grid, 30, 120);
        charset_open(e.charset, "UTF-8");
        term_emu_use(&e);
    }
    void TearDown() override {
        term_emu_use(nullptr);
        CutPaste::TearDown();
    }
    // Characters from (row, col) on; a wide one takes two cells, a mark
    // joins the cell before.
    void text(int row, int col, const std::u32string& s) {
        for (char32_t ch : s) {
            if (ch >= 0x300 && ch < 0x370) {
                emu_cell_add_mark(e.grid, emu_grid_cell(e.grid, row, col - 1), ch);
                continue;
            }
            EmuCell& c = emu_grid_cell(e.grid, row, col);
            c = EmuCell{};
            c.ch = ch;
            if (charset_width(ch) == 2) {
                c.flags = EMU_CELL_WIDE;
                EmuCell& r = emu_grid_cell(e.grid, row, col + 1);
                r = EmuCell{};
                r.ch = 0;
                r.flags = EMU_CELL_RIGHT;
                col += 2;
            } else {
                ++col;
            }
        }
    }
    static MouseState at(int row, int col, uint8_t buttons) {
        MouseState m{buttons, 0, 0};
        m.grid_row = static_cast<int16_t>(row);
        m.grid_col = static_cast<int16_t>(col);
        return m;
    }
    // A drag on grid cells (the screen cells stay at 0, 0: only the grid's count).
    void drag(Cell press, const std::vector<Cell>& path, Cell release) {
        con_input.last_press_time = 0;   // a press of its own, not a double click
        con_queue_mouse(at(press.first, press.second, RIGHT));
        InputEvent ev;
        con_poll_event(ev);
        ASSERT_EQ(ev.code, MOUSE_RIGHT_PRESS);
        for (const Cell& c : path) con_queue_mouse(at(c.first, c.second, RIGHT));
        con_queue_mouse(at(release.first, release.second, 0));
        cut_and_paste();
    }
};

TEST_F(GridCut, MarkedCellsAreUtf8Text) {
    text(2, 0, U"Καλημέρα Здравствуй 中文😀 cafe\u0301!");
    text(3, 0, U"second row   ");
    text(4, 85, U"beyond eighty columns");
    const std::string before(reinterpret_cast<char*>(con_cell(0, 0)), CON_CELLS_BYTES);
    drag({2, 0}, {{2, 40}, {3, 3}}, {3, 12});
    EXPECT_EQ(read_file(cut_file), "Καλημέρα Здравствуй 中文😀 cafe\u0301!\nsecond row") << "the mark kept";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(con_cell(0, 0)), CON_CELLS_BYTES), before)
        << "screen memory is not marked: the grid shows through it";
    // Beyond the classic screen's 80 columns; begun on a wide character's right half.
    drag({4, 99}, {}, {4, 110});
    EXPECT_EQ(read_file(cut_file), "columns");
    drag({2, 21}, {}, {2, 25});
    EXPECT_EQ(read_file(cut_file), "中文😀");
}

TEST_F(GridCut, WrappedRowsJoinAndOtherRowsEndTheirLine) {
    text(5, 110, U"0123456789");
    emu_grid_set_wrapped(e.grid, 5, true);
    text(6, 0, U"wrapped on");
    text(7, 0, U"own line");
    drag({5, 110}, {{6, 5}}, {7, 2});
    EXPECT_EQ(read_file(cut_file), "0123456789wrapped on\nown");
}

// A UTF-8 cut pasted on lines of other sets and profiles; the cut file's
// form is the one velterm wrote, and a file of its own making is read as
// what it looks like.
TEST_F(GridCut, PasteConvertsForTheLine) {
    text(0, 0, U"café ─ 中");
    drag({0, 0}, {}, {0, 7});
    ASSERT_EQ(read_file(cut_file), "café ─ 中");
    struct Case {
        EmuProfile profile;
        const char* charset;
        std::string want;
        bool beep;
    } cases[] = {
        {EmuProfile::xterm, "UTF-8", "café ─ 中", false},
        {EmuProfile::xterm, "ISO-8859-1", "caf\xE9  ", true},
        {EmuProfile::classic, "CP437", "caf\x82 \xC4 ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset);
        EmuLine line = emu_line_new(c.profile);
        ASSERT_TRUE(charset_open(line.charset, c.charset));
        term_emu_use(&line);
        host = HostScript{};
        const unsigned bells = con_bell_count();
        paste_cut_file();
        EXPECT_EQ(host.output.substr(0, c.want.size()), c.want);
        if (c.profile == EmuProfile::classic) EXPECT_EQ(host.output.size(), c.want.size() + 2) << "the wide glyph and its blank";
        else EXPECT_EQ(host.output, c.want);
        EXPECT_EQ(con_bell_count() != bells, c.beep);
        term_emu_use(&e);
    }
    // A classic line's cut stays code page 437, even where its bytes would read as UTF-8.
    EmuLine classic = emu_line_new(EmuProfile::classic);
    term_emu_use(&classic);
    con_cell(1, 0)[0] = 0xC4;   // ─│ is C4 B3, which is also UTF-8
    con_cell(1, 1)[0] = 0xB3;
    write_cut_file(1, 0, 1, 1);
    EXPECT_EQ(read_file(cut_file), "\xC4\xB3");
    term_emu_use(&e);
    host = HostScript{};
    paste_cut_file();
    EXPECT_EQ(host.output, "─│");
    // A file velterm did not write: UTF-8 when it reads as UTF-8.
    write_file(cut_file, "ĳ and \xC9\xCD");
    host = HostScript{};
    paste_cut_file();
    EXPECT_EQ(host.output, "─│ and ╔═") << "not UTF-8: code page 437";
    write_file(cut_file, "Ĳ ok");
    host = HostScript{};
    paste_cut_file();
    EXPECT_EQ(host.output, "Ĳ ok");
}

TEST_F(GridCut, CharacterCutByAPieceEndStaysWhole) {
    // 79 ASCII bytes, then a character of three bytes across the 80-byte piece's end.
    const std::string text = std::string(79, 'a') + "中" + "z";
    write_file(cut_file, text);
    paste_cut_file();
    EXPECT_EQ(host.output, text);
}

}  // namespace
