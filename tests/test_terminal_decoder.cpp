// The input decoder on byte strings: what a terminal sends for a key or a
// mouse action, and the PC codes that must come out.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "term_internal.h"

namespace {

// Keys as hex codes (with "/" and the character beyond ASCII they carry)
// and mouse states as "m<buttons>@row,col", blank-separated.
std::string describe(const std::vector<DecodedInput>& got) {
    // Entries are joined by single blanks with none at either end. An empty vector gives "", which
    // is what cases with nothing to report compare against.
    std::string s;
    char buf[32];
    for (const DecodedInput& e : got) {
        // The mouse flag is checked first, so a mouse entry's key fields never show. The sign of
        // the wheel gives the prefix: one notch up with no button held, at row 2, column 2, reads
        // "up m0@2,2".
        if (e.is_mouse)
            snprintf(buf, sizeof buf, "%sm%d@%d,%d", e.mouse.wheel > 0 ? "up " : e.mouse.wheel < 0 ? "down " : "",
                     e.mouse.buttons, e.mouse.row, e.mouse.col);
        else if (e.ch)
            snprintf(buf, sizeof buf, "%04X/%X", e.key, static_cast<unsigned>(e.ch));
        else
            snprintf(buf, sizeof buf, "%04X", e.key);
        if (!s.empty()) s += ' ';
        s += buf;
    }
    return s;
}

// Feeds the bytes at once, then lets the Esc time-out pass.
std::string decode_all(KeyDecoder& d, const std::string& bytes) {
    std::vector<DecodedInput> got;
    // Both calls append to the same vector, so keys released by the time-out follow those decoded
    // at once. The second call comes exactly at the deadline, the first moment at which a held Esc
    // has to come out.
    con_decode_bytes(d, bytes.data(), bytes.size(), 1000, got);
    con_decode_expire(d, 1000 + CON_ESC_TIMEOUT_MS, got);
    return describe(got);
}

// The tests compare the result as a std::string with expect, so the text must match exactly,
// blanks and upper-case hex digits included.
struct Case {
    const char* name;
    std::string bytes;
    const char* expect;
};

const Case cases[] = {
    {"letters and digits", "aZ9 ", "0061 005A 0039 0020"},
    {"enter, ctrl+enter as LF, tab", "\r\n\t", "000D 000A 0009"},
    {"backspace both ways", "\x7f\x08", "0008 0008"},
    {"ctrl letters", "\x01\x11\x1a", "0001 0011 001A"},
    {"lone esc after the time-out", "\x1b", "001B"},
    {"esc esc", "\x1b\x1b", "001B 001B"},
    {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", "3B00 3C00 3D00 3E00"},
    {"F5-F12 CSI", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     "3F00 4000 4100 4200 4300 4400 8500 8600"},
    {"linux console F1-F5", "\x1b[[A\x1b[[E\x1b[[Z", "3B00 3F00"},
    {"shift F keys", "\x1b[1;2P\x1b[15;2~\x1b[21;2~\x1b[23;2~\x1b[24;2~", "5400 5800 5D00 8700 8800"},
    {"ctrl F keys", "\x1b[1;5P\x1b[21;5~\x1b[23;5~\x1b[24;5~", "5E00 6700 8900 8A00"},
    {"alt F keys", "\x1b[1;3P\x1b[1;3S\x1b[21;3~\x1b[23;3~\x1b[24;3~", "6800 6B00 7100 8B00 8C00"},
    {"ctrl+alt counts as alt", "\x1b[1;7P", "6800"},
    {"cursor keys CSI", "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F", "4800 5000 4D00 4B00 4700 4F00"},
    {"cursor keys SS3", "\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF", "4800 5000 4D00 4B00 4700 4F00"},
    {"editing block", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
     "4700 5200 5300 4F00 4900 5100 4700 4F00"},
    {"shift cursor is plain", "\x1b[1;2A\x1b[5;2~", "4800 4900"},
    {"ctrl cursor", "\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F\x1b[5;5~\x1b[6;5~", "7300 7400 7700 7500 8400 7600"},
    {"alt cursor", "\x1b[1;3A\x1b[3;3~", "9800 A300"},
    {"shift tab", "\x1b[Z", "0F00"},
    {"alt letters", "\x1bq\x1bM\x1bz", "1000 3200 2C00"},
    {"alt digits", "\x1b" "1\x1b" "9\x1b" "0", "7800 8000 8100"},
    {"ctrl+enter CSI u and modifyOtherKeys", "\x1b[13;5u\x1b[27;5;13~", "000A 000A"},
    {"CSI u letters", "\x1b[97;5u\x1b[97;3u\x1b[9;2u", "0001 1E00 0F00"},
    {"keypad application mode", "\x1bOM\x1bOp\x1bOy\x1bOk", "000D 0030 0039 002B"},
    {"utf-8 to code page 437", "\xc3\xa9\xc3\x87\xe2\x82\xa7\xc2\xbd", "0082/E9 0080/C7 009E/20A7 00AB/BD"},
    {"utf-8 without a PC glyph", "\xe2\x82\xac" "a\xf0\x9f\x98\x80", "FF00/20AC 0061 FF00/1F600"},
    // Alt with a character beyond ASCII has no PC code: it goes on as
    // KEY_NO_PC, whole for an xterm line.
    {"CSI u beyond ASCII", "\x1b[8364u\x1b[233;2u\x1b[233;3u", "FF00/20AC 0082/E9 FE00"},
    {"stray continuation bytes dropped", "\x80\xbf" "b", "0062"},
    {"unknown CSI dropped whole", "\x1b[99;9z" "c\x1b[?1;2c" "d", "0063 0064"},
    {"unknown tilde key dropped", "\x1b[99~e", "0065"},
    {"sgr mouse press and release", "\x1b[<0;5;3M\x1b[<0;5;3m", "m1@2,4 m0@2,4"},
    {"sgr mouse right and middle", "\x1b[<2;1;1M\x1b[<1;2;1M\x1b[<2;2;1m", "m2@0,0 m6@0,1 m4@0,1"},
    {"sgr drag keeps the button", "\x1b[<0;1;1M\x1b[<32;10;4M\x1b[<0;10;4m", "m1@0,0 m1@3,9 m0@3,9"},
    {"wheel notches, sideways dropped", "\x1b[<64;3;3M\x1b[<65;3;3M\x1b[<66;3;3M", "up m0@2,2 down m0@2,2"},
    {"mouse row kept off the status line", "\x1b[<0;200;25M\x1b[<0;200;60m", "m1@23,79 m0@23,79"},
    {"modifiers masked off the button", "\x1b[<16;3;3M", "m1@2,2"},
    {"old three-byte mouse report", std::string("\x1b[M") + char(32) + char(33 + 4) + char(33 + 2) +
                                        "\x1b[M" + char(35) + char(33 + 4) + char(33 + 2),
     "m1@2,4 m0@2,4"},
};

}  // namespace

TEST(TerminalDecoder, ByteStringsGiveTheirCodes) {
    for (const Case& c : cases) {
        // A new decoder for each case keeps bytes held back by one from joining the next.
        KeyDecoder d;
        EXPECT_EQ(decode_all(d, c.bytes), c.expect) << c.name;
        // Dropped sequences must be used up as well; a remainder would be glued to the front of
        // the next key.
        EXPECT_TRUE(d.pending.empty()) << c.name;
    }
}

TEST(TerminalDecoder, EscWaitsForTheRestOfASequence) {
    KeyDecoder d;
    std::vector<DecodedInput> got;
    con_decode_bytes(d, "\x1b", 1, 1000, got);
    EXPECT_TRUE(got.empty());
    // The deadline is the arrival time of the Esc plus the time-out, an absolute time on the clock
    // the caller passes in.
    EXPECT_EQ(con_decode_deadline(d), 1000 + CON_ESC_TIMEOUT_MS);
    // Before the deadline nothing comes out.
    con_decode_expire(d, 1000 + CON_ESC_TIMEOUT_MS - 1, got);
    EXPECT_TRUE(got.empty());
    // The rest of F1 arrives split over two reads.
    con_decode_bytes(d, "[1", 2, 1010, got);
    con_decode_bytes(d, "1~", 2, 1020, got);
    // The three reads join to ESC [ 1 1 ~ and give the single code for F1, with no separate 001B
    // for the Esc that came first.
    EXPECT_EQ(describe(got), "3B00");
    // With nothing held back there is no deadline, and -1 says so.
    EXPECT_EQ(con_decode_deadline(d), -1);
}

TEST(TerminalDecoder, EscAloneThenALaterKey) {
    KeyDecoder d;
    std::vector<DecodedInput> got;
    con_decode_bytes(d, "\x1b", 1, 1000, got);
    // The next key comes well after the time-out: Esc, then the key, not Alt.
    con_decode_bytes(d, "x", 1, 2000, got);
    // con_decode_expire is not called here: con_decode_bytes itself has to see from the new read's
    // time that the held Esc is overdue, and put it out before decoding the "x".
    EXPECT_EQ(describe(got), "001B 0078");
}

TEST(TerminalDecoder, PartialSequenceAtTheDeadline) {
    struct {
        std::string bytes;
        const char* expect;
    } partial[] = {
        {"\x1b[", "1A00"},        // ESC and one byte: Alt with it
        {"\x1bO", "1800"},
        {"\x1b[1;", ""},          // a fragment is dropped whole
        {"\xc3", ""},             // half a UTF-8 character
    };
    // The bytes arrive at time 0, so the deadline is CON_ESC_TIMEOUT_MS itself. Up to then nothing
    // may come out, since more bytes could still complete the sequence.
    for (auto& p : partial) {
        KeyDecoder d;
        std::vector<DecodedInput> got;
        con_decode_bytes(d, p.bytes.data(), p.bytes.size(), 0, got);
        EXPECT_TRUE(got.empty());
        con_decode_expire(d, CON_ESC_TIMEOUT_MS, got);
        EXPECT_EQ(describe(got), p.expect);
        // Whether the fragment became a key or was dropped, the buffer ends up empty.
        EXPECT_TRUE(d.pending.empty());
    }
}

TEST(TerminalDecoder, TerminfoKeyStringsComeFirst) {
    // The Linux console's own function keys, unknown to the xterm forms.
    ASSERT_TRUE(con_ti_setup("linux", -1));
    KeyDecoder d;
    // This relies on the description set up just before, so the two calls must stay in this order.
    con_decode_load_terminfo(d);
    // These are the codes the table above expects without a description, so loading key strings
    // must not change them. ESC [ [ A and ESC [ A differ by one bracket and must stay F1 and
    // cursor up.
    EXPECT_EQ(decode_all(d, "\x1b[[A\x1b[[E\x1b[1~\x1b[A"), "3B00 3F00 4700 4800");
}

TEST(TerminalDecoder, LatinBytesWithoutUtf8) {
    KeyDecoder d;
    // Each byte is now a character of its own. In UTF-8 mode E9 would be the lead byte of a longer
    // character and would not give a key by itself.
    d.utf8 = false;
    EXPECT_EQ(decode_all(d, "\xe9\xc7\xa4"), "0082/E9 0080/C7 FF00/A4");
}
