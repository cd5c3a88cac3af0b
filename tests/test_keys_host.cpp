// Keys and mouse clicks to the host: the bytes of every key code, cursor-key
// mode, keys that send nothing, mouse reports and a double click as the
// console reports it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/events.h"
#include "console/terminal.h"
#include "emu_fixture.h"

namespace {

// Kept as its own literal so it can be joined to what follows. A hex escape takes in every hex
// digit after it, so ESC "b", ESC "f" and ESC "1" in the tables below need the break between the
// two literals to stay ESC and a character.
#define ESC "\x1b"

// One key code with the bytes expected when cursor-key mode is off; the bytes for the mode being
// on are derived by in_cursor_key_mode rather than stored.
struct KeyCase {
    uint16_t code;
    // A std::string, not a C string, because code 0x0000 expects a single NUL byte, which a C
    // string could not tell from sending nothing.
    std::string normal;   // bytes sent; cursor-key mode turns [ into O for the cursor keys
    // Set for the codes sending ESC [ A to ESC [ D, including 0x3200, 0x3400, 0x3600 and 0x3800,
    // which send the same bytes as the arrows. Home (0x4700) and End (0x4F00) are not marked and
    // keep their bracket in both modes.
    bool cursor_key;
};

// A code with a nonzero low byte stands for that byte and is sent as it is, so 0x00E9 sends 0xE9.
// A code with a zero low byte is looked up by its high byte, except 0x0000, which sends a NUL.
// Different codes may share their bytes: 0x0F00 and 0x5500 both send ESC [ Z.
const KeyCase key_cases[] = {
    {0x0D, "\r", false}, {0x08, "\b", false}, {0x1B, ESC, false}, {0x09, "\t", false},
    {0x41, "A", false}, {0xE9, "\xe9", false}, {0x01, "\x01", false},
    {0x0000, std::string(1, '\0'), false},
    {0x0F00, ESC "[Z", false},
    {0x3B00, ESC "[M", false}, {0x3C00, ESC "[N", false}, {0x3D00, ESC "[O", false}, {0x3E00, ESC "[P", false},
    {0x3F00, ESC "[Q", false}, {0x4000, ESC "[R", false}, {0x4100, ESC "[S", false}, {0x4200, ESC "[T", false},
    {0x4300, ESC "[U", false}, {0x4400, ESC "[V", false}, {0x8500, ESC "[W", false}, {0x8600, ESC "[X", false},
    {0x5400, ESC "[Y", false}, {0x5500, ESC "[Z", false}, {0x5600, ESC "[a", false}, {0x5700, ESC "[b", false},
    {0x5800, ESC "[c", false}, {0x5900, ESC "[d", false}, {0x5A00, ESC "[e", false}, {0x5B00, ESC "[f", false},
    {0x5C00, ESC "[g", false}, {0x5D00, ESC "[h", false}, {0x8700, ESC "[i", false}, {0x8800, ESC "[j", false},
    {0x5E00, ESC "[k", false}, {0x5F00, ESC "[l", false}, {0x6000, ESC "[m", false}, {0x6100, ESC "[n", false},
    {0x6200, ESC "[o", false}, {0x6300, ESC "[p", false}, {0x6400, ESC "[q", false}, {0x6500, ESC "[r", false},
    {0x6600, ESC "[s", false}, {0x6700, ESC "[t", false}, {0x8900, ESC "[u", false}, {0x8A00, ESC "[v", false},
    {0x4700, ESC "[H", false}, {0x4800, ESC "[A", true}, {0x4900, ESC "[I", false},
    {0x4B00, ESC "[D", true}, {0x4D00, ESC "[C", true}, {0x4F00, ESC "[F", false},
    {0x5000, ESC "[B", true}, {0x5100, ESC "[G", false}, {0x5200, ESC "[L", false},
    {0x5300, "\x7f", false}, {0x7F00, "\x7f", false},
    {0x3000, ESC "[L", false}, {0x3100, ESC "[F", false}, {0x3200, ESC "[B", true}, {0x3300, ESC "[G", false},
    {0x3400, ESC "[D", true}, {0x3500, "", false}, {0x3600, ESC "[C", true}, {0x3700, ESC "[H", false},
    {0x3800, ESC "[A", true}, {0x3900, ESC "[I", false},
    {0x8F00, ESC "[z", false},
    // Codes outside the table send nothing.
    {0x1E00, "", false}, {0x4C00, "", false}, {0x6800, "", false}, {0x7100, "", false},
    {0x8B00, "", false}, {0xFF00, "", false}, {0x0100, "", false},
};

// Swaps the second byte, so ESC [ A becomes ESC O A. An entry marked cursor_key must therefore
// hold at least two bytes with the bracket at index 1.
std::string in_cursor_key_mode(const KeyCase& k) {
    std::string s = k.normal;
    if (k.cursor_key) s[1] = 'O';
    return s;
}

TEST_F(EmuTest, KeysSendTheirBytesInOneWrite) {
    for (int mode = 0; mode <= 1; mode++) {
        for (const auto& k : key_cases) {
            script.output.clear();
            script.writes = 0;
            // The mode is set directly in the emulator here; CursorKeyModeFollowsTheHost covers
            // the route through the host's own sequence.
            emu.cursor_keys_app = static_cast<int16_t>(mode);
            key_to_host(k.code);
            EXPECT_EQ(script.output, mode ? in_cursor_key_mode(k) : k.normal)
                << std::hex << "code " << k.code << " cursor-key mode " << mode;
            // The count holds for codes without bytes as well: 0x3500 leaves the output empty but
            // still makes one write.
            EXPECT_EQ(script.writes, 1) << std::hex << "code " << k.code << ": one write, empty ones too";
        }
    }
}

// Enter sends what the line's newline option names, in both profiles; the
// keys beside it (Ctrl+Enter, Alt+Enter) keep their own bytes.
TEST_F(EmuTest, EnterFollowsTheNewlineOption) {
    struct Case {
        uint32_t newline;
        const char* enter;
    } cases[] = {{NEWLINE_CR, "\r"}, {NEWLINE_CRLF, "\r\n"}, {NEWLINE_LF, "\n"}};
    // Checks the write count on each call, so the CR and LF of NEWLINE_CRLF have to leave together
    // in one write.
    auto sent = [&](uint16_t code) {
        script.output.clear();
        script.writes = 0;
        key_to_host(code);
        EXPECT_EQ(script.writes, 1) << std::hex << code;
        return script.output;
    };
    for (EmuProfile profile : {EmuProfile::classic, EmuProfile::xterm}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(static_cast<int>(profile)) + " newline " + std::to_string(c.newline));
            use_profile(profile);
            script.newline = c.newline;
            EXPECT_EQ(sent(KEY_ENTER), c.enter);
            // Ctrl+Enter must stay LF under NEWLINE_CR and NEWLINE_CRLF too, which shows the
            // option is applied to Enter alone and not to every line-end key.
            EXPECT_EQ(sent(KEY_CTRL_ENTER), "\n");
            EXPECT_EQ(sent('a'), "a");
            if (profile == EmuProfile::xterm) {
                // Alt+Enter is ESC and CR even when plain Enter sends LF or CR LF.
                EXPECT_EQ(sent(0x1C00), ESC "\r");
            }
        }
    }
}

