// The emulation of lines whose host speaks another character set: decoded
// text on the screen, wide characters at the row's end, marks that join,
// sequences cut by reads or by controls, host texts, and typed and pasted
// characters back in the host's set.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "charset.h"
#include "console/events.h"
#include "driver_fixture.h"
#include "emu_fixture.h"

namespace {

struct CharsetEmu : EmuTest {
    static void SetUpTestSuite() { ASSERT_TRUE(charset_load_fit(build_path("share/velor/cp437.fit"))); }
    void use_set(const char* name, EmuProfile profile = EmuProfile::classic) {
        use_profile(profile);
        ASSERT_TRUE(charset_open(emu.charset, name));
    }
    std::string row_start(int row, int n) { return row_text(row, 0, n); }
};

TEST_F(CharsetEmu, Utf8TextTakesOneCellACharacter) {
    use_set("UTF-8");
    feed("caf\xC3\xA9 \xE2\x94\x80\xE2\x95\x90 \xE2\x80\x9Cq\xE2\x80\x9D");
    EXPECT_EQ(row_start(0, 11), "caf\x82 \xC4\xCD \"q\"");
    EXPECT_EQ(ccol(), 11);
    // A full row of two-byte letters is one row, as the host counts it.
    con_set_cursor(2, 0);
    std::string row;
    for (int i = 0; i < 80; ++i) row += "\xC3\xA9";
    feed(row + "\r\n");
    EXPECT_EQ(row_text(2), std::string(80, '\x82'));
    EXPECT_EQ(crow(), 3);
}

TEST_F(CharsetEmu, WideCharactersNeverOverrunTheRow) {
    use_set("UTF-8");
    // At column 78 it fits; the wrap waits as after any full row.
    feed("\x1b[1;79H\xE6\xBC\xA2");
    EXPECT_EQ(row_text(0, 78, 2), "\xFE ");
    EXPECT_EQ(ccol(), 80);
    // At column 79 the row is left as it is and the character starts the next.
    feed("\x1b[3;80H\xE6\xBC\xA2" "a");
    EXPECT_EQ(ch(2, 79), ' ');
    EXPECT_EQ(row_text(3, 0, 3), "\xFE a");
    EXPECT_EQ(crow(), 3);
    EXPECT_EQ(ccol(), 3);
    // In the region's last row the region scrolls first.
    fill_rows();
    feed("\x1b[24;80H\xEF\xBC\xA1");
    EXPECT_EQ(row_text(22, 0, 2), "XX");   // row 23 moved up
    EXPECT_EQ(row_text(23, 0, 3), "A  ");
    EXPECT_EQ(crow(), 23);
    EXPECT_EQ(ccol(), 2);
}

TEST_F(CharsetEmu, MarksJoinTheCharacterBefore) {
    use_set("UTF-8");
    feed("e\xCC\x81 A\xCC\x8A x\xCC\x81.");
    EXPECT_EQ(row_start(0, 6), "\x82 \x8F x.");
    EXPECT_EQ(ccol(), 6);
    // Across reads, byte by byte.
    con_set_cursor(1, 0);
    for (char c : std::string("u\xCC\x88")) feed_more(std::string(1, c));
    EXPECT_EQ(ch(1, 0), 0x81);
    EXPECT_EQ(ccol(), 1);
    // A mark after the last column joins the character there.
    feed("\x1b[5;80Ho\xCC\x88");
    EXPECT_EQ(ch(4, 79), 0x94);
    // Not after a control: the cursor may be anywhere by then.
    con_set_cursor(6, 0);
    feed("e\r\xCC\x81");
    EXPECT_EQ(ch(6, 0), 'e');
}

TEST_F(CharsetEmu, SequencesCutByReadsAndByControls) {
    use_set("UTF-8");
    feed_more("a\xE2");
    EXPECT_EQ(ccol(), 1);   // nothing yet for the open sequence
    feed_more("\x94");
    feed_more("\x80");
    EXPECT_EQ(row_start(0, 2), "a\xC4");
    // A control ends it: one glyph, then the control acts.
    feed("\xE2\x94\n" "b");
    EXPECT_EQ(ch(0, 2), 0xFE);
    EXPECT_EQ(crow(), 1);
    EXPECT_EQ(ch(1, 3), 'b');
    // A sequence cut by an escape sequence does not swallow it.
    feed("\r\xC3\x1b[5Gz");
    EXPECT_EQ(ch(1, 0), 0xFE);
    EXPECT_EQ(ch(1, 4), 'z');
}

TEST_F(CharsetEmu, LineDrawingTakesOnlyTheHostsAscii) {
    use_set("UTF-8");
    feed("\x1b(0q\xE2\x94\x82\xC3\xA9\x1b(B");
    EXPECT_EQ(row_start(0, 3), "\xC4\xB3\x82");
    use_set("UTF-8", EmuProfile::xterm);
    feed("\x1b[2;1H\x1b(0q\xE2\x94\x82\x1b(Bq");
    EXPECT_EQ(row_start(1, 3), "\xC4\xB3q");
}

TEST_F(CharsetEmu, SingleByteSets) {
    use_set("ISO-8859-1");
    feed("caf\xE9 \x85|");
    EXPECT_EQ(row_start(0, 6), "caf\x82 |");
    use_set("KOI8-R");
    feed("\x1b[2;1H\xC1\x80\xE1");
    EXPECT_EQ(row_start(1, 3), "a\xC4" "A");
}

TEST_F(CharsetEmu, HostTextsAreConverted) {
    use_set("UTF-8");
    feed("\x1b[wcaf\xC3\xA9 \xE2\x80\x94 ok" + std::string(1, '\0'));
    EXPECT_EQ(row_text(24, 0, 10), "caf\x82 - ok ");
    use_set("UTF-8", EmuProfile::xterm);
    feed("\x1b]2;na\xC3\xAFve\x07");
    EXPECT_EQ(row_text(24, 0, 6), "na\x8Bve ");
}

// Random bytes on a UTF-8 line: the cursor stays on the screen, the status
// row is never written, and feeding byte by byte draws what one feed draws.
TEST_F(CharsetEmu, RandomUtf8NeverLeavesTheScreen) {
    for (EmuProfile profile : {EmuProfile::classic, EmuProfile::xterm}) {
        std::mt19937 rng(1224);
        auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
        const char* pieces[] = {"\xC3\xA9", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80", "\xCC\x81", "\xE2\x94", "\xC3",
                                "\x80", "\xED\xA0\x80", "\xC0\xAF", "\r", "\n", "\x08", "\t", "\x1b[",
                                "\x1b[24;80H", "\x1b[1;79H", "\x1b[4h", "\x1b[?7l", "\x1b[?7h", "abc"};
        std::string stream;
        for (int i = 0; i < 4000; ++i) {
            if (pick(4) == 0) stream.push_back(static_cast<char>(pick(256)));
            else stream += pieces[pick(static_cast<int>(std::size(pieces)))];
        }
        for (char& c : stream)
            if (c == 'v' || c == 'w' || c == ']' || c == 'P') c = 'u';
        use_set("UTF-8", profile);
        fill_rows();
        const std::string status_row = row_text(24);
        con_set_cursor(0, 0);
        feed(stream);
        std::string whole;
        for (int r = 0; r < 24; ++r) whole += row_text(r);

        use_set("UTF-8", profile);
        fill_rows();
        con_set_cursor(0, 0);
        con_set_attr(0x07);
        for (size_t i = 0; i < stream.size(); ++i) {
            feed_more(stream.substr(i, 1));
            ASSERT_LE(crow(), 23) << "after byte " << i;
            ASSERT_LE(ccol(), 80) << "after byte " << i;
        }
        emu_abandon(emu);
        std::string bytewise;
        for (int r = 0; r < 24; ++r) bytewise += row_text(r);
        EXPECT_EQ(bytewise, whole);
        EXPECT_EQ(row_text(24), status_row);
    }
}

// Text runs take shortcuts: found eight bytes a step, ASCII printed as it
// is, whole sequences decoded in one step and cells gathered in chunks. At
// every edge of one the screen (cells, attributes, cursor) is what the same
// bytes draw fed at any split, and a byte at a time (which takes none of
// them).
TEST_F(CharsetEmu, TextRunShortcutsDrawWhatSingleBytesDraw) {
    const std::string e_acute = "\xC3\xA9", han = "\xE6\xBC\xA2", acute = "\xCC\x81";
    auto times = [](const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i) r += s;
        return r;
    };
    struct Case {
        std::string what;
        const char* set;
        EmuProfile profile;
        std::string stream;
        int row;
        std::string cells;   // row's cells from column 0
        int want_row, want_col;
    };
    std::vector<Case> cases = {
        {"a sequence cut by a control in a run", "UTF-8", EmuProfile::xterm, "ab\xE2\x94\rc", 0, "cb\xFE", 0, 1},
        {"DEL inside a run, xterm", "UTF-8", EmuProfile::xterm, "abc\x7F" "def", 0, "abcdef", 0, 6},
        {"DEL inside a run, classic", "UTF-8", EmuProfile::classic, "abc\x7F" "def", 0, "abc\x7F" "def", 0, 7},
        {"wide at the margin after a run", "UTF-8", EmuProfile::xterm, "\x1b[1;76Habcd" + han + "z", 1, "\xFE z", 1, 3},
        // No room for it and no wrap: it is dropped (as tmux does).
        {"wide at the margin, no autowrap", "UTF-8", EmuProfile::xterm, "\x1b[?7l\x1b[1;76Habcd" + han, 0,
         std::string(75, ' ') + "abcd ", 0, 79},
        {"mark after an ASCII run", "UTF-8", EmuProfile::xterm, "abcde" + acute + "f", 0, "abcd\x82" "f", 0, 6},
        {"mark after decoded letters", "UTF-8", EmuProfile::classic, times(e_acute, 9) + "e" + acute, 0,
         std::string(10, '\x82'), 0, 10},
        {"mark after a wide character", "UTF-8", EmuProfile::xterm, "\xEF\xBD\x85" + acute + "!", 0, "e !", 0, 3},
        {"mark after a control", "UTF-8", EmuProfile::xterm, "e\x1b[C" + acute + "x", 0, "e x", 0, 3},
        {"line drawing in decoded text", "UTF-8", EmuProfile::xterm, "\x1b(0qx" + e_acute + "lqk\x1b(Bq", 0,
         "\xC4\xB3\x82\xDA\xC4\xBFq", 0, 7},
        {"insert mode", "UTF-8", EmuProfile::xterm, "wxyz\r\x1b[4h" + e_acute + "ab" + han, 0, "\x82" "ab\xFE wxyz", 0, 5},
        {"a chunk's worth of letters", "UTF-8", EmuProfile::xterm, "\x1b[?7l" + times(e_acute, 300) + "z", 0,
         std::string(79, '\x82') + "z", 0, 79},
        // A chunk holds 256 cells: the 256th and those after it.
        {"a mark beginning a chunk", "UTF-8", EmuProfile::xterm, e_acute + std::string(254, 'a') + "e" + acute, 3,
         std::string(15, 'a') + "\x82", 3, 16},
        {"a wide character ending a chunk", "UTF-8", EmuProfile::xterm, e_acute + std::string(254, 'a') + han + "b", 3,
         std::string(15, 'a') + "\xFE b", 3, 18},
        {"a cut sequence beginning a chunk", "UTF-8", EmuProfile::xterm, e_acute + std::string(255, 'a') + "\xE2\x94" "b", 3,
         std::string(16, 'a') + "\xFE" "b", 3, 18},
        {"single-byte set, long", "KOI8-R", EmuProfile::classic, times("\xC1\x80", 150) + "\xE1", 3,
         times("a\xC4", 30) + "A", 3, 61},
        {"CSI parameters past the list", "UTF-8", EmuProfile::xterm, "\x1b[" + times("1;", 40) + "31mA\x1b[;5Hb\x1b[3;;4Hc", 2,
         "c", 2, 1},
        {"CSI parameters past the list, classic", "CP437", EmuProfile::classic, "\x1b[" + times("7;", 12) + "1mA\x1b[5;Hb", 4, "b",
         4, 1},
    };
    // A control, a DEL and a non-ASCII byte at every place of the first two
    // words of a run.
    const std::string run = "abcdefghijklmnopq";
    for (size_t at = 0; at <= 16; ++at) {
        const std::string a = run.substr(0, at), b = run.substr(at);
        cases.push_back({"LF at " + std::to_string(at), "UTF-8", EmuProfile::xterm, a + "\n" + b, 1,
                         std::string(at, ' ') + b, 1, 17});
        cases.push_back({"DEL at " + std::to_string(at), "UTF-8", EmuProfile::xterm, a + "\x7F" + b, 0, run, 0, 17});
        cases.push_back({"letter at " + std::to_string(at), "UTF-8", EmuProfile::classic, a + e_acute + b, 0,
                         a + "\x82" + b, 0, 18});
        cases.push_back({"CP437 byte at " + std::to_string(at), "CP437", EmuProfile::xterm, a + "\x82" + b, 0,
                         a + "\x82" + b, 0, 18});
    }

