// Character sets: host bytes of each kind of set to code page 437 cells and
// widths, split reads, malformed UTF-8, texts, and typed characters back to
// the set's bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "charset.h"
#include "driver_fixture.h"
#include "test_files.h"

namespace {

// The fit table is loaded once, before the first test, and charset_load_fit takes no object to
// hold it, so the tests share it. The last test loads tables of its own into the same place; a
// test that counts on the shipped table has to run before it.
class Charsets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(charset_load_fit(build_path("share/velor/cp437.fit"))); }
};

// What a decode put out, entry by entry: cells holds code page 437 bytes and widths the columns of
// the cell at the same index.
struct Decoded {
    std::string cells;
    // 1 or 2 columns, or -1 for a cell that takes the place of the one before it. An e followed by
    // U+0301 comes out as e with 1, then 0x82 with -1, since the e was already out when the mark
    // arrived.
    std::vector<int> widths;
};

// One Charset serves all the pieces, so a sequence begun in one can end in the next, and the cells
// gather in one CharsetCells. The check is EXPECT because ASSERT cannot be used in a function that
// returns a value.
Decoded decode_pieces(const char* set, const std::vector<std::string>& pieces, bool interrupt = true) {
    Charset cs;
    EXPECT_TRUE(charset_open(cs, set)) << set;
    CharsetCells out;
    for (const auto& p : pieces) charset_decode(cs, reinterpret_cast<const uint8_t*>(p.data()), p.size(), out);
    // The interrupt closes a sequence still waiting for bytes: a E2 94 gives a and then the
    // replacement cell. Without it the waiting bytes show nothing.
    if (interrupt) charset_interrupt(cs, out);
    Decoded d;
    d.cells.assign(out.cell.begin(), out.cell.end());
    d.widths.assign(out.width.begin(), out.width.end());
    return d;
}

Decoded decode(const char* set, const std::string& bytes) { return decode_pieces(set, {bytes}); }

std::string hex(const std::string& s) {
    std::string h;
    char buf[4];
    // The unsigned type matters: as a negative char, C4 would print as FFFFFFC4 and be cut off by
    // the four-byte buffer.
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        h += buf;
    }
    return h;
}

// The cell for malformed input and also for valid characters that have no cell or fit. It is a
// std::string so that + joins it to literals.
const std::string REPL = "\xFE";

TEST_F(Charsets, BytesBecomeCells) {
    struct Case {
        const char* what;
        const char* set;
        std::string in;
        std::string cells;
        std::vector<int> widths;   // empty: every cell one column
    };
    // Malformed input is counted by sequence: an overlong form or a surrogate gives one
    // replacement cell however many bytes it has, while stray continuations and impossible leads
    // give one each. Literals are split, as in "\x8D" "b", because a hex escape would swallow a
    // following hex digit.
    const Case cases[] = {
        {"ascii", "UTF-8", "ls -l", "ls -l", {}},
        {"two bytes", "UTF-8", "caf\xC3\xA9", "caf\x82", {}},
        {"three bytes, box", "UTF-8", "\xE2\x94\x80\xE2\x95\x90\xE2\x94\x82", "\xC4\xCD\xB3", {}},
        {"control glyphs", "UTF-8", "\xE2\x98\xBA\xE2\x8C\x82\xE2\x86\x90", "\x01\x7F\x1B", {}},
        {"best fit", "UTF-8", "\xE2\x80\x9Chi\xE2\x80\x9D \xE2\x80\x94 \xE2\x80\xA6 \xE2\x9C\x93 \xC4\x81 \xE2\x95\xAD",
         "\"hi\" - . \xFB a \xDA", {}},
        {"euro by fit", "UTF-8", "\xE2\x82\xAC", "E", {}},
        {"four bytes, wide", "UTF-8", "\xF0\x9F\x98\x80", REPL, {2}},
        {"four bytes, narrow", "UTF-8", "\xF0\x90\x8C\xB0", REPL, {1}},
        {"wide", "UTF-8", "\xE6\xBC\xA2x", REPL + "x", {2, 1}},
        {"full-width letter", "UTF-8", "\xEF\xBC\xA1", "A", {2}},
        {"mark composes", "UTF-8", "e\xCC\x81", "e\x82", {1, -1}},
        {"mark on a wide base", "UTF-8", "\xEF\xBD\x85\xCC\x81", "e", {2}},
        {"mark composes after a composed one", "UTF-8", "A\xCC\x8A!", "A\x8F!", {1, -1, 1}},
        {"mark without a composed glyph", "UTF-8", "x\xCC\x81y", "xy", {}},
        {"mark first", "UTF-8", "\xCC\x81y", "y", {}},
        {"zero width joiner", "UTF-8", "a\xE2\x80\x8D" "b", "ab", {}},
        {"C1 control", "UTF-8", "a\xC2\x85" "b", "ab", {}},
        {"cut short", "UTF-8", "\xC3" "A", REPL + "A", {}},
        {"cut short, three", "UTF-8", "\xE2\x94" "A", REPL + "A", {}},
        {"stray continuations", "UTF-8", "\x80\xBF", REPL + REPL, {}},
        {"overlong two", "UTF-8", "\xC0\xAF" "A", REPL + "A", {}},
        {"overlong three", "UTF-8", "\xE0\x80\xAF", REPL, {}},
        {"overlong four", "UTF-8", "\xF0\x80\x80\xAF", REPL, {}},
        {"surrogate", "UTF-8", "\xED\xA0\x80\xED\xBF\xBF", REPL + REPL, {}},
        {"beyond U+10FFFF", "UTF-8", "\xF4\x90\x80\x80", REPL, {}},
        {"not a lead", "UTF-8", "\xF8\xFF" "a", REPL + REPL + "a", {}},
        {"open at the end", "UTF-8", "a\xE2\x94", "a" + REPL, {}},
        {"iso-8859-1", "ISO-8859-1", "caf\xE9 \xA4 \xBD", "caf\x82 o \xAB", {}},
        {"iso-8859-1 C1 control", "ISO-8859-1", "a\x85" "b", "ab", {}},
        {"koi8-r", "KOI8-R", "\x80\x9C\xC1\xE1\xD6", "\xC4\xF8" "aA" + REPL, {}},
        {"cp850", "CP850", "\x82\xB5\xC9", "\x82" "A\xC9", {}},
        {"cp437 itself", "CP437", "\x82\xC4\x01", "\x82\xC4\x01", {}},
        {"cp437 by another name", "IBM437", "\xDB", "\xDB", {}},
        {"euc-jp", "EUC-JP", "a\xC6\xFC" "b", "a" + REPL + "b", {1, 2, 1}},
    };
    for (const auto& c : cases) {
        const Decoded d = decode(c.set, c.in);
        EXPECT_EQ(hex(d.cells), hex(c.cells)) << c.what;
        // Parentheses pick the count-and-value constructor: four expected cells give four ones.
        std::vector<int> want = c.widths.empty() ? std::vector<int>(c.cells.size(), 1) : c.widths;
        EXPECT_EQ(d.widths, want) << c.what;
    }
}

