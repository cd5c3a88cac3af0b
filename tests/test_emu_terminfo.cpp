// The compiled terminal description against the emulator: it loads, its key
// strings are what velterm sends, and each capability's string, fed to the
// emulator, does what terminfo promises.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "emu_fixture.h"

namespace {

#define ESC "\x1b"

const std::string terminfo_dir = VELOR_BUILD_DIR "/share/velor/terminfo";

// Output of a shell command, and its exit status.
std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

// The string of a capability, parameters filled in, as a program would send it.
std::string tput(const std::string& args, int* status = nullptr) {
    return run("TERMINFO='" + terminfo_dir + "' tput -T velterm " + args + " 2>/dev/null", status);
}

TEST(Terminfo, CompiledDescriptionLoads) {
    int status = -1;
    std::string out = run("infocmp -A '" + terminfo_dir + "' velterm 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("cols#80"), std::string::npos) << out;
    EXPECT_NE(out.find("lines#24"), std::string::npos) << out;
    EXPECT_EQ(tput("cup 5 10"), ESC "[6;11H");
    EXPECT_EQ(tput("colors"), "8\n");
}

TEST(Terminfo, SourceIsClean) {
    int status = -1;
    std::string out = run("tic -c -x '" VELOR_SOURCE_DIR "/data/velterm.ti' 2>&1", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
}

// Left out: what the dialect cannot do faithfully, and kf14, whose string is
// the back tab's.
TEST(Terminfo, CapabilitiesTheDialectCannotKeepAreAbsent) {
    for (const char* cap : {"ich", "tsl", "fsl", "hs", "flash", "dim", "blink", "kf14"}) {
        int status = 0;
        tput(cap, &status);
        EXPECT_NE(status, 0) << cap << " is described";
    }
}

// What each key string of the description must be: the bytes velterm sends
// for that key.
struct KeyCase {
    const char* cap;
    uint16_t code;
};
const KeyCase key_cases[] = {
        {"kf1", 0x3B00},  {"kf2", 0x3C00},  {"kf3", 0x3D00},  {"kf4", 0x3E00},  {"kf5", 0x3F00},
        {"kf6", 0x4000},  {"kf7", 0x4100},  {"kf8", 0x4200},  {"kf9", 0x4300},  {"kf10", 0x4400},
        {"kf11", 0x8500}, {"kf12", 0x8600}, {"kf13", 0x5400}, {"kf15", 0x5600},
        {"kf16", 0x5700}, {"kf17", 0x5800}, {"kf18", 0x5900}, {"kf19", 0x5A00}, {"kf20", 0x5B00},
        {"kf21", 0x5C00}, {"kf22", 0x5D00}, {"kf23", 0x8700}, {"kf24", 0x8800}, {"kf25", 0x5E00},
        {"kf26", 0x5F00}, {"kf27", 0x6000}, {"kf28", 0x6100}, {"kf29", 0x6200}, {"kf30", 0x6300},
        {"kf31", 0x6400}, {"kf32", 0x6500}, {"kf33", 0x6600}, {"kf34", 0x6700}, {"kf35", 0x8900},
        {"kf36", 0x8A00}, {"khome", 0x4700}, {"kend", 0x4F00}, {"kpp", 0x4900},  {"knp", 0x5100},
        {"kich1", 0x5200}, {"kdch1", 0x5300}, {"kbs", 0x08},  {"kcbt", 0x0F00},
        // The cursor keys as they come after smkx.
        {"kcuu1", 0x4800}, {"kcud1", 0x5000}, {"kcub1", 0x4B00}, {"kcuf1", 0x4D00},
};

TEST_F(EmuTest, KeyStringsAreWhatVeltermSends) {
    feed(tput("smkx"));
    ASSERT_EQ(emu.cursor_keys_app, 1);
    for (const auto& c : key_cases) {
        script.output.clear();
        key_to_host(c.code);
        EXPECT_EQ(tput(c.cap), script.output) << c.cap;
    }
    feed(tput("rmkx"));
    EXPECT_EQ(emu.cursor_keys_app, 0);
}

// Each capability's string, fed to the emulator from a known screen (rows
// filled with 'A' + row, cursor at `row`, `col`), must leave what the check
// expects.
struct CapCase {
    const char* args;
    int row, col;
    std::function<void(EmuTest&)> check;
};

void expect_cursor(EmuTest& t, int row, int col) {
    EXPECT_EQ(t.crow(), row);
    EXPECT_EQ(t.ccol(), col);
}

const std::vector<CapCase>& cap_cases() {
    static const std::vector<CapCase> cases = {
        {"cup 5 10", 0, 0, [](EmuTest& t) { expect_cursor(t, 5, 10); }},
        {"cup 23 79", 0, 0, [](EmuTest& t) { expect_cursor(t, 23, 79); }},
        {"home", 9, 9, [](EmuTest& t) { expect_cursor(t, 0, 0); }},
        {"clear", 9, 9,
         [](EmuTest& t) {
             expect_cursor(t, 0, 0);
             EXPECT_EQ(t.row_text(0), std::string(80, ' '));
             EXPECT_EQ(t.row_text(23), std::string(80, ' '));
             EXPECT_EQ(t.row_text(24), std::string(80, 'Y'));
         }},
        {"ed", 10, 40,
         [](EmuTest& t) {
             expect_cursor(t, 10, 40);
             EXPECT_EQ(t.row_text(10, 38, 3), "KK ");
             EXPECT_EQ(t.row_text(23), std::string(80, ' '));
             EXPECT_EQ(t.row_text(9, 0, 1), "J");
         }},
        {"el", 3, 10,
         [](EmuTest& t) {
             expect_cursor(t, 3, 10);
             EXPECT_EQ(t.row_text(3, 8, 4), "DD  ");
         }},
        // el1 clears through the cursor's own cell.
        {"el1", 3, 10,
         [](EmuTest& t) {
             expect_cursor(t, 3, 10);
             EXPECT_EQ(t.row_text(3, 0, 12), std::string(11, ' ') + "D");
         }},
        {"el1", 3, 79,
         [](EmuTest& t) {
             expect_cursor(t, 3, 79);
             EXPECT_EQ(t.row_text(3), std::string(80, ' '));
             EXPECT_EQ(t.row_text(4, 0, 1), "E");
         }},
        // ich1 opens one blank cell and leaves the cursor on it.
        {"ich1", 3, 10,
         [](EmuTest& t) {
             expect_cursor(t, 3, 10);
             EXPECT_EQ(t.row_text(3, 9, 3), "D D");
         }},
        {"ich1", 23, 79,
         [](EmuTest& t) {
             expect_cursor(t, 23, 79);
             EXPECT_EQ(t.row_text(23, 78, 2), "X ");
             EXPECT_EQ(t.row_text(22, 0, 1), "W");
         }},
        {"dch1", 3, 10, [](EmuTest& t) { expect_cursor(t, 3, 10); EXPECT_EQ(t.row_text(3, 78, 2), "D "); }},
        {"dch 3", 3, 10, [](EmuTest& t) { expect_cursor(t, 3, 10); EXPECT_EQ(t.row_text(3, 76, 4), "D   "); }},
        {"il1", 3, 10, [](EmuTest& t) { EXPECT_EQ(t.row_text(3, 0, 1) + t.row_text(4, 0, 1), " D"); }},
        {"il 2", 3, 10, [](EmuTest& t) { EXPECT_EQ(t.row_text(5, 0, 1) + t.row_text(23, 0, 1), "DV"); }},
        {"dl1", 3, 10, [](EmuTest& t) { EXPECT_EQ(t.row_text(3, 0, 1) + t.row_text(23, 0, 1), "E "); }},
        {"dl 2", 3, 10, [](EmuTest& t) { EXPECT_EQ(t.row_text(3, 0, 1) + t.row_text(22, 0, 1), "F "); }},
        {"csr 2 10", 12, 5,
         [](EmuTest& t) {
             EXPECT_EQ(t.emu.scroll_top, 2);
             EXPECT_EQ(t.emu.scroll_bottom, 10);
         }},
        {"hpa 7", 3, 30, [](EmuTest& t) { expect_cursor(t, 3, 7); }},
        {"hpa 0", 3, 30, [](EmuTest& t) { expect_cursor(t, 3, 0); }},
        {"vpa 3", 12, 30, [](EmuTest& t) { expect_cursor(t, 3, 30); }},
        {"vpa 0", 12, 30, [](EmuTest& t) { expect_cursor(t, 0, 30); }},
        {"cuu1", 5, 5, [](EmuTest& t) { expect_cursor(t, 4, 5); }},
        {"cuu 3", 5, 5, [](EmuTest& t) { expect_cursor(t, 2, 5); }},
        {"cud1", 5, 5, [](EmuTest& t) { expect_cursor(t, 6, 5); }},
        {"cud 2", 5, 5, [](EmuTest& t) { expect_cursor(t, 7, 5); }},
        {"cuf1", 5, 5, [](EmuTest& t) { expect_cursor(t, 5, 6); }},
        {"cuf 4", 5, 5, [](EmuTest& t) { expect_cursor(t, 5, 9); }},
        {"cub1", 5, 5, [](EmuTest& t) { expect_cursor(t, 5, 4); }},
        {"cub1", 5, 0, [](EmuTest& t) { expect_cursor(t, 4, 79); }},   // bw
        {"cub 2", 5, 5, [](EmuTest& t) { expect_cursor(t, 5, 3); }},
        {"cr", 5, 5, [](EmuTest& t) { expect_cursor(t, 5, 0); }},
        {"ht", 5, 5, [](EmuTest& t) { expect_cursor(t, 5, 8); }},
        {"cbt", 5, 13, [](EmuTest& t) { expect_cursor(t, 5, 8); }},
        {"nel", 5, 5, [](EmuTest& t) { expect_cursor(t, 6, 0); }},
        {"ind", 23, 5,
         [](EmuTest& t) {
             expect_cursor(t, 23, 5);
             EXPECT_EQ(t.row_text(0, 0, 1) + t.row_text(23, 0, 1), "B ");
         }},
        {"ri", 0, 5,
         [](EmuTest& t) {
             expect_cursor(t, 0, 5);
             EXPECT_EQ(t.row_text(0, 0, 1) + t.row_text(1, 0, 1) + t.row_text(24, 0, 1), " AY");
         }},
        {"indn 3", 23, 5, [](EmuTest& t) { EXPECT_EQ(t.row_text(0, 0, 1) + t.row_text(21, 0, 1), "D "); }},
        {"rin 2", 0, 5, [](EmuTest& t) { EXPECT_EQ(t.row_text(1, 0, 1) + t.row_text(2, 0, 1), " A"); }},
        {"civis", 5, 5, [](EmuTest&) { EXPECT_EQ(con_screen.cursor_shape, 0); }},
        {"cnorm", 5, 5, [](EmuTest&) { EXPECT_EQ(con_screen.cursor_shape, 2); }},
        {"bold", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.cur_attr, 0x0F); }},
        {"rev", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.cur_attr, 0x70); }},
        {"smso", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.cur_attr, 0x70); }},
        {"setaf 1", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.cur_attr, 0x04); }},   // red
        {"setaf 4", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.cur_attr, 0x01); }},   // blue
        {"setab 6", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.cur_attr, 0x37); }},   // cyan
        {"setab 3", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.cur_attr, 0x67); }},   // brown
        {"sgr 1 0 0 0 0 1 0 0 1", 0, 0,
         [](EmuTest& t) {
             EXPECT_EQ(con_screen.attr_word, ATTR_BOLD | ATTR_REVERSE | 0x07);
             EXPECT_EQ(t.emu.line_drawing, 1);
         }},
        {"sgr 0 1 0 0 0 0 0 0 0", 0, 0,
         [](EmuTest& t) {
             EXPECT_EQ(con_screen.attr_word, ATTR_UNDERLINE | 0x07);
             EXPECT_EQ(t.emu.line_drawing, 0);
         }},
        {"sc", 7, 8, [](EmuTest& t) { EXPECT_EQ(t.emu.saved_row * 100 + t.emu.saved_col, 708); }},
        {"rc", 7, 8,
         [](EmuTest& t) {
             // Saved at (3, 4) first, then moved away: rc comes back.
             expect_cursor(t, 3, 4);
         }},
        {"smul", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.attr_word & ATTR_UNDERLINE, ATTR_UNDERLINE); }},
        {"rmul", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.attr_word & ATTR_UNDERLINE, 0); }},
        {"rmso", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.attr_word & ATTR_REVERSE, 0); }},
        {"sgr0", 0, 0, [](EmuTest&) { EXPECT_EQ(con_screen.attr_word, 0x07); }},
        {"smacs", 0, 0, [](EmuTest& t) { EXPECT_EQ(t.emu.line_drawing, 1); }},
        {"rmacs", 0, 0, [](EmuTest& t) { EXPECT_EQ(t.emu.line_drawing, 0); }},
        {"is2", 0, 0, [](EmuTest& t) {
             EXPECT_EQ(t.emu.scroll_top * 100 + t.emu.scroll_bottom, 23);
             EXPECT_EQ(con_screen.cursor_shape, 2);
         }},
        {"rs2", 0, 0, [](EmuTest& t) { EXPECT_EQ(t.emu.scroll_top * 100 + t.emu.scroll_bottom, 23); }},
    };
    return cases;
}