    struct Screen {
        std::string cells;
        int row, col;
    };
    auto draw = [&](const Case& c, const std::vector<std::string>& pieces) {
        con_set_attr(0x07);
        con_clear_rect(0, 0, 25, 80);
        con_set_cursor(0, 0);
        use_set(c.set, c.profile);
        for (const std::string& p : pieces) feed_more(p);
        return Screen{screen_image(), crow(), ccol()};
    };
    for (const Case& c : cases) {
        const Screen whole = draw(c, {c.stream});
        EXPECT_EQ(row_text(c.row, 0, static_cast<int>(c.cells.size())), c.cells) << c.what;
        EXPECT_EQ(whole.row, c.want_row) << c.what;
        EXPECT_EQ(whole.col, c.want_col) << c.what;
        std::vector<std::string> bytes;
        for (char b : c.stream) bytes.emplace_back(1, b);
        const Screen single = draw(c, bytes);
        EXPECT_TRUE(single.cells == whole.cells && single.row == whole.row && single.col == whole.col)
            << c.what << ": a byte at a time";
        for (size_t at = 1; at < c.stream.size(); ++at) {
            const Screen split = draw(c, {c.stream.substr(0, at), c.stream.substr(at)});
            if (split.cells != whole.cells || split.row != whole.row || split.col != whole.col) {
                ADD_FAILURE() << c.what << ": split at " << at;
                break;
            }
        }
    }
}

