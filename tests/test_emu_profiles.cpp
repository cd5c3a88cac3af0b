// Byte streams and the screens they give, per profile: cells, attributes,
// cursor, modes and replies; each stream also cut at every byte boundary
// into two pieces, which must give the same screen as the whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "console/strings.h"
#include "velor_version.h"
#include "emu_fixture.h"

namespace {

// Feeds byte streams to a terminal emulator through the EmuTest fixture and compares cells,
// attributes, cursor, modes and replies with known results. Most streams live in one table, and a
// single test replays each entry whole and then in two pieces, starting from SetUp both times.
// Separate tests cover the line feed option, very long sequences and sequences left open between
// two feeds. ESC is a literal of its own so that a hex digit after it, as in ESC "c" or ESC "8X",
// is not read as part of \x1b.
#define ESC "\x1b"

using Check = std::function<void(EmuTest&)>;

// One table entry. The check takes the fixture as an argument because the table exists before any
// test object does. The bytes are a std::string so they can hold a NUL, which has to be appended
// as std::string(1, '\0'): conversion from a literal stops at the first NUL.
struct StreamCase {
    const char* name;
    EmuProfile profile;
    std::string bytes;
    Check check;
};

// Rows and columns count from 0 here, while the sequences count from 1: after ESC "[3;7H" the
// cursor is at row 2, column 6.
void expect_cursor(EmuTest& t, int row, int col) {
    EXPECT_EQ(t.crow(), row);
    EXPECT_EQ(t.ccol(), col);
}

const EmuProfile X = EmuProfile::xterm;

// velor's version as the secondary DA gives it: 1.2.3 is 10203.
std::string version_number() {
    // The zeros stand for parts that sscanf does not find, so a version of "1.2" gives 10200.
    int a = 0, b = 0, c = 0;
    std::sscanf(VELOR_VERSION, "%d.%d.%d", &a, &b, &c);
    // Minor and patch get two decimal digits each, so both must stay below 100 for the number to
    // be unique: 1.100.0 would give 20000, the same as 2.0.0.
    return std::to_string(a * 10000 + b * 100 + c);
}
const EmuProfile C = EmuProfile::classic;

// An entry added here is also replayed at each of its cuts. Its check should only read state,
// because the screen it leaves behind becomes the reference for those cuts.
const StreamCase cases[] = {
    // Strings: consumed whole in xterm, which keeps the title (classic has
    // no strings: test_emu_classic_stream.cpp).
    {"osc title", X, ESC "]0;the title\aok", [](EmuTest& t) {
         // The third cell is compared too: a blank there, with "ok" at column 0, shows that no
         // byte of the string was printed.
         EXPECT_EQ(t.row_text(0, 0, 3), "ok ");
         EXPECT_EQ(t.emu.title, "the title");
     }},
    {"osc 2 with ST", X, ESC "]2;two" ESC "\\ok", [](EmuTest& t) {
         // ST is two bytes, ESC and a backslash. If the backslash were left over it would be
         // printed and push "ok" to the right.
         EXPECT_EQ(t.row_text(0, 0, 3), "ok ");
         EXPECT_EQ(t.emu.title, "two");
     }},
    {"apc pm sos xterm", X, ESC "_a\a" ESC "^b" ESC "\\" ESC "Xc" ESC "\\ok",
     [](EmuTest& t) { EXPECT_EQ(t.row_text(0, 0, 3), "ok "); }},
    // Classic keeps what it always did with a private mark it does not know.
    {"classic > c", C, ESC "[>c", [](EmuTest& t) { EXPECT_EQ(t.row_text(0, 0, 2), "c "); }},
    {"cancel in csi", X, ESC "[1;\x18ok", [](EmuTest& t) { EXPECT_EQ(t.row_text(0, 0, 3), "ok "); }},
    {"high bytes are text", X, "\xe9\x9b\x85", [](EmuTest& t) { EXPECT_EQ(t.row_text(0, 0, 3), "\xe9\x9b\x85"); }},
    {"del shows nothing", X, "a\x7f" "b", [](EmuTest& t) { EXPECT_EQ(t.row_text(0, 0, 3), "ab "); }},

    // SGR on the 16 colours.
    {"256 colour 7 is grey", X, ESC "[38;5;7mX", [](EmuTest& t) { EXPECT_EQ(t.attr(0, 0), 0x07); }},
    {"256 colour 1 is red", X, ESC "[38;5;1mX", [](EmuTest& t) { EXPECT_EQ(t.attr(0, 0), 0x04); }},
    {"256 cube blue", X, ESC "[48;5;21mX", [](EmuTest& t) { EXPECT_EQ(t.attr(0, 0), 0x17); }},
    {"direct red", X, ESC "[38;2;250;10;10mX", [](EmuTest& t) { EXPECT_EQ(t.attr(0, 0), 0x0C); }},
    {"direct colon form", X, ESC "[38:2::0:0:230mX", [](EmuTest& t) { EXPECT_EQ(t.attr(0, 0), 0x01); }},
    {"bright fg", X, ESC "[92mX", [](EmuTest& t) { EXPECT_EQ(t.attr(0, 0), 0x0A); }},
    {"default colours", X, ESC "[31;44mX" ESC "[39mY" ESC "[49mZ", [](EmuTest& t) {
         // The background is the high hex digit and the foreground the low one, in PC order: SGR
         // 31 (red) is 4 and SGR 44 (blue) is 1, so 0x14. SGR 39 then puts the foreground back to
         // 7, and 49 the background to 0.
         EXPECT_EQ(t.attr(0, 0), 0x14);
         EXPECT_EQ(t.attr(0, 1), 0x17);
         EXPECT_EQ(t.attr(0, 2), 0x07);
     }},
    {"bold is bright", X, ESC "[1;34mX" ESC "[22mY", [](EmuTest& t) {
         // Bold adds 8 to the foreground: blue 1 becomes 9, and SGR 22 takes the 8 away again.
         EXPECT_EQ(t.attr(0, 0), 0x09);
         EXPECT_EQ(t.attr(0, 1), 0x01);
     }},
    {"reverse and bold reverse", X, ESC "[7mX" ESC "[1mY" ESC "[27mZ", [](EmuTest& t) {
         EXPECT_EQ(t.attr(0, 0), 0x70);
         EXPECT_EQ(t.attr(0, 1), 0x70);   // black on white: the bright background is the PC's blink
         // SGR 27 ends the reverse but not the bold, so white 7 plus 8 gives 0x0F.
         EXPECT_EQ(t.attr(0, 2), 0x0F);
     }},
    {"unshown attributes dropped", X, ESC "[2;3;4;5;9;21mX" ESC "[23;24;25;29mY", [](EmuTest& t) {
         EXPECT_EQ(t.attr(0, 0), 0x07);
         EXPECT_EQ(t.attr(0, 1), 0x07);
     }},
    {"sgr 0 and empty", X, ESC "[1;31;42mX" ESC "[mY", [](EmuTest& t) { EXPECT_EQ(t.attr(0, 1), 0x07); }},

    // Cursor and editing.
    {"cup defaults", X, ESC "[5;10H" "a" ESC "[H" "b" ESC "[;3H" "c", [](EmuTest& t) {
         EXPECT_EQ(t.ch(4, 9), 'a');
         EXPECT_EQ(t.ch(0, 0), 'b');
         // The empty row in "[;3H" counts as 1, so 'c' lands at column 2 and leaves the cursor at
         // 3.
         expect_cursor(t, 0, 3);
     }},
    {"cuu 0 is 1", X, ESC "[10;1H" ESC "[0A" ESC "[2B", [](EmuTest& t) { expect_cursor(t, 10, 0); }},
    {"pending wrap then erase", X, std::string(80, 'a') + ESC "[K", [](EmuTest& t) {
         // After 80 characters the cursor still stands on column 79 with the wrap pending. The
         // erase starts there, so it blanks the last 'a' and nothing on the next row.
         EXPECT_EQ(t.row_text(0), std::string(79, 'a') + " ");
         expect_cursor(t, 0, 79);
     }},
    {"pending wrap then text", X, std::string(80, 'a') + "b", [](EmuTest& t) {
         EXPECT_EQ(t.ch(1, 0), 'b');
         expect_cursor(t, 1, 1);
     }},
    {"pending wrap then cub", X, std::string(80, 'a') + ESC "[D" "b",
     [](EmuTest& t) { EXPECT_EQ(t.row_text(0, 77, 3), "aba"); }},
    {"no autowrap", X, ESC "[?7l" + std::string(85, 'x') + "Y", [](EmuTest& t) {
         // With wrapping off, the characters past column 79 overwrite one another there, and the
         // last one sent stays.
         EXPECT_EQ(t.ch(0, 79), 'Y');
         EXPECT_EQ(t.ch(1, 0), ' ');
         expect_cursor(t, 0, 79);
     }},
    {"ech rep ich dch", X, "abcdef" ESC "[1G" ESC "[2X" ESC "[4G" ESC "[2@" ESC "[7G" ESC "[P" "z" ESC "[2b",
     [](EmuTest& t) { EXPECT_EQ(t.row_text(0, 0, 10), "  c  dzzz "); }},
    {"insert mode", X, "abc" ESC "[1G" ESC "[4hXY" ESC "[4lZ", [](EmuTest& t) { EXPECT_EQ(t.row_text(0, 0, 6), "XYZbc "); }},
    {"region homes and scrolls", X, ESC "[5;7r" ESC "[7;1Ha\nb\nc", [](EmuTest& t) {
         EXPECT_EQ(t.emu.scroll_top, 4);
         EXPECT_EQ(t.emu.scroll_bottom, 6);
         // The text starts on the region's bottom row, 6, so both line feeds scroll the region:
         // 'a' moves up to row 4 and 'b' to row 5. A bare LF keeps the column, hence the
         // staircase.
         EXPECT_EQ(t.row_text(4, 0, 3), "a  ");
         EXPECT_EQ(t.row_text(5, 0, 3), " b ");
         EXPECT_EQ(t.row_text(6, 0, 3), "  c");
     }},
    {"origin mode", X, ESC "[5;10r" ESC "[?6h" ESC "[2;3Hx" ESC "[6n", [](EmuTest& t) {
         // Row 2 counts from the region's top: top row 4 plus 1 is row 5. The cursor report uses
         // the same origin, so it answers 2 and not 6.
         EXPECT_EQ(t.ch(5, 2), 'x');
         EXPECT_EQ(t.script.output, ESC "[2;4R");
     }},
    {"tabs", X, "\tA" ESC "[3g" ESC "[1G\tB" ESC "[1;20H" ESC "H" ESC "[1G\tC" ESC "[Z" "D", [](EmuTest& t) {
         EXPECT_EQ(t.ch(0, 8), 'A');
         // ESC "[3g" has cleared all the stops, so the tab runs to the last column.
         EXPECT_EQ(t.ch(0, 79), 'B');
         // The one stop set at column 19 receives 'C'. The back tab from column 20 returns to it,
         // and 'D' overwrites 'C'.
         EXPECT_EQ(t.ch(0, 19), 'D');
     }},
    {"backspace does not wrap back", X, ESC "[2;1H\bx", [](EmuTest& t) { EXPECT_EQ(t.ch(1, 0), 'x'); }},
    {"save restore", X, ESC "[3;4H" ESC "[31m" ESC "7" ESC "[H" ESC "[m" ESC "8X" ESC "[s" ESC "[Hq" ESC "[uY", [](EmuTest& t) {
         EXPECT_EQ(t.ch(2, 3), 'X');
         EXPECT_EQ(t.attr(2, 3), 0x04);
         EXPECT_EQ(t.ch(2, 4), 'Y');
     }},
    {"il dl in region", X, "1\r\n2\r\n3\r\n4" ESC "[1;3r" ESC "[2;1H" ESC "[L" ESC "[4;1H" ESC "[M", [](EmuTest& t) {
         // The inserted line pushes "3" out of the three-row region, leaving "1", blank, "2". The
         // delete is sent from row 3 and must change nothing.
         EXPECT_EQ(t.row_text(0, 0, 1) + t.row_text(1, 0, 1) + t.row_text(2, 0, 1) + t.row_text(3, 0, 1), "1 24");   // row 3 is outside the region
     }},
    {"su sd", X, "1\r\n2\r\n3" ESC "[S" ESC "[2T", [](EmuTest& t) {
         // Scrolling up loses "1" for good; scrolling down by two then brings in blank rows above
         // "2" and "3".
         EXPECT_EQ(t.row_text(0, 0, 1) + t.row_text(1, 0, 1) + t.row_text(2, 0, 1) + t.row_text(3, 0, 1), "  23");
     }},
    {"ed 1 keeps after", X, "abc\r\ndef" ESC "[1;2H" ESC "[1J", [](EmuTest& t) {
         // The erase includes the cursor's own cell, so 'b' goes as well as 'a'.
         EXPECT_EQ(t.row_text(0, 0, 3), "  c");
         EXPECT_EQ(t.row_text(1, 0, 3), "def");
     }},

    // Modes and reports.
    {"alternate screen", X, "shell" ESC "[?1049h" "vim" ESC "[2J" "x" ESC "[?1049l", [](EmuTest& t) {
         EXPECT_EQ(t.row_text(0, 0, 6), "shell ");
         expect_cursor(t, 0, 5);
         EXPECT_FALSE(t.emu.alternate);
     }},
    // The cursor of ?1049 and ?1048 is DECSC's: the line-drawing set and
    // the wrap mode come back with the position.
    {"alternate screen restores the sets", X,
     ESC "(0" ESC "[?7l" "q" ESC "[?1049h" ESC "(B" ESC "[?7h" "q" ESC "[?1049lq" ESC "[1;80HAB",
     [](EmuTest& t) {
         EXPECT_EQ(t.row_text(0, 0, 3), "\xc4\xc4 ");
         EXPECT_EQ(t.ch(0, 79), 'B');   // no wrap: B overwrote A
         EXPECT_EQ(t.ch(1, 0), ' ');
     }},
    {"1048 restores the sets", X, ESC "(0" ESC "[?1048h" ESC "(B" "q" ESC "[?1048lq", [](EmuTest& t) {
         // The plain 'q' is written at the saved position, and the restored cursor draws the line
         // piece over it, so a single cell is filled.
         EXPECT_EQ(t.row_text(0, 0, 2), "\xc4 ");
     }},
    {"alternate 47 keeps its screen", X, ESC "[?47hA" ESC "[?47l" ESC "[?47h", [](EmuTest& t) {
         EXPECT_EQ(t.ch(0, 0), 'A');
     }},
    {"dsr and da", X, ESC "[5n" ESC "[3;7H" ESC "[6n" ESC "[c" ESC "[>c" ESC "[>0c", [](EmuTest& t) {
         EXPECT_EQ(t.script.output, ESC "[0n" ESC "[3;7R" ESC "[?1;2c" ESC "[>0;" + version_number() + ";0c" ESC "[>0;" +
                                        version_number() + ";0c");
     }},
    {"classic does not answer", C, ESC "[6n" ESC "[c", [](EmuTest& t) { EXPECT_EQ(t.script.output, ""); }},
    {"mouse modes", X, ESC "[?1000h" ESC "[?1006h" ESC "[?2004h" ESC "[?1h" ESC "=", [](EmuTest& t) {
         EXPECT_EQ(t.emu.mouse_mode, EMU_MOUSE_NORMAL);
         EXPECT_EQ(t.emu.mouse_encoding, EMU_MOUSE_SGR);
         EXPECT_TRUE(t.emu.bracketed_paste);
         EXPECT_EQ(t.emu.cursor_keys_app, 1);
         EXPECT_TRUE(t.emu.keypad_app);
     }},
    {"mouse off", X, ESC "[?1002h" ESC "[?1015h" ESC "[?1002l" ESC "[?1015l",
     [](EmuTest& t) {
         EXPECT_EQ(t.emu.mouse_mode, EMU_MOUSE_OFF);
         EXPECT_EQ(t.emu.mouse_encoding, EMU_MOUSE_DEFAULT);
     }},
    {"cursor shapes", X, ESC "[4 q" ESC "[?25l" ESC "[?25h", [](EmuTest& t) {
         // Hiding and showing the cursor must not lose the shape set before.
         EXPECT_EQ(emu_cursor(t.emu).shape, 4);
         EXPECT_TRUE(emu_cursor(t.emu).visible);
     }},
    {"cursor hidden", X, ESC "[?25l", [](EmuTest& t) { EXPECT_FALSE(emu_cursor(t.emu).visible); }},
    {"line drawing", X, ESC "(0lqk" ESC "(Bq" ESC ")0\x0ex\x0fx", [](EmuTest& t) {
         // ESC ")0" puts the line-drawing set in G1, and SO and SI switch to it and back: the same
         // 'x' is first a vertical line, then a letter.
         EXPECT_EQ(t.row_text(0, 0, 6), "\xda\xc4\xbfq\xb3x");
     }},
    {"ris", X, ESC "[31m" ESC "[?1049h" "a" ESC "[5;6r" ESC "c" "b", [](EmuTest& t) {
         EXPECT_EQ(t.row_text(0, 0, 2), "b ");
         EXPECT_EQ(t.attr(0, 0), 0x07);
         EXPECT_EQ(t.emu.scroll_top, 0);
         EXPECT_FALSE(t.emu.alternate);
     }},

    // The host's own requests work in both profiles.
    {"status text xterm", X, ESC "[wfrom the host" + std::string(1, '\0') + "ok",
     [](EmuTest& t) {
         // The NUL ends the status text, which goes to row 24, below the 24 host rows; the bytes
         // after it are ordinary text again.
         EXPECT_EQ(t.row_text(24, 0, 13), "from the host");
         EXPECT_EQ(t.row_text(0, 0, 2), "ok");
     }},
};

// With the line's lfcr option a bare LF shows as CR LF (no staircase from
// a host that ends its lines with LF); CR LF shows as before; without the
// option LF keeps the column.
TEST_F(EmuTest, LfcrReturnsToTheFirstColumnAtALineFeed) {
    for (EmuProfile profile : {EmuProfile::classic, X}) {
        for (bool lf_cr : {false, true}) {
            SCOPED_TRACE(std::string(profile == X ? "xterm" : "classic") + (lf_cr ? " lfcr" : ""));
            use_profile(profile);
            emu.lf_cr = lf_cr;
            // The four passes share one fixture without a SetUp between them, so the screen and
            // cursor are put back by hand.
            con_clear_rect(0, 0, 24, 80);
            con_set_cursor(0, 0);
            feed("one\ntwo\r\nthree\n\nfour");
            EXPECT_EQ(row_text(0, 0, 3), "one");
            EXPECT_EQ(row_text(1, lf_cr ? 0 : 3, 3), "two");
            EXPECT_EQ(row_text(2, 0, 5), "three");
            // Without the option the two line feeds after "three" keep column 5, so "four" ends at
            // column 9; with it, "four" starts at 0 and ends at 4.
            EXPECT_EQ(row_text(4, lf_cr ? 0 : 5, 4), "four");
            expect_cursor(*this, 4, lf_cr ? 4 : 9);
        }
    }
}

TEST_F(EmuTest, StreamsGiveTheirScreensWhateverTheSplit) {
    ASSERT_EQ(con_load_strings_from(VELOR_SOURCE_DIR "/data/velor.str", con_strings), "");
    for (const auto& c : cases) {
        // SetUp is called by hand because all entries run inside one test; otherwise modes,
        // colours and replies would carry over from the entry before.
        SetUp();
        use_profile(c.profile);
        feed(c.bytes);
        SCOPED_TRACE(c.name);
        c.check(*this);
        const std::string whole = screen_image();
        const int r = crow(), col = ccol();
        const std::string replies = script.output;
        // Both pieces are non-empty: a stream of 3 bytes is cut after 1 and after 2.
        for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
            SetUp();
            use_profile(c.profile);
            feed_more(c.bytes.substr(0, cut));
            // No SetUp comes between the pieces, so the parser has to carry a half-read sequence
            // from one call to the next.
            feed(c.bytes.substr(cut));
            ASSERT_EQ(screen_image(), whole)
                << "cut after byte " << cut;
            // Row and column are folded into one number, which stays unique because a column is
            // below 100: row 4, column 9 is 409.
            ASSERT_EQ(crow() * 100 + ccol(), r * 100 + col) << "cut after byte " << cut;
            ASSERT_EQ(script.output, replies) << "cut after byte " << cut;
        }
    }
}

