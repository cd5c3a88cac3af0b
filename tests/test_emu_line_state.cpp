// A line's saved emulation state: what is saved reads back the same, and the
// reader refuses, without touching the line, every cut record, every
// changed bit, another version or profile, and values out of range.
#include <gtest/gtest.h>

#include <string>

#include "emu/emu.h"
#include "emu/line_state.h"
#include "emu/xterm_internal.h"

namespace {

void put_text(EmuGrid& g, int row, const std::u32string& text) {
    for (size_t i = 0; i < text.size() && static_cast<int>(i) < g.cols; ++i)
        emu_grid_cell(g, row, static_cast<int>(i)).ch = text[i];
}

// A line with something in every kind of field: both screens with text,
// colours, a wide character and marks, modes set, a region, tabs, a title.
EmuLine busy_line(int rows, int cols) {
    // Needs at least 3 rows and 4 columns, since row 2, column 3 and tab stop 3 are written below.
    // With 3 rows the region shrinks to the single row 1 and the cursor stands on it.
    EmuLine l = emu_line_new(EmuProfile::xterm);
    emu_resize(l, rows, cols);
    put_text(l.grid, 0, U"main");
    EmuCell& red = emu_grid_cell(l.grid, 1, 2);
    red.ch = U'Ж';
    red.fg = emu_color_rgb(200, 10, 20);
    red.bg = emu_color_index(236);
    red.attr = EMU_ATTR_BOLD | EMU_ATTR_ITALIC | EMU_UNDERLINE_DOUBLE | EMU_ATTR_STRIKE;
    EmuCell& wide = emu_grid_cell(l.grid, 2, 0);
    wide.ch = U'中';
    wide.flags = EMU_CELL_WIDE;
    EmuCell& right = emu_grid_cell(l.grid, 2, 1);
    right.ch = 0;
    right.flags = EMU_CELL_RIGHT;
    EmuCell& marked = emu_grid_cell(l.grid, 2, 3);
    marked.ch = U'e';
    emu_cell_add_mark(l.grid, marked, 0x301);
    emu_cell_add_mark(l.grid, marked, 0x323);
    emu_grid_set_wrapped(l.grid, 0, true);
    // Both grids must have the same size, or the reader refuses the record for its alternate
    // screen.
    emu_grid_init(l.alt_grid, rows, cols);
    put_text(l.alt_grid, rows - 1, U"alt");
    // Setting the flag moves nothing: the text main stays in grid and alt in alt_grid, so a record
    // that mixes the two up shows.
    l.alternate = true;
    l.mouse_mode = EMU_MOUSE_BUTTON;
    l.mouse_encoding = EMU_MOUSE_SGR;
    l.bracketed_paste = true;
    l.focus_events = true;
    l.keypad_app = true;
    l.cursor_keys_app = 1;
    l.autowrap = false;
    l.origin = true;
    l.cursor_visible = false;
    l.cursor_shape = 5;
    l.g[1] = '0';
    l.gl = 1;
    l.scroll_top = 1;
    l.scroll_bottom = static_cast<int16_t>(rows - 2);
    l.cur_row = rows - 2;
    l.cur_col = cols - 1;
    l.wrap_pending = true;
    l.pen.fg = emu_color_index(3);
    l.pen.attr = EMU_ATTR_REVERSE;
    l.tab_stops.assign(cols, 0);
    l.tab_stops[3] = 1;
    l.last_char = U'x';
    l.saved.row = 1;
    l.saved.col = 2;
    l.saved.pen.bg = emu_color_rgb(1, 2, 3);
    l.alt_saved.row = static_cast<int16_t>(rows - 1);
    l.alt_saved.wrap_pending = true;
    l.title = "vim - file.txt";
    l.modify_other_keys = 2;
    return l;
}

TEST(EmuLineState, WhatIsSavedReadsBackTheSame) {
    for (auto [rows, cols] : {std::pair{24, 80}, std::pair{43, 132}, std::pair{60, 200}}) {
        const EmuLine l = busy_line(rows, cols);
        const std::string saved = emu_line_state_save(l);
        EmuLine back = emu_line_new(EmuProfile::xterm);
        back.lf_cr = true;   // the owner's, not the record's
        std::string why;
        size_t used = 0;
        // Other bytes follow the record: the reader must stop at the end of its own and report
        // that length in used.
        ASSERT_TRUE(emu_line_state_load(back, saved + "trailing", &why, &used)) << why;
        EXPECT_EQ(used, saved.size());
        EXPECT_TRUE(back.lf_cr);
        // Saving again compares whatever the record holds in one step. A field left out of the
        // record would still pass here, which is why the checks by name follow.
        EXPECT_EQ(emu_line_state_save(back), saved);
        EXPECT_EQ(back.grid.rows, rows);
        EXPECT_EQ(back.grid.cols, cols);
        EXPECT_EQ(emu_grid_row_utf8(back.grid, 0), "main");
        EXPECT_EQ(emu_grid_row_utf8(back.grid, 2), "中 \u0065\u0301\u0323");
        EXPECT_TRUE(emu_grid_row_wrapped(back.grid, 0));
        EXPECT_EQ(emu_grid_cell(back.grid, 1, 2), emu_grid_cell(l.grid, 1, 2));
        EXPECT_EQ(emu_grid_row_utf8(back.alt_grid, rows - 1), "alt");
        EXPECT_TRUE(back.alternate);
        EXPECT_EQ(back.mouse_mode, EMU_MOUSE_BUTTON);
        EXPECT_EQ(back.mouse_encoding, EMU_MOUSE_SGR);
        EXPECT_TRUE(back.bracketed_paste);
        EXPECT_EQ(back.cur_row, rows - 2);
        EXPECT_EQ(back.cur_col, cols - 1);
        EXPECT_TRUE(back.wrap_pending);
        EXPECT_EQ(back.scroll_bottom, rows - 2);
        EXPECT_EQ(back.title, "vim - file.txt");
        EXPECT_EQ(back.alt_saved.row, rows - 1);
        EXPECT_EQ(back.saved.pen, l.saved.pen);
        EXPECT_EQ(back.modify_other_keys, 2);
    }
}

// A classic line yields an empty record, and reading an xterm record into one is refused because
// of the profile, although the record itself is in order.
TEST(EmuLineState, ClassicLinesKeepNone) {
    EmuLine c = emu_line_new(EmuProfile::classic);
    EXPECT_EQ(emu_line_state_save(c), "");
    const std::string x = emu_line_state_save(busy_line(4, 10));
    std::string why;
    EXPECT_FALSE(emu_line_state_load(c, x, &why));
    EXPECT_NE(why.find("profile"), std::string::npos) << why;
}

// Every prefix of a record and every single changed bit is refused, and
// the line it was read into is as it was.
TEST(EmuLineState, CutAndChangedRecordsAreRefused) {
    const std::string good = emu_line_state_save(busy_line(4, 10));
    // The target differs from the record in size, 3 by 7 against 4 by 10, so even a partly applied
    // record would change what it saves.
    EmuLine target = busy_line(3, 7);
    const std::string before = emu_line_state_save(target);
    std::string why;
    for (size_t n = 0; n < good.size(); ++n) {
        ASSERT_FALSE(emu_line_state_load(target, std::string_view(good).substr(0, n), &why)) << n;
        EXPECT_FALSE(why.empty());
    }
    for (size_t at = 0; at < good.size(); ++at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string bad = good;
            bad[at] = static_cast<char>(bad[at] ^ (1 << bit));
            ASSERT_FALSE(emu_line_state_load(target, bad, &why)) << at << "." << bit;
        }
    }
    EXPECT_EQ(emu_line_state_save(target), before);
    // The same target then takes the unchanged record, which shows that the refusals came from the
    // damage and not from the line.
    ASSERT_TRUE(emu_line_state_load(target, good, &why)) << why;
}