// What each case feeds before the capability itself.
std::string set_up_for(const std::string& args) {
    if (args == "rc") return tput("cup 3 4") + tput("sc") + tput("cup 7 8");
    if (args == "rmul") return tput("smul");
    if (args == "rmso") return tput("smso");
    if (args == "sgr0") return tput("bold") + tput("rev") + tput("setab 4");
    if (args == "rmacs") return tput("smacs");
    if (args == "is2" || args == "rs2") return tput("csr 3 9") + tput("civis");
    return {};
}

TEST_F(EmuTest, CapabilitiesDoWhatTheyPromise) {
    for (const auto& c : cap_cases()) {
        SetUp();
        fill_rows();
        con_set_cursor(c.row, c.col);
        feed(set_up_for(c.args));
        std::string s = tput(c.args);
        ASSERT_FALSE(s.empty()) << c.args;
        feed(s);
        SCOPED_TRACE(c.args);
        c.check(*this);
    }
}

// The compiled entry, one capability a line: names of flags, and of
// numbers and strings with their values.
struct Entry {
    std::set<std::string> flags, strings;
};
Entry compiled_entry() {
    Entry e;
    std::istringstream in(run("infocmp -1 -A '" + terminfo_dir + "' velterm"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '\t') continue;
        std::string cap = line.substr(1, line.size() - 2);   // without the tab and the comma
        size_t eq = cap.find('=');
        if (eq != std::string::npos) e.strings.insert(cap.substr(0, eq));
        else if (cap.find('#') == std::string::npos) e.flags.insert(cap);
    }
    return e;
}