// Huge strings (xterm) and sequences are consumed within their bounds and
// never reach the screen.
TEST_F(EmuTest, HugeSequencesAreBoundedAndConsumed) {
    for (EmuProfile p : {EmuProfile::classic, EmuProfile::xterm}) {
        struct Case {
            const char* what;
            std::string bytes;
            bool string;   // classic has none
        } huge[] = {
            {"1 MB OSC", ESC "]0;" + std::string(1 << 20, 'x') + "\a", true},
            {"1 MB DCS", ESC "P" + std::string(1 << 20, 'y') + ESC "\\", true},
            {"10000 parameters", ESC "[" + [] {
                 std::string s;
                 for (int i = 0; i < 10000; ++i) s += "1;";
                 return s;
             }() + "m", false},
            {"a huge parameter", ESC "[" + std::string(5000, '9') + "A", false},
        };
        for (const auto& c : huge) {
            if (c.string && p == EmuProfile::classic) continue;
            SetUp();
            use_profile(p);
            // Starting away from the corner keeps "ok" off cell (0, 0), which is then checked for
            // stray bytes.
            set_cursor(5, 5);
            feed_more(c.bytes);
            // The capacity is checked rather than the size, since a string that has been cleared
            // can still hold the memory it grew to.
            EXPECT_LE(emu.parser.text.capacity(), 4096u) << c.what;
            feed_more("ok");
            EXPECT_EQ(row_text(0, 0, 1), " ") << c.what;
            // The place is taken from the cursor, because a sequence may move it: the huge
            // cursor-up count leaves row 5 before "ok" is printed.
            EXPECT_EQ(row_text(crow(), ccol() - 2, 2), "ok") << c.what;
        }
    }
}