TEST_F(CharsetEmu, TypedCharactersInTheHostsSet) {
    struct Case {
        const char* set;
        uint16_t code;
        uint32_t ch;
        std::string sent;
        bool bell;
    } cases[] = {
        {"UTF-8", 0x82, 0xE9, "\xC3\xA9", false},       {"UTF-8", 0xE1, 0xDF, "\xC3\x9F", false},
        {"UTF-8", KEY_CHAR, 0x20AC, "\xE2\x82\xAC", false}, {"UTF-8", 0x81, 0, "\xC3\xBC", false},
        {"UTF-8", 'a', 0, "a", false},                   {"CP437", 0x82, 0xE9, "\x82", false},
        {"CP437", KEY_CHAR, 0x20AC, "", true},           {"ISO-8859-1", 0x81, 0xFC, "\xFC", false},
        {"ISO-8859-1", KEY_CHAR, 0x20AC, "", true},      {"KOI8-R", 0x82, 0xE9, "", true},
    };
    for (const auto& c : cases) {
        use_set(c.set);
        script.output.clear();
        const unsigned bells = con_bell_count();
        InputEvent ev;
        ev.type = EV_KEY;
        ev.code = c.code;
        ev.ch = c.ch;
        key_event_to_host(ev);
        EXPECT_EQ(script.output, c.sent) << c.set << " " << std::hex << c.code;
        EXPECT_EQ(con_bell_count() != bells, c.bell) << c.set << " " << std::hex << c.code;
    }
}

}  // namespace