TEST_F(EmuTest, CursorKeyModeFollowsTheHost) {
    auto sent = [&](uint16_t code) {
        script.output.clear();
        key_to_host(code);
        return script.output;
    };
    EXPECT_EQ(sent(KEY_UP), ESC "[A");
    feed(ESC "[?1h");
    EXPECT_EQ(sent(KEY_UP), ESC "OA");
    // Home ignores the mode here, while the xterm table further down expects it to change to ESC O
    // H.
    EXPECT_EQ(sent(KEY_HOME), ESC "[H");
    feed(ESC "[?1l");
    EXPECT_EQ(sent(KEY_UP), ESC "[A");
}

TEST_F(EmuTest, KeyResultIsTheDriversAnswer) {
    // The successful write has to come first, since the next step takes the script away from the
    // line.
    EXPECT_EQ(key_to_host('a'), 1);
    host_io_use_script(nullptr);   // no shown line: the write fails
    EXPECT_EQ(key_to_host('a'), 0);
}

// A report is five bytes: ESC, [, a kind (= press, : release, + double), then column and row, each
// plus 32. Row 10, column 40 gives 72 and 42, which are H and *. Cells count from 0, so the top
// left corner is two spaces.
TEST_F(EmuTest, MouseReports) {
    struct Case {
        uint16_t code;
        int row, col;
        std::string want;
    } cases[] = {
        {MOUSE_LEFT_PRESS, 0, 0, ESC "[=  "},
        {MOUSE_LEFT_RELEASE, 0, 0, ESC "[:  "},
        {MOUSE_LEFT_DOUBLE, 0, 0, ESC "[+  "},
        {MOUSE_LEFT_PRESS, 23, 79, ESC "[=\x6f\x37"},
        {MOUSE_LEFT_PRESS, 10, 40, ESC "[=H*"},
        {MOUSE_LEFT_HELD, 5, 5, ""},
        {MOUSE_RIGHT_PRESS, 5, 5, ""},
        {MOUSE_RIGHT_RELEASE, 5, 5, ""},
        {MOUSE_RIGHT_HELD, 5, 5, ""},
        {MOUSE_RIGHT_DOUBLE, 5, 5, ""},
    };
    for (const auto& c : cases) {
        script.output.clear();
        script.writes = 0;
        send_mouse_report(c.code, c.row, c.col);
        EXPECT_EQ(script.output, c.want) << "code " << c.code;
        // An event without a report makes no write at all, unlike a key without bytes, which still
        // counts as one.
        EXPECT_EQ(script.writes, c.want.empty() ? 0 : 1) << "code " << c.code;
    }
}