// A read may end anywhere: every split of a stream gives what the whole
// stream gives, and so does a byte at a time.
TEST_F(Charsets, SplitReadsWaitForTheRest) {
    // The UTF-8 stream mixes sequences of two, three and four bytes, a combining mark, a lead cut
    // short by A and a surrogate, so the splits fall inside every one of them.
    const struct {
        const char* set;
        std::string stream;
    } streams[] = {
        {"UTF-8", "a\xC3\xA9\xE2\x94\x80\xF0\x9F\x98\x80" "e\xCC\x81\xC3" "A\xED\xA0\x80z"},
        {"EUC-JP", "a\xC6\xFC\xA4\xA2z"},
        {"KOI8-R", "\xC1\x80z"},
    };
    for (const auto& s : streams) {
        const Decoded whole = decode(s.set, s.stream);
        // Running from 1 to size - 1 keeps both pieces non-empty.
        for (size_t at = 1; at < s.stream.size(); ++at) {
            const Decoded split = decode_pieces(s.set, {s.stream.substr(0, at), s.stream.substr(at)});
            EXPECT_EQ(hex(split.cells), hex(whole.cells)) << s.set << " split at " << at;
            EXPECT_EQ(split.widths, whole.widths) << s.set << " split at " << at;
        }
        std::vector<std::string> bytes;
        for (char c : s.stream) bytes.emplace_back(1, c);
        EXPECT_EQ(hex(decode_pieces(s.set, bytes).cells), hex(whole.cells)) << s.set;
    }
    // Nothing shows of a sequence that is not complete yet.
    EXPECT_EQ(decode_pieces("UTF-8", {"\xE2\x94"}, false).cells, "");
}

TEST_F(Charsets, NamesThatCannotServe) {
    Charset cs;
    EXPECT_FALSE(charset_open(cs, "NO-SUCH-SET"));
    // A failed open leaves a fresh Charset on code page 437.
    EXPECT_EQ(cs.kind, CharsetKind::cp437);
    // Sets that do not keep ASCII would hide the controls from the parser.
    EXPECT_FALSE(charset_open(cs, "UTF-16"));
    EXPECT_FALSE(charset_open(cs, "EBCDIC-US"));
    ASSERT_TRUE(charset_open(cs, "utf8"));
    EXPECT_EQ(cs.kind, CharsetKind::utf8);
    ASSERT_TRUE(charset_open(cs, "ISO-8859-15"));
    EXPECT_EQ(cs.kind, CharsetKind::single);
}