// A sequence that waits for its rest does not stop the host's later bytes
// once it is complete, and the parser holds no more than its bounds while
// it waits: the status text and the insert count.
TEST_F(EmuTest, ASequenceLeftOpenWaitsForItsRest) {
    ASSERT_EQ(con_load_strings_from(VELOR_SOURCE_DIR "/data/velor.str", con_strings), "");
    for (EmuProfile p : {EmuProfile::classic, EmuProfile::xterm}) {
        SetUp();
        use_profile(p);
        feed_more(ESC "[w" + std::string(200, 's'));
        // An xterm line holds what it may have to give back, up to the
        // command's bound; a classic one keeps only what it shows.
        EXPECT_EQ(emu.parser.text.size(), p == EmuProfile::classic ? EMU_STATUS_KEEP : 200u);
        feed_more(std::string(1, '\0') + "after");
        EXPECT_EQ(row_text(24, 0, 3), "sss");
        EXPECT_EQ(row_text(0, 0, 5), "after");
    }
    SetUp();
    feed_more(ESC "[32767@abc");
    // The three characters that follow are taken off the count still to be inserted: 32767 becomes
    // 32764, while the text shows at once from column 0.
    EXPECT_EQ(emu.parser.insert_left, 32767 - 3);
    EXPECT_EQ(row_text(0, 0, 3), "abc");
}

}  // namespace