// A double click as the console reports it, each left-button event sent on
// as the line loop does: press, release, double, release.
TEST_F(EmuTest, DoubleClickSendsFourReports) {
    con_set_ticks(5000);
    // The fields are buttons, row and column: 1 is the left button down, 0 is no button. The
    // console has to work out press, release and double from these states alone.
    con_queue_mouse(MouseState{1, 4, 9});
    con_queue_mouse(MouseState{0, 4, 9});
    con_queue_mouse(MouseState{1, 4, 9});
    con_queue_mouse(MouseState{0, 4, 9});
    std::string types;
    // Two more polls than queued states, so a poll that returns something other than a mouse event
    // does not cost a report.
    for (int i = 0; i < 6; i++) {
        InputEvent ev;
        con_poll_event(ev);
        if (ev.type != EV_MOUSE) continue;
        if (ev.code == MOUSE_LEFT_PRESS || ev.code == MOUSE_LEFT_RELEASE || ev.code == MOUSE_LEFT_DOUBLE) {
            // The cell comes from the console's last mouse position, not from the event.
            send_mouse_report(ev.code, con_input.last_mouse_row, con_input.last_mouse_col);
        }
    }
    // Four reports of five bytes. This must be an ASSERT, because the loop below indexes the
    // output at fixed offsets.
    ASSERT_EQ(script.output.size(), 20u) << script.output;
    for (size_t i = 0; i < 20; i += 5) {
        EXPECT_EQ(script.output.substr(i, 2), ESC "[");
        types.push_back(script.output[i + 2]);
        // Column 9 plus 32 is ), row 4 plus 32 is $.
        EXPECT_EQ(script.output.substr(i + 3, 2), ")$");
    }
    EXPECT_EQ(types, "=:+:");
}

