// The one-row field editor of line and dial on the headless console.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/events.h"
#include "console/screen.h"
#include "console_fixture.h"
#include "field_edit.h"

namespace {

// Reads n cells of the screen from (row, col) as one string, taking the character byte at the
// start of each cell and leaving out the attribute byte that follows it.
std::string cells(int row, int col, int n) {
    std::string s;
    for (int c = col; c < col + n; ++c) s += static_cast<char>(*con_cell(row, c));
    return s;
}

struct FieldCase {
    const char* name;
    std::string start;
    std::vector<uint16_t> keys;   // the last one ends the edit
    // Longest text the edit may grow to: with 4, "abc" takes 'd' and refuses 'e'.
    size_t limit;
    int result;
    std::string text;
};

TEST(FieldEdit, KeysEditTheTextAndEnterOrEscEndIt) {
    const FieldCase cases[] = {
        {"typing appends", "ab", {'c', 'd', KEY_ENTER}, 20, FIELD_STORE, "abcd"},
        {"backspace deletes before the cursor", "abc", {KEY_BACKSPACE, KEY_BACKSPACE, 'x', KEY_ENTER}, 20,
         FIELD_STORE, "ax"},
        {"home and del delete at the start", "abc", {KEY_HOME, KEY_DEL, KEY_ENTER}, 20, FIELD_STORE, "bc"},
        {"left inserts inside", "ac", {KEY_LEFT, 'b', KEY_ENTER}, 20, FIELD_STORE, "abc"},
        {"home, right, end", "ac", {KEY_HOME, KEY_RIGHT, 'b', KEY_END, 'd', KEY_ENTER}, 20, FIELD_STORE, "abcd"},
        {"moves stop at both ends", "a", {KEY_LEFT, KEY_LEFT, KEY_BACKSPACE, KEY_RIGHT, KEY_RIGHT, KEY_DEL, 'b',
                                          KEY_CTRL_ENTER}, 20, FIELD_STORE, "ab"},
        {"control and function keys are not text", "", {0x01, KEY_F1, 0x7F, KEY_UP, 'z', KEY_ENTER}, 20,
         FIELD_STORE, "z"},
        {"the limit refuses more", "abc", {'d', 'e', KEY_ENTER}, 4, FIELD_STORE, "abcd"},
        {"esc leaves the text as it was", "keep", {KEY_BACKSPACE, 'x', KEY_ESC}, 20, FIELD_CANCEL, "keep"},
        {"an empty result is returned as such", "ab", {KEY_BACKSPACE, KEY_BACKSPACE, KEY_ENTER}, 20, FIELD_STORE,
         ""},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.name);
        console_headless_reset();
        // The whole script is queued before the edit starts, because field_edit returns only once
        // a key ends it and nothing here could feed it meanwhile.
        for (uint16_t k : c.keys) con_queue_key(k);
        // The edit changes its string in place, so each case works on a copy of its start text.
        std::string text = c.start;
        EXPECT_EQ(field_edit(10, 5, 30, c.limit, text, 0x70), c.result);
        EXPECT_EQ(text, c.text);
        // An empty queue shows that the edit ran up to the last key and was not ended by an
        // earlier one.
        EXPECT_FALSE(con_input_pending());
    }
}

// A key with the character it typed (code page byte, or KEY_CHAR when the
// page has none).
struct Typed {
    uint16_t code;
    // Unicode code point, or 0 where the key code alone is enough, as for 'a' and the editing
    // keys.
    uint32_t ch;
};