// A record whose check sum is right but whose content is not: its own
// CRC made over the changed bytes, as a writer with a fault would.
std::string with_crc(std::string body) {
    // The sum is the last four bytes and covers the bytes before it, so the old one is cut off
    // before the new one is made. body must have at least four bytes, or the subtraction wraps
    // round.
    body.resize(body.size() - 4);
    const uint32_t crc = emu_crc32(body.data(), body.size());
    // Lowest byte first: 0x11223344 is appended as 44 33 22 11.
    for (int i = 0; i < 4; ++i) body += static_cast<char>(crc >> (8 * i));
    return body;
}

TEST(EmuLineState, ValuesOutOfRangeAreRefused) {
    // spoil puts a bad value into an otherwise good line, and why is a word the refusal must
    // contain. Several cases sit right at the limit of 4 rows and 10 columns: cursor row 4 is one
    // below the last row, 11 tab stops are one too many, and 0x110000 is one past the last Unicode
    // code point.
    struct Case {
        const char* what;
        void (*spoil)(EmuLine&);
        const char* why;
    } cases[] = {
        {"cursor below", [](EmuLine& l) { l.cur_row = l.grid.rows; }, "cursor"},
        {"cursor left", [](EmuLine& l) { l.cur_col = -1; }, "cursor"},
        {"region", [](EmuLine& l) { l.scroll_bottom = static_cast<int16_t>(l.grid.rows); }, "region"},
        {"region upside down", [](EmuLine& l) { l.scroll_top = 3; l.scroll_bottom = 1; }, "region"},
        {"saved cursor", [](EmuLine& l) { l.alt_saved.row = 99; }, "saved cursor"},
        {"tabs", [](EmuLine& l) { l.tab_stops.push_back(0); }, "tab"},
        {"mouse", [](EmuLine& l) { l.mouse_mode = 9; }, "mouse"},
        {"set", [](EmuLine& l) { l.gl = 7; }, "character set"},
        {"alternate size", [](EmuLine& l) { emu_grid_init(l.alt_grid, 2, 2); }, "alternate"},
        {"character", [](EmuLine& l) { emu_grid_cell(l.grid, 0, 0).ch = 0x110000; }, "character"},
    };
    for (const Case& c : cases) {
        EmuLine l = busy_line(4, 10);
        c.spoil(l);
        EmuLine target = emu_line_new(EmuProfile::xterm);
        std::string why;
        // The record has a matching sum, so the refusal has to come from the check of the value
        // itself; the word in the message shows that it was the intended check.
        EXPECT_FALSE(emu_line_state_load(target, with_crc(emu_line_state_save(l)), &why)) << c.what;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(target.grid.rows, EMU_XTERM_ROWS) << c.what;
    }
    // Another version: refused by its number, whatever follows.
    std::string other = emu_line_state_save(busy_line(4, 10));
    // The version number is at byte 8. The sum is made anew afterwards, so that the version is the
    // one thing wrong with the record.
    other[8] = static_cast<char>(EMU_STATE_VERSION + 1);
    std::string why;
    EmuLine target = emu_line_new(EmuProfile::xterm);
    EXPECT_FALSE(emu_line_state_load(target, with_crc(other), &why));
    EXPECT_NE(why.find("version (" + std::to_string(EMU_STATE_VERSION + 1) + ")"), std::string::npos) << why;
    // A stray half of a wide character is taken as a blank, not trusted.
    EmuLine l = busy_line(4, 10);
    // Column 9 is the last of 10, so this left half has no cell for its partner; the right half in
    // column 0 has none before it.
    emu_grid_cell(l.grid, 3, 9).flags = EMU_CELL_WIDE;
    emu_grid_cell(l.grid, 3, 9).ch = U'中';
    emu_grid_cell(l.grid, 3, 0).flags = EMU_CELL_RIGHT;
    ASSERT_TRUE(emu_line_state_load(target, emu_line_state_save(l), &why)) << why;
    EXPECT_EQ(emu_grid_cell(target.grid, 3, 9).flags, 0);
    EXPECT_EQ(emu_grid_cell(target.grid, 3, 0).flags, 0);
}