TEST_F(Charsets, TextsAsCells) {
    Charset utf8, latin;
    ASSERT_TRUE(charset_open(utf8, "UTF-8"));
    ASSERT_TRUE(charset_open(latin, "ISO-8859-1"));
    // Unlike the decoder's stream, a text holds only the final cells: the composed 0x82 stands
    // alone without its e, a wide character is the replacement cell plus a space, and the
    // unfinished E2 at the end becomes a replacement cell.
    EXPECT_EQ(hex(charset_text_cells(utf8, "caf\xC3\xA9 \xE6\xBC\xA2!e\xCC\x81\xE2")), hex("caf\x82 " + REPL + " !\x82" + REPL));
    EXPECT_EQ(hex(charset_text_cells(latin, "\xE9t\xE9\x07")), hex("\x82t\x82\x07"));
    // A default Charset passes code page 437 bytes through unchanged.
    EXPECT_EQ(charset_text_cells(Charset{}, "\x82\xC4"), "\x82\xC4");
    // The text starts afresh: a sequence left open on the line does not reach into it.
    CharsetCells out;
    // This leaves C3 pending in utf8. Were it carried into the text, C3 A9 would join into 0x82;
    // instead A9 counts as a stray byte.
    charset_decode(utf8, reinterpret_cast<const uint8_t*>("\xC3"), 1, out);
    EXPECT_EQ(charset_text_cells(utf8, "\xA9" "a"), REPL + "a");
}

TEST_F(Charsets, TypedCharactersInTheSet) {
    // Encoding is not the mirror of decoding: U+263A decodes to cell 01, yet CP437 refuses to
    // encode it.
    const struct {
        const char* set;
        uint32_t cp;
        const char* bytes;   // null: the set cannot hold it
    } cases[] = {
        {"UTF-8", 0xE9, "\xC3\xA9"},    {"UTF-8", 0x20AC, "\xE2\x82\xAC"}, {"UTF-8", 0x1F600, "\xF0\x9F\x98\x80"},
        {"UTF-8", 0xD800, nullptr},     {"UTF-8", 'a', "a"},               {"CP437", 0xE9, "\x82"},
        {"CP437", 0xDF, "\xE1"},        {"CP437", 0x20AC, nullptr},        {"CP437", 0x263A, nullptr},
        {"ISO-8859-1", 0xE9, "\xE9"},   {"ISO-8859-1", 0x20AC, nullptr},   {"ISO-8859-15", 0x20AC, "\xA4"},
        {"KOI8-R", 0x0436, "\xD6"},     {"KOI8-R", 0xE9, nullptr},         {"EUC-JP", 0x65E5, "\xC6\xFC"},
    };
    for (const auto& c : cases) {
        Charset cs;
        ASSERT_TRUE(charset_open(cs, c.set));
        // The leading "<" shows that encoding appends to the string, and that a refused character
        // leaves it as it was.
        std::string out = "<";
        EXPECT_EQ(charset_encode(cs, c.cp, out), c.bytes != nullptr) << c.set << " " << std::hex << c.cp;
        // A null pointer must not reach std::string, so a refused character compares against "<"
        // alone.
        EXPECT_EQ(hex(out), hex(std::string("<") + (c.bytes ? c.bytes : ""))) << c.set << " " << std::hex << c.cp;
    }
}

TEST_F(Charsets, FitFileLinesThatAreWrongAreSkipped) {
    const std::string dir = test_temp_dir();
    const std::string path = dir + "/fit";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded. Skipped are a cell above FF, cell 00, a non-hex code, a surrogate, a missing cell
    // and a code past 10FFFF; words after the cell do no harm.
    std::ofstream(path) << "E000 41   # a private character as A\n"
                           "E001 100\nE002 00\nzz 41\nD800 41\nE003\n   \n# E004 41\n"
                           "E005 42 extra words\n"
                           "0078+0301 00E9\n"
                           "110000 41\n";
    ASSERT_TRUE(charset_load_fit(path));
    EXPECT_EQ(charset_cell_of(0xE000), 'A');
    // A character without an entry falls back to the replacement cell, which shows that its line
    // was skipped.
    for (uint32_t cp : {0xE001u, 0xE002u, 0xE003u, 0xE004u}) EXPECT_EQ(charset_cell_of(cp), 0xFE) << std::hex << cp;
    EXPECT_EQ(charset_cell_of(0xE005), 'B');
    // The pair line maps x plus U+0301 to U+00E9, whose cell is 0x82; with the shipped table the
    // mark on x is dropped.
    EXPECT_EQ(hex(decode("UTF-8", "x\xCC\x81").cells), hex("x\x82"));
    // The code page's own characters stay themselves whatever the file says.
    std::ofstream(path) << "00E9 41\n";
    ASSERT_TRUE(charset_load_fit(path));
    EXPECT_EQ(charset_cell_of(0xE9), 0x82);
    EXPECT_FALSE(charset_load_fit(dir + "/missing"));
}

}  // namespace