// The xterm profile: every key with its modifiers as xterm sends it.
TEST_F(EmuTest, XtermKeysSendXtermsBytes) {
    // In the modified sequences the number after the semicolon is 1 plus Shift 1, Alt 2 and Ctrl
    // 4: ESC [1;5A is Ctrl+Up, ESC [1;3A Alt+Up and ESC [1;2P Shift+F1.
    struct Case {
        uint16_t code;
        const char* normal;
        // Only the plain arrows, Home and End have a second form; the modified arrows keep their
        // bytes in both modes.
        const char* app;   // with DECCKM set; null: the same
    } cases[] = {
        {0x08, "\x7f", nullptr}, {0x0D, "\r", nullptr}, {0x0A, "\n", nullptr}, {0x1B, ESC, nullptr},
        {0x41, "A", nullptr}, {0x0300, std::string(1, '\0').c_str(), nullptr}, {0x0F00, ESC "[Z", nullptr},
        {0x4800, ESC "[A", ESC "OA"}, {0x5000, ESC "[B", ESC "OB"}, {0x4D00, ESC "[C", ESC "OC"},
        {0x4B00, ESC "[D", ESC "OD"}, {0x4700, ESC "[H", ESC "OH"}, {0x4F00, ESC "[F", ESC "OF"},
        {0x8D00, ESC "[1;5A", nullptr}, {0x7400, ESC "[1;5C", nullptr}, {0x7300, ESC "[1;5D", nullptr},
        {0x7700, ESC "[1;5H", nullptr}, {0x9800, ESC "[1;3A", nullptr}, {0x9B00, ESC "[1;3D", nullptr},
        {0x5200, ESC "[2~", nullptr}, {0x5300, ESC "[3~", nullptr}, {0x4900, ESC "[5~", nullptr},
        {0x5100, ESC "[6~", nullptr}, {0x9300, ESC "[3;5~", nullptr}, {0x8400, ESC "[5;5~", nullptr},
        {0xA300, ESC "[3;3~", nullptr}, {0xA100, ESC "[6;3~", nullptr},
        {0x3B00, ESC "OP", nullptr}, {0x3E00, ESC "OS", nullptr}, {0x3F00, ESC "[15~", nullptr},
        {0x4000, ESC "[17~", nullptr}, {0x4400, ESC "[21~", nullptr}, {0x8500, ESC "[23~", nullptr},
        {0x8600, ESC "[24~", nullptr}, {0x5400, ESC "[1;2P", nullptr}, {0x5D00, ESC "[21;2~", nullptr},
        {0x8800, ESC "[24;2~", nullptr}, {0x5E00, ESC "[1;5P", nullptr}, {0x8A00, ESC "[24;5~", nullptr},
        {0x6800, ESC "[1;3P", nullptr}, {0x8C00, ESC "[24;3~", nullptr},
        // Alt with a character key: ESC and the character (readline's M-f, M-b, M-d, M-.).
        {0x2100, ESC "f", nullptr}, {0x3000, ESC "b", nullptr}, {0x2000, ESC "d", nullptr},
        {0x3400, ESC ".", nullptr}, {0x7800, ESC "1", nullptr}, {0x8100, ESC "0", nullptr},
        {0x0E00, ESC "\x7f", nullptr}, {0x1C00, ESC "\r", nullptr},
        {0x4C00, "", nullptr}, {0xFF00, "", nullptr},
    };
    use_profile(EmuProfile::xterm);
    for (int mode = 0; mode <= 1; ++mode) {
        emu.cursor_keys_app = static_cast<int16_t>(mode);
        for (const auto& c : cases) {
            script.output.clear();
            script.writes = 0;
            key_to_host(c.code);
            // A C string ends at its first NUL, so the one byte expected for 0x0300 is built by
            // length instead of being read from the table.
            const std::string want = c.code == 0x0300 ? std::string(1, '\0') : std::string(mode && c.app ? c.app : c.normal);
            EXPECT_EQ(script.output, want) << std::hex << "code " << c.code << " DECCKM " << mode;
            EXPECT_EQ(script.writes, 1);
        }
    }
}