// Every string the description claims is exercised through the emulation:
// by a case above, as a key string, or by a test of its own below. A new
// capability without a check fails here.
TEST(Terminfo, EveryStringCapabilityIsExercised) {
    std::set<std::string> checked;
    for (const CapCase& c : cap_cases()) checked.insert(std::string(c.args).substr(0, std::string(c.args).find(' ')));
    for (const KeyCase& k : key_cases) checked.insert(k.cap);
    // smkx and rmkx: KeyStringsAreWhatVeltermSends; acsc: AlternateCharactersAreLinePieces;
    // bel: BellGoesToTheConsole.
    for (const char* own : {"smkx", "rmkx", "acsc", "bel", "op"}) checked.insert(own);
    const Entry e = compiled_entry();
    ASSERT_GT(e.strings.size(), 50u);
    for (const std::string& cap : e.strings) EXPECT_TRUE(checked.count(cap)) << cap << " is described but not exercised";
}

// The margin flags as the dialect behaves: a character after a full row goes
// to the next row (am); the erase performs a pending wrap, so a program must
// not take the cursor to stay on the full row (no xenl); BS in column 0 goes
// to the row above (bw).
TEST_F(EmuTest, MarginFlagsAreWhatTheEmulatorDoes) {
    const Entry e = compiled_entry();
    feed(std::string(81, 'x'));
    EXPECT_EQ(e.flags.count("am") == 1, crow() == 1 && ccol() == 1);
    SetUp();
    feed(std::string(80, 'x') + tput("el"));
    const bool erase_wraps = crow() == 1;
    EXPECT_EQ(e.flags.count("xenl") == 1, !erase_wraps);
    SetUp();
    feed("\n" + tput("cub1"));
    EXPECT_EQ(e.flags.count("bw") == 1, crow() == 0 && ccol() == 79);
}

