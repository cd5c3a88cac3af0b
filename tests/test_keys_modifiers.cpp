// Keys with every modifier, from the terminal's bytes to the host's: the
// input decoder reads what an xterm sends for a key, and the shown line's
// profile encodes it. An xterm line gets xterm's own bytes back (with
// modifyOtherKeys at the level its host asked for); a classic line gets the
// bytes of the PC key code, as it always did.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/events.h"
#include "console/term_internal.h"
#include "emu_fixture.h"

namespace {

#define ESC "\x1b"

struct KeyCase {
    const char* name;
    std::string typed;        // what the outer terminal sends
    const char* xterm;        // on an xterm line (null: the typed bytes)
    const char* classic;      // on a classic line
    const char* level1;       // under modifyOtherKeys 1 (null: as xterm)
    const char* level2;       // under modifyOtherKeys 2 (null: as level 1)
};

const KeyCase key_cases[] = {
    {"Up", ESC "[A", nullptr, ESC "[A", nullptr, nullptr},
    {"Shift+Up", ESC "[1;2A", nullptr, ESC "[A", nullptr, nullptr},
    {"Alt+Up", ESC "[1;3A", nullptr, "", nullptr, nullptr},
    {"Alt+Shift+Up", ESC "[1;4A", nullptr, "", nullptr, nullptr},
    {"Ctrl+Up", ESC "[1;5A", nullptr, "", nullptr, nullptr},
    {"Ctrl+Shift+Up", ESC "[1;6A", nullptr, "", nullptr, nullptr},
    {"Ctrl+Alt+Shift+Left", ESC "[1;8D", nullptr, "", nullptr, nullptr},
    {"Shift+Right", ESC "[1;2C", nullptr, ESC "[C", nullptr, nullptr},
    {"Shift+Home", ESC "[1;2H", nullptr, ESC "[H", nullptr, nullptr},
    {"Shift+End", ESC "[1;2F", nullptr, ESC "[F", nullptr, nullptr},
    {"Ctrl+Shift+End", ESC "[1;6F", nullptr, "", nullptr, nullptr},
    {"Shift+PgUp", ESC "[5;2~", nullptr, ESC "[I", nullptr, nullptr},
    {"Shift+PgDn", ESC "[6;2~", nullptr, ESC "[G", nullptr, nullptr},
    {"Shift+Ins", ESC "[2;2~", nullptr, ESC "[L", nullptr, nullptr},
    {"Shift+Del", ESC "[3;2~", nullptr, "\x7f", nullptr, nullptr},
    {"Ctrl+Del", ESC "[3;5~", nullptr, "", nullptr, nullptr},
    {"Ins", ESC "[2~", nullptr, ESC "[L", nullptr, nullptr},
    {"Keypad 5", ESC "[E", nullptr, "", nullptr, nullptr},
    {"F1", ESC "OP", nullptr, ESC "[M", nullptr, nullptr},
    {"Shift+F1", ESC "[1;2P", nullptr, ESC "[Y", nullptr, nullptr},
    {"Ctrl+Shift+F3", ESC "[1;6R", nullptr, ESC "[m", nullptr, nullptr},
    {"F5", ESC "[15~", nullptr, ESC "[Q", nullptr, nullptr},
    {"Ctrl+Shift+F5", ESC "[15;6~", nullptr, ESC "[o", nullptr, nullptr},
    {"Alt+Shift+F9", ESC "[20;4~", nullptr, "", nullptr, nullptr},
    {"F12", ESC "[24~", nullptr, ESC "[X", nullptr, nullptr},
    {"Ctrl+F12", ESC "[24;5~", nullptr, ESC "[v", nullptr, nullptr},
    {"a", "a", nullptr, "a", nullptr, nullptr},
    {"Shift+a", "A", nullptr, "A", nullptr, nullptr},
    {"Alt+a", ESC "a", nullptr, "", nullptr, nullptr},
    {"Alt+a as modifyOtherKeys", ESC "[27;3;97~", ESC "a", "", nullptr, ESC "[27;3;97~"},
    {"Alt+Shift+a", ESC "A", nullptr, "", nullptr, nullptr},
    {"Alt+x (M-x)", ESC "x", nullptr, "", nullptr, nullptr},
    {"Esc, then : (vim)", ESC ":", nullptr, ESC ":", nullptr, nullptr},
    {"Alt+. (the keypad 4 on a classic line)", ESC ".", nullptr, ESC "[D", nullptr, nullptr},
    {"Ctrl+a", "\x01", nullptr, "\x01", nullptr, ESC "[27;5;97~"},
    {"Ctrl+]", "\x1d", nullptr, "\x1d", nullptr, ESC "[27;5;93~"},
    {"Ctrl+Alt+a", ESC "\x01", nullptr, ESC "\x01", nullptr, ESC ESC "[27;5;97~"},
    {"Ctrl+Alt+a as CSI u", ESC "[97;7u", ESC "\x01", "", ESC "[27;7;97~", nullptr},
    {"Tab", "\t", nullptr, "\t", nullptr, nullptr},
    {"Shift+Tab", ESC "[Z", nullptr, ESC "[Z", ESC "[27;2;9~", nullptr},
    {"Enter", "\r", nullptr, "\r", nullptr, nullptr},
    {"Alt+Enter", ESC "\r", nullptr, "", nullptr, nullptr},
    {"Backspace", "\x7f", nullptr, "\b", nullptr, nullptr},
    {"Ctrl+h, or Ctrl+Backspace", "\b", nullptr, "\b", nullptr, ESC "[27;5;104~"},
    {"Alt+Backspace", ESC "\x7f", nullptr, "", nullptr, nullptr},
    {"Alt+Backspace as CSI u", ESC "[127;3u", ESC "\x7f", "", nullptr, ESC "[27;3;127~"},
    {"Esc", ESC, nullptr, ESC, nullptr, nullptr},
    {"e acute", "\xc3\xa9", nullptr, "\x82", nullptr, nullptr},
    {"Alt+e acute", ESC "\xc3\xa9", nullptr, ESC "\x82", nullptr, nullptr},
    // The CSI u and modifyOtherKeys forms an outer terminal may send.
    {"Ctrl+Shift+a as CSI u", ESC "[97;6u", "\x01", "\x01", ESC "[27;6;65~", nullptr},
    {"Ctrl+1 as modifyOtherKeys", ESC "[27;5;49~", "1", "", ESC "[27;5;49~", nullptr},
    {"Shift+Enter as CSI u", ESC "[13;2u", "\r", "\r", ESC "[27;2;13~", nullptr},
    {"Ctrl+Enter as CSI u", ESC "[13;5u", "\r", "\n", ESC "[27;5;13~", nullptr},
    // Alt+B is the keypad's 0 on a classic line, as its PC code says.
    {"Alt+Shift+b as modifyOtherKeys", ESC "[27;4;66~", ESC "B", ESC "[L", nullptr, ESC "[27;4;66~"},
};

struct KeysTest : EmuTest {
    KeyDecoder dec;
    // Decodes the bytes, queues what came out as the terminal does, and
    // hands every key to the shown line as the line loop does.
    std::string typed(const std::string& bytes) {
        std::vector<DecodedInput> got;
        con_decode_bytes(dec, bytes.data(), bytes.size(), 1000, got);
        con_decode_expire(dec, 1000 + CON_ESC_TIMEOUT_MS, got);
        for (const DecodedInput& e : got) con_queue_key_info(e.key, e.ch, e.info);
        script.output.clear();
        for (;;) {
            InputEvent ev;
            con_poll_event(ev);
            if (ev.type != EV_KEY) break;
            key_event_to_host(ev);
        }
        return script.output;
    }
    void line(EmuProfile profile) {
        use_profile(profile);
        ASSERT_TRUE(charset_open(emu.charset, profile == EmuProfile::xterm ? "UTF-8" : "CP437"));
    }
};

TEST_F(KeysTest, EveryModifierReachesTheLineAsItsProfileSays) {
    for (const KeyCase& k : key_cases) {
        SCOPED_TRACE(k.name);
        line(EmuProfile::classic);
        EXPECT_EQ(typed(k.typed), k.classic) << "classic";
        line(EmuProfile::xterm);
        const std::string xterm = k.xterm ? k.xterm : k.typed;
        EXPECT_EQ(typed(k.typed), xterm) << "xterm";
        // The host asks for modifyOtherKeys through the dialect.
        feed(ESC "[>4;1m");
        const std::string level1 = k.level1 ? k.level1 : xterm;
        EXPECT_EQ(typed(k.typed), level1) << "modifyOtherKeys 1";
        feed(ESC "[>4;2m");
        EXPECT_EQ(typed(k.typed), k.level2 ? k.level2 : level1) << "modifyOtherKeys 2";
        feed(ESC "[>4m");
        EXPECT_EQ(typed(k.typed), xterm) << "modifyOtherKeys reset";
    }
}

// The keypad in application mode: its own SS3 forms when the host set
// DECKPAM, its characters otherwise; classic lines take the characters.
TEST_F(KeysTest, KeypadFollowsTheHostsKeypadMode) {
    const struct {
        std::string typed;
        const char* app;
        const char* numeric;
    } cases[] = {
        {ESC "Op", ESC "Op", "0"}, {ESC "Oy", ESC "Oy", "9"}, {ESC "Ok", ESC "Ok", "+"},
        {ESC "Om", ESC "Om", "-"}, {ESC "Oj", ESC "Oj", "*"}, {ESC "Oo", ESC "Oo", "/"},
        {ESC "On", ESC "On", "."}, {ESC "OM", ESC "OM", "\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.substr(1));
        line(EmuProfile::xterm);
        EXPECT_EQ(typed(c.typed), c.numeric);
        feed(ESC "=");
        EXPECT_EQ(typed(c.typed), c.app);
        line(EmuProfile::classic);
        EXPECT_EQ(typed(c.typed), c.numeric);
    }
}

// Cursor keys follow DECCKM unmodified; with a modifier they are always CSI.
TEST_F(KeysTest, CursorKeyModeLeavesModifiedKeysAlone) {
    line(EmuProfile::xterm);
    feed(ESC "[?1h");
    EXPECT_EQ(typed(ESC "[A"), ESC "OA");
    EXPECT_EQ(typed(ESC "OH"), ESC "OH");
    EXPECT_EQ(typed(ESC "[1;2A"), ESC "[1;2A");
    EXPECT_EQ(typed(ESC "[1;5H"), ESC "[1;5H");
}

}  // namespace