TEST(EmuLineState, HugeCountsAreRefusedBeforeAnythingIsMade) {
    std::string rec = emu_line_state_save(busy_line(4, 10));
    // The main grid's size follows the fixed fields: find it by its value.
    const std::string size("\x04\x00\x00\x00\x0a\x00\x00\x00", 8);
    const size_t at = rec.find(size);
    ASSERT_NE(at, std::string::npos);
    // The cells that follow are still those of a 4 by 10 grid, so the record claims far more than
    // it holds: 4096 by 1024 alone would be 4194304 cells.
    for (auto [rows, cols] : {std::pair{4096, 1024}, std::pair{5000, 10}, std::pair{4000, 4000}}) {
        std::string bad = rec;
        for (int i = 0; i < 4; ++i) {
            bad[at + i] = static_cast<char>(rows >> (8 * i));
            bad[at + 4 + i] = static_cast<char>(cols >> (8 * i));
        }
        EmuLine target = emu_line_new(EmuProfile::xterm);
        std::string why;
        EXPECT_FALSE(emu_line_state_load(target, with_crc(bad), &why)) << rows << "x" << cols;
        EXPECT_FALSE(why.empty());
    }
}

// A record of version 2 (before the modifyOtherKeys level was kept): the
// same bytes without the level, which comes last. It reads whole, the level
// off; a level out of range in a new record is refused.
TEST(EmuLineState, AnOlderRecordReadsWithTheDefault) {
    EmuLine l = busy_line(5, 12);
    const std::string v3 = emu_line_state_save(l);
    // The last five bytes are the level and the four of the sum. Taking out the level leaves the
    // old sum at the end, where with_crc expects four bytes to replace.
    std::string v2 = v3.substr(0, v3.size() - 5) + v3.substr(v3.size() - 4);
    v2[8] = 2;
    v2 = with_crc(v2);
    EmuLine back = emu_line_new(EmuProfile::xterm);
    // Starts at 1 so that a reader which merely skips the absent level would leave 1 here instead
    // of the 0 that is expected.
    back.modify_other_keys = 1;
    std::string why;
    size_t used = 0;
    ASSERT_TRUE(emu_line_state_load(back, v2 + "more", &why, &used)) << why;
    EXPECT_EQ(used, v2.size());
    EXPECT_EQ(back.modify_other_keys, 0);
    EXPECT_EQ(back.title, "vim - file.txt");
    EXPECT_EQ(emu_grid_row_utf8(back.alt_grid, 4), "alt");
    l.modify_other_keys = 0;
    EXPECT_EQ(emu_line_state_save(back), emu_line_state_save(l)) << "everything else as it was";
    // Cut anywhere, the old record is refused as a new one is.
    for (size_t n = 0; n < v2.size(); ++n) ASSERT_FALSE(emu_line_state_load(back, v2.substr(0, n), &why)) << n;

    l.modify_other_keys = 3;
    EXPECT_FALSE(emu_line_state_load(back, emu_line_state_save(l), &why));
    EXPECT_NE(why.find("modified keys"), std::string::npos) << why;
}