TEST_F(EmuTest, BellGoesToTheConsole) {
    const std::string bel = tput("bel");
    ASSERT_EQ(bel, "\a");
    // BEL prints nothing and does not move the cursor.
    fill_rows();
    con_set_cursor(4, 4);
    feed(bel);
    expect_cursor(*this, 4, 4);
    EXPECT_EQ(row_text(4, 0, 5), "EEEEE");
}

TEST_F(EmuTest, SgrZeroAndResetUndoEverything) {
    feed(tput("smacs") + tput("bold") + tput("setab 4") + tput("smkx") + tput("csr 3 9"));
    feed(tput("sgr0"));
    EXPECT_EQ(emu.line_drawing, 0);
    EXPECT_EQ(con_screen.attr_word, 0x07);
    feed(tput("rs2"));
    EXPECT_EQ(emu.scroll_top, 0);
    EXPECT_EQ(emu.scroll_bottom, 23);
    EXPECT_EQ(emu.cursor_keys_app, 0);
}

// op: the default attribute's white on black, bold and the rest kept.
TEST_F(EmuTest, OriginalPairIsTheDefaultColours) {
    feed(tput("bold") + tput("setaf 1") + tput("setab 4") + tput("op"));
    EXPECT_EQ(con_screen.attr_word & 0x77, 0x07);
    EXPECT_NE(con_screen.attr_word & ATTR_BOLD, 0);
}