// xterm mouse reports: only while the host tracks the mouse, in the
// encoding it asked for, every button with the modifiers held, motion as
// its tracking mode says; the wheel as buttons 64 and 65. Each state goes
// through the console's poll, as the terminal's decoder queues it.
TEST_F(EmuTest, XtermMouseReportsFollowTheHostsModes) {
    auto at = [](uint8_t buttons, int16_t col, uint8_t mods = 0, bool motion = false, int8_t wheel = 0) {
        MouseState m;
        m.buttons = buttons;
        m.row = 3;
        m.col = col;
        m.mods = mods;
        m.motion = motion;
        m.wheel = wheel;
        return m;
    };
    const MouseState press = at(1, 5), release = at(0, 5), drag = at(1, 6, 0, true), wheel_up = at(0, 5, 0, false, 1);
    struct Case {
        const char* modes;
        std::vector<MouseState> states;
        std::string want;
    } cases[] = {
        {"", {press, release, wheel_up}, ""},
        {ESC "[?1000h", {press, drag, at(0, 6)}, ESC "[M" " &$" ESC "[M" "#'$"},
        {ESC "[?9h", {press, release, wheel_up}, ESC "[M &$"},
        {ESC "[?1002h" ESC "[?1006h", {press, drag, at(0, 6), at(0, 6, KMOD_CTRL, false, -1)},
         ESC "[<0;6;4M" ESC "[<32;7;4M" ESC "[<0;7;4m" ESC "[<81;7;4M"},
        {ESC "[?1000h" ESC "[?1015h", {press, release, wheel_up}, ESC "[32;6;4M" ESC "[35;6;4M" ESC "[96;6;4M"},
        {ESC "[?1000h" ESC "[?1000l", {press}, ""},
        // The middle and right buttons, and the modifiers held.
        {ESC "[?1000h" ESC "[?1006h", {at(4, 5), at(0, 5), at(2, 5), at(0, 5)},
         ESC "[<1;6;4M" ESC "[<1;6;4m" ESC "[<2;6;4M" ESC "[<2;6;4m"},
        {ESC "[?1000h" ESC "[?1006h", {at(1, 5, KMOD_SHIFT | KMOD_CTRL), at(0, 5, KMOD_ALT)},
         ESC "[<20;6;4M" ESC "[<8;6;4m"},
        // Motion with no button: only under any-event tracking.
        {ESC "[?1002h" ESC "[?1006h", {at(0, 6, 0, true), at(4, 6), at(4, 7, 0, true)}, ESC "[<1;7;4M" ESC "[<33;8;4M"},
        {ESC "[?1003h" ESC "[?1006h", {at(0, 6, 0, true), at(0, 7, KMOD_SHIFT, true)}, ESC "[<35;7;4M" ESC "[<39;8;4M"},
    };
    con_mouse_report_other(true);
    for (const auto& c : cases) {
        SetUp();
        xterm_mouse_forget();
        use_profile(EmuProfile::xterm);
        feed(c.modes);
        script.output.clear();
        for (const MouseState& m : c.states) con_queue_mouse(m);
        for (size_t i = 0; i < c.states.size(); ++i) {
            InputEvent ev;
            con_poll_event(ev);
            ASSERT_EQ(ev.type, EV_MOUSE) << c.modes << " state " << i;
            xterm_mouse_event(emu, ev, con_input.last_mouse_row, con_input.last_mouse_col);
        }
        EXPECT_EQ(script.output, c.want) << c.modes;
    }
    con_mouse_report_other(false);
}

}  // namespace