// Text is kept as UTF-8 while the screen holds one byte per cell, so both are compared. Key 0x82
// with U+00E9 adds the two bytes C3 A9 to the text but shows as the single cell 0x82; U+0436 comes
// as KEY_CHAR, adds D0 B6 and shows as 0xFE.
TEST(FieldEdit, Utf8TextTakesEveryCharacterAndEditsWholeCharacters) {
    const struct {
        const char* name;
        std::string start;
        std::vector<Typed> keys;   // Enter ends each
        std::string text;
        // Its length also sets how many cells are read back, so cells after it are not compared.
        std::string cells;         // what the field shows
    } cases[] = {
        {"a character beyond ASCII", "", {{'a', 0}, {0x82, 0xE9}, {KEY_CHAR, 0x436}}, "a\xC3\xA9\xD0\xB6", "a\x82\xFE"},
        {"backspace removes a whole character", "na\xC3\xAFve", {{KEY_BACKSPACE, 0}, {KEY_BACKSPACE, 0}, {KEY_BACKSPACE, 0}},
         "na", "na"},
        {"a combining mark goes with its character", "", {{'e', 0}, {KEY_CHAR, 0x301}, {'x', 0}, {KEY_LEFT, 0},
                                                          {KEY_BACKSPACE, 0}}, "x", "x"},
        {"del and moves step over whole characters", "\xE6\x97\xA5\xE6\x9C\xAC.txt",
         {{KEY_HOME, 0}, {KEY_RIGHT, 0}, {KEY_DEL, 0}}, "\xE6\x97\xA5.txt", "\xFE.txt"},
        {"a stray byte stays one character", "a\xFF" "b", {{KEY_LEFT, 0}, {KEY_BACKSPACE, 0}}, "ab", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        console_headless_reset();
        for (const Typed& t : c.keys) con_queue_char(t.code, t.ch);
        std::string shown;
        // Enter is held back until the queue has run dry: at that wait the scripted keys have been
        // handled, so the cells are copied first and only then is the edit told to end.
        con_set_headless_wait_hook([&] {
            if (!con_input_pending()) {
                shown = cells(10, 5, static_cast<int>(c.cells.size()));
                con_queue_key(KEY_ENTER);
            }
        });
        std::string text = c.start;
        EXPECT_EQ(field_edit_utf8(10, 5, 30, 100, text, 0x70), FIELD_STORE);
        // The hook holds references to shown and c, which end with this pass of the loop, so it
        // must be gone before then.
        con_set_headless_wait_hook(nullptr);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(shown, c.cells);
    }
    // The ASCII field takes none of it; the limit of the UTF-8 one counts
    // bytes.
    console_headless_reset();
    con_queue_char(0x82, 0xE9);
    con_queue_key(KEY_ENTER);
    std::string ascii = "a";
    EXPECT_EQ(field_edit(10, 5, 30, 20, ascii, 0x70), FIELD_STORE);
    EXPECT_EQ(ascii, "a");
    console_headless_reset();
    // Each of these characters takes two bytes: two make 4, and a third would make 6, over the
    // limit of 5, so it is refused whole instead of being cut after its first byte.
    for (int i = 0; i < 3; ++i) con_queue_char(0x82, 0xE9);
    con_queue_key(KEY_ENTER);
    std::string limited;
    EXPECT_EQ(field_edit_utf8(10, 5, 30, 5, limited, 0x70), FIELD_STORE);
    EXPECT_EQ(limited, "\xC3\xA9\xC3\xA9");
}

TEST(FieldEdit, DrawsInItsAttributeAndScrollsSidewaysToTheCursor) {
    console_headless_reset();
    std::string text = "0123456789abcdefghij";   // wider than the field
    std::string shown_end, shown_home;
    int waits = 0;
    // Each wait is a point where the field can be looked at: the first sees the cursor at the end
    // and sends Home, the second sees the start and sends Enter.
    con_set_headless_wait_hook([&] {
        if (waits == 0) {
            shown_end = cells(4, 10, 8);
            con_queue_key(KEY_HOME);
        } else if (waits == 1) {
            shown_home = cells(4, 10, 8);
            con_queue_key(KEY_ENTER);
        }
        ++waits;
    });
    EXPECT_EQ(field_edit(4, 10, 8, 40, text, 0x70), FIELD_STORE);
    con_set_headless_wait_hook(nullptr);
    // At the end the cursor sits on the cell after the text.
    EXPECT_EQ(shown_end, "defghij ");
    // Home scrolls the view back, so the 8 cells show the first 8 of the 20 characters.
    EXPECT_EQ(shown_home, "01234567");
    // Byte 1 of a cell is its attribute. The field covers columns 10 to 17, so its first and last
    // cells are checked, then the one just past it.
    EXPECT_EQ(con_cell(4, 10)[1], 0x70);
    EXPECT_EQ(con_cell(4, 17)[1], 0x70);
    EXPECT_NE(con_cell(4, 18)[1], 0x70);   // nothing beyond the field
    EXPECT_EQ(con_screen.cursor_row, 4);
    EXPECT_EQ(con_screen.cursor_col, 10);
}

TEST(FieldEdit, HangupSignalEndsTheEdit) {
    console_headless_reset();
    con_queue_key('a');
    // Raised with 'a' still queued: the edit must report the hangup and leave the text without
    // that key.
    con_hangup_signal = 1;
    std::string text = "x";
    EXPECT_EQ(field_edit(4, 10, 8, 40, text, 0x70), FIELD_HANGUP);
    // The flag is global, so it is lowered again for tests that run later in the same process.
    con_hangup_signal = 0;
    EXPECT_EQ(text, "x");
}

}  // namespace