void feed(EmuLine& l, const std::string& bytes) {
    emu_feed(l, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Every mode the dialect answers DECRQM for, and the settings that are no
// such mode, set from a fresh line by the host's own sequences: each one
// reads back as the host left it, with every other mode unchanged.
TEST(EmuLineState, EveryModeSurvives) {
    struct Mode {
        int number;
        bool dec;
    };
    std::vector<Mode> known;
    const EmuLine fresh = emu_line_new(EmuProfile::xterm);
    for (bool dec : {false, true})
        for (int m = 0; m < 10000; ++m) {
            // Asks for each number in both kinds. 1 means set and 2 means reset; modes with other
            // answers are left out, since the host could not switch them.
            const int st = emu_xterm_mode_state(fresh, m, dec);
            if (st == 1 || st == 2) known.push_back({m, dec});
        }
    ASSERT_GE(known.size(), 15u);
    // One digit for each known mode in list order, so that modes set, reset, set give 121 and two
    // lines compare as strings.
    auto states = [&](const EmuLine& l) {
        std::string s;
        for (const Mode& m : known) s += static_cast<char>('0' + emu_xterm_mode_state(l, m.number, m.dec));
        return s;
    };
    auto round_trip = [](const EmuLine& l) {
        EmuLine back = emu_line_new(EmuProfile::xterm);
        std::string why;
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this lambda
        // returns a line.
        EXPECT_TRUE(emu_line_state_load(back, emu_line_state_save(l), &why)) << why;
        return back;
    };
    for (const Mode& m : known) {
        SCOPED_TRACE((m.dec ? "?" : "") + std::to_string(m.number));
        EmuLine l = emu_line_new(EmuProfile::xterm);
        emu_resize(l, 30, 100);
        // The mode is flipped away from its state in a new line, because sending what it already
        // has would pass even if the record lost it. DEC mode 7, if set, would get ESC [ ? 7 l.
        const bool was_set = emu_xterm_mode_state(l, m.number, m.dec) == 1;
        feed(l, std::string("\x1b[") + (m.dec ? "?" : "") + std::to_string(m.number) + (was_set ? "l" : "h"));
        const EmuLine back = round_trip(l);
        EXPECT_EQ(states(back), states(l));
    }
    // Parameters count from 1 and the fields from 0: 3;20r gives rows 2 and 19, 4;7H gives row 3
    // and column 6. The string with ESC 7 is split in two because \x1b7 would be read as one
    // hexadecimal escape.
    const struct {
        const char* what;
        const char* bytes;
        bool (*kept)(const EmuLine&);
    } others[] = {
        {"modifyOtherKeys", "\x1b[>4;2m", [](const EmuLine& l) { return l.modify_other_keys == 2; }},
        {"modifyOtherKeys 1", "\x1b[>4;1m", [](const EmuLine& l) { return l.modify_other_keys == 1; }},
        {"cursor shape", "\x1b[5 q", [](const EmuLine& l) { return l.cursor_shape == 5; }},
        {"keypad", "\x1b=", [](const EmuLine& l) { return l.keypad_app; }},
        {"sets", "\x1b)0\x1b*A\x0e", [](const EmuLine& l) { return l.g[1] == '0' && l.g[2] == 'A' && l.gl == 1; }},
        {"region", "\x1b[3;20r", [](const EmuLine& l) { return l.scroll_top == 2 && l.scroll_bottom == 19; }},
        {"pen", "\x1b[1;3;38;2;1;2;3;48;5;200m",
         [](const EmuLine& l) { return l.pen == EmuPen{emu_color_rgb(1, 2, 3), emu_color_index(200), EMU_ATTR_BOLD | EMU_ATTR_ITALIC}; }},
        {"tab stops", "\x1b[3g\x1b[5G\x1bH", [](const EmuLine& l) { return l.tab_stops[4] == 1 && l.tab_stops[8] == 0; }},
        {"title", "\x1b]2;a title\x07", [](const EmuLine& l) { return l.title == "a title"; }},
        {"saved cursor", "\x1b[4;7H\x1b" "7\x1b[H", [](const EmuLine& l) { return l.saved.row == 3 && l.saved.col == 6; }},
        {"last character", "z", [](const EmuLine& l) { return l.last_char == U'z'; }},
        {"pending wrap", "\x1b[1;100Hx", [](const EmuLine& l) { return l.wrap_pending; }},
    };
    for (const auto& o : others) {
        SCOPED_TRACE(o.what);
        EmuLine l = emu_line_new(EmuProfile::xterm);
        emu_resize(l, 30, 100);
        feed(l, o.bytes);
        // Checked before the round trip, as a sequence without effect could not show whether the
        // record keeps the setting.
        ASSERT_TRUE(o.kept(l)) << "the sequence sets it";
        EXPECT_TRUE(o.kept(round_trip(l)));
    }
}

}  // namespace