// Every character the description names in acsc is drawn as the code page
// 437 glyph curses means by it.
TEST_F(EmuTest, AlternateCharactersAreTheirGlyphs) {
    // The dialect's line-drawing set has the box pieces only; curses draws
    // the other alternate characters (arrows, blocks, bullets) with its
    // ASCII stand-ins.
    const std::map<char, uint8_t> glyph = {
        {'j', 0xD9}, {'k', 0xBF}, {'l', 0xDA}, {'m', 0xC0}, {'n', 0xC5}, {'q', 0xC4},
        {'t', 0xC3}, {'u', 0xB4}, {'v', 0xC1}, {'w', 0xC2}, {'x', 0xB3},
    };
    std::string acsc = tput("acsc");
    ASSERT_FALSE(acsc.empty());
    std::string sent;
    for (size_t i = 0; i + 1 < acsc.size(); i += 2) {
        EXPECT_EQ(acsc[i], acsc[i + 1]) << "acsc maps " << acsc[i] << " to another byte";
        sent.push_back(acsc[i + 1]);
    }
    EXPECT_EQ(sent.size(), glyph.size());
    feed(tput("smacs") + sent + tput("rmacs") + "q+");
    for (size_t i = 0; i < sent.size(); i++) {
        auto it = glyph.find(sent[i]);
        ASSERT_NE(it, glyph.end()) << "acs " << sent[i];
        EXPECT_EQ(ch(0, static_cast<int>(i)), it->second) << "acs " << sent[i];
    }
    // Out of the set, every byte is itself again.
    EXPECT_EQ(ch(0, static_cast<int>(sent.size())), 'q');
    EXPECT_EQ(ch(0, static_cast<int>(sent.size()) + 1), '+');
}

}  // namespace
