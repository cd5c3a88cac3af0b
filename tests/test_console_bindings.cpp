// Key bindings: the key-code strings, loading tables from the strings table,
// and matching.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <string>

#include "console/bindings.h"
#include "console/menu.h"
#include "console/strings.h"

namespace {

using Keys = std::array<uint16_t, 3>;

void set_strings(std::initializer_list<std::pair<int, const char*>> texts) {
    con_strings = StringTable{};
    con_strings.count = 50;
    con_strings.slots.resize(50);
    for (const auto& [n, t] : texts) con_strings.slots[static_cast<size_t>(n)] = t;
}

}  // namespace

TEST(ConsoleBindings, KeyStringsReadLikePercentI) {
    struct Case {
        const char* text;
        int read;
        Keys keys;  // starting from 0x1111 in every code
    } cases[] = {
        {"0x1b", 1, {0x1B, 0x1111, 0x1111}},
        {"033", 1, {0x1B, 0x1111, 0x1111}},
        {"27", 1, {0x1B, 0x1111, 0x1111}},
        {"27 0x4400", 2, {0x1B, 0x4400, 0x1111}},
        {"1 2 3 4", 3, {1, 2, 3}},
        {"27 esc 5", 1, {0x1B, 0x1111, 0x1111}},
        {"esc", 0, {0x1111, 0x1111, 0x1111}},
        {"", 0, {0x1111, 0x1111, 0x1111}},
        {"  0X4400\t\n59", 2, {0x4400, 59, 0x1111}},
        {"+9 -1", 2, {9, 0xFFFF, 0x1111}},
        {"0x", 1, {0, 0x1111, 0x1111}},  // the 0 is read, the x is not a number
        {"08", 2, {0, 8, 0x1111}},       // octal ends at the 8, which starts a decimal 8
        {"7,8", 1, {7, 0x1111, 0x1111}},
    };
    for (const auto& k : cases) {
        uint16_t keys[3] = {0x1111, 0x1111, 0x1111};
        EXPECT_EQ(con_parse_keys(k.text, keys), k.read) << k.text;
        EXPECT_EQ((Keys{keys[0], keys[1], keys[2]}), k.keys) << k.text;
    }
}

TEST(ConsoleBindings, TablesLoadUpToTheirEnd) {
    set_strings({{21, "0x4400"}, {22, "27 0x3B00 9"}, {26, "0x4400 13"}, {27, "1"}, {28, "2"}});
    KeyBinding table[] = {{21}, {22}, {23}, {0}, {28}};
    con_load_bindings(table);
    EXPECT_EQ((Keys{table[0].keys[0], table[0].keys[1], table[0].keys[2]}), (Keys{0x4400, 0, 0}));
    EXPECT_EQ((Keys{table[1].keys[0], table[1].keys[1], table[1].keys[2]}), (Keys{27, 0x3B00, 9}));
    EXPECT_EQ((Keys{table[2].keys[0], table[2].keys[1], table[2].keys[2]}), (Keys{0, 0, 0}))
        << "a slot without text leaves the codes 0";
    EXPECT_EQ(table[4].keys[0], 0) << "nothing past the end marker is loaded";

    // Menu items end at the first label 0, whatever their keys_string.
    MenuItem items[4];
    items[0].label = 5;
    items[0].keys_string = 26;
    items[1].label = 6;
    items[1].keys_string = 27;
    items[2].label = 0;
    items[2].command = 9;
    items[2].keys_string = 28;
    con_load_menu_keys(items);
    EXPECT_EQ((Keys{items[0].keys[0], items[0].keys[1], items[0].keys[2]}), (Keys{0x4400, 13, 0}));
    EXPECT_EQ(items[1].keys[0], 1);
    EXPECT_EQ(items[2].keys[0], 0);

    // Each table is matched by itself: F10 is a hot key and a menu key.
    EXPECT_EQ(con_key_bound(0x4400, table[0]), 1);
    EXPECT_EQ(con_key_bound(0x4400, items[0].keys), 1);
}

TEST(ConsoleBindings, MatchingComparesAllThreeCodes) {
    KeyBinding full{22, {27, 0x3B00, 9}};
    KeyBinding one{21, {0x4400, 0, 0}};
    struct Case {
        uint16_t code;
        const KeyBinding& b;
        int bound;
    } cases[] = {
        {27, full, 1}, {0x3B00, full, 1}, {9, full, 1}, {10, full, 0},
        {0, full, 0},  // all three given: Ctrl+Break does not match
        {0x4400, one, 1}, {0, one, 1},  // an unfilled code matches Ctrl+Break
        {0x0044, one, 0},
    };
    for (const auto& k : cases) EXPECT_EQ(con_key_bound(k.code, k.b), k.bound) << std::hex << k.code;
}

TEST(ConsoleBindings, TheLineLoopsKeysAreTheirOwn) {
    // Strings 21 to 25 and 45 to 47 of the shipped velor.str: no key is
    // bound twice, and none is a line's hot key (Alt+F1 .. Alt+F10).
    ASSERT_EQ(con_load_strings_from(std::string(VELOR_BUILD_DIR) + "/share/velor/velor.str", con_strings), "");
    KeyBinding table[] = {{21}, {22}, {23}, {24}, {25}, {45}, {46}, {47}, {0}};
    con_load_bindings(table);
    std::map<uint16_t, int> bound;
    for (const KeyBinding* b = table; b->keys_string; ++b) {
        EXPECT_NE(b->keys[0], 0) << "string " << b->keys_string << " binds no key";
        for (uint16_t k : b->keys) {
            if (k == 0) continue;
            EXPECT_EQ(bound.count(k), 0u) << std::hex << k << " bound by strings " << std::dec << bound[k] << " and "
                                          << b->keys_string;
            bound[k] = b->keys_string;
            EXPECT_FALSE(k >= 0x6800 && k <= 0x7100 && (k & 0xFF) == 0) << std::hex << k << " is a hot key";
        }
    }
    EXPECT_EQ(table[7].keys[0], 0x8B00) << "the break key is Alt+F11";
}
