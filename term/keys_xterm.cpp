// Keys to the host in the xterm profile: the bytes xterm sends for a key
// as typed (KeyInfo: every modifier, modifyOtherKeys when the host asked),
// and for a bare PC key code (scripted keys), modifiers in xterm's form (1;m for the cursor keys and F1-F4,
// n;m~ for the others), the cursor keys by DECCKM, Backspace as DEL, and
// Alt with a character key as ESC and that character.
#include <cstdio>
#include <string>

#include "velterm.h"

namespace {

enum Mod { PLAIN = 1, SHIFT = 2, ALT = 3, CTRL = 5 };

struct Special {
    uint8_t scan;
    char final_byte;   // 'A'..'H', 'P'..'S': CSI/SS3 form; '~': CSI number ~
    int number;        // for '~'
    int mod;
};

// Cursor and editing keys with their Ctrl and Alt codes, F1-F12 with
// Shift, Ctrl and Alt.
constexpr Special specials[] = {
    {0x48, 'A', 1, PLAIN}, {0x50, 'B', 1, PLAIN}, {0x4D, 'C', 1, PLAIN}, {0x4B, 'D', 1, PLAIN},
    {0x47, 'H', 1, PLAIN}, {0x4F, 'F', 1, PLAIN},
    {0x8D, 'A', 1, CTRL},  {0x91, 'B', 1, CTRL},  {0x74, 'C', 1, CTRL},  {0x73, 'D', 1, CTRL},
    {0x77, 'H', 1, CTRL},  {0x75, 'F', 1, CTRL},
    {0x98, 'A', 1, ALT},   {0xA0, 'B', 1, ALT},   {0x9D, 'C', 1, ALT},   {0x9B, 'D', 1, ALT},
    {0x97, 'H', 1, ALT},   {0x9F, 'F', 1, ALT},
    {0x52, '~', 2, PLAIN}, {0x53, '~', 3, PLAIN}, {0x49, '~', 5, PLAIN}, {0x51, '~', 6, PLAIN},
    {0x92, '~', 2, CTRL},  {0x93, '~', 3, CTRL},  {0x84, '~', 5, CTRL},  {0x76, '~', 6, CTRL},
    {0xA2, '~', 2, ALT},   {0xA3, '~', 3, ALT},   {0x99, '~', 5, ALT},   {0xA1, '~', 6, ALT},
};

// F1..F12: SS3 P..S for the first four, then CSI n ~.
constexpr int fkey_number[12] = {0, 0, 0, 0, 15, 17, 18, 19, 20, 21, 23, 24};

struct FkeyBase {
    uint8_t first_scan;   // F1..F10
    uint8_t f11_scan;     // F11 (F12 is the next)
    int mod;
};
constexpr FkeyBase fkey_rows[] = {
    {0x3B, 0x85, PLAIN}, {0x54, 0x87, SHIFT}, {0x5E, 0x89, CTRL}, {0x68, 0x8B, ALT},
};

// Alt with a character: the PC's scan codes back to the character.
char alt_char(uint8_t scan) {
    static constexpr char letters[] = "qwertyuiop[]";     // 10h..1Bh
    static constexpr char home_row[] = "asdfghjkl;'`";    // 1Eh..29h
    static constexpr char bottom_row[] = "\\zxcvbnm,./";  // 2Bh..35h
    if (scan >= 0x10 && scan <= 0x1B) return letters[scan - 0x10];
    if (scan >= 0x1E && scan <= 0x29) return home_row[scan - 0x1E];
    if (scan >= 0x2B && scan <= 0x35) return bottom_row[scan - 0x2B];
    if (scan >= 0x78 && scan <= 0x80) return static_cast<char>('1' + (scan - 0x78));
    switch (scan) {
    case 0x81: return '0';
    case 0x82: return '-';
    case 0x83: return '=';
    case 0x0E: return 0x7F;   // Alt+Backspace
    case 0x1C: return '\r';
    case 0xA5: return '\t';
    default: return 0;
    }
}

std::string csi_key(char final_byte, int number, int mod, bool app_cursor) {
    char buf[24];
    if (final_byte == '~') {
        if (mod == PLAIN) std::snprintf(buf, sizeof buf, "\x1b[%d~", number);
        else std::snprintf(buf, sizeof buf, "\x1b[%d;%d~", number, mod);
    } else if (mod != PLAIN) {
        std::snprintf(buf, sizeof buf, "\x1b[1;%d%c", mod, final_byte);
    } else {
        const bool ss3 = app_cursor || (final_byte >= 'P' && final_byte <= 'S');
        std::snprintf(buf, sizeof buf, "\x1b%c%c", ss3 ? 'O' : '[', final_byte);
    }
    return buf;
}

}  // namespace

std::string xterm_key_bytes(uint16_t code, const EmuLine& e) {
    const uint8_t high = static_cast<uint8_t>(code >> 8), low = static_cast<uint8_t>(code);
    if (high == 0) {
        if (low == 0x08) return "\x7f";   // Backspace: the erase character of the line
        return std::string(1, static_cast<char>(low));
    }
    if (low != 0) return {};
    if (code == 0x0300) return std::string(1, '\0');   // Ctrl+@
    if (code == 0x0F00) return "\x1b[Z";
    for (const Special& s : specials) {
        if (s.scan == high) return csi_key(s.final_byte, s.number, s.mod, e.cursor_keys_app != 0);
    }
    for (const FkeyBase& r : fkey_rows) {
        int index = -1;
        if (high >= r.first_scan && high < r.first_scan + 10) index = high - r.first_scan;
        else if (high == r.f11_scan || high == r.f11_scan + 1) index = 10 + (high - r.f11_scan);
        if (index < 0) continue;
        if (index < 4) return csi_key(static_cast<char>('P' + index), 1, r.mod, false);
        return csi_key('~', fkey_number[index], r.mod, false);
    }
    if (const char c = alt_char(high)) return std::string("\x1b") + c;
    return {};
}

// --- Keys as typed, with every modifier --------------------------------------

namespace {

bool is_letter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// What Ctrl makes of a character on xterm: its control character, or -1
// when Ctrl leaves it as it is.
int ctrl_of(uint32_t c) {
    if (is_letter(c)) return static_cast<int>(c & 0x1F);
    if (c == '@' || c == ' ' || c == '2' || c == '`') return 0;
    if (c >= '[' && c <= '_') return static_cast<int>(c & 0x1F);
    if (c >= '3' && c <= '7') return 0x1B + static_cast<int>(c - '3');
    if (c == '8' || c == '?') return 0x7F;
    if (c == '/') return 0x1F;
    if (c == '~') return 0x1E;
    return -1;
}

// Whether xterm sends the key as CSI 27 ; m ; c ~ under modifyOtherKeys at
// this level (its rules for the keys that are characters).
bool other_key_modified(int level, uint8_t id, uint32_t c, uint8_t mods) {
    if (level <= 0 || mods == 0) return false;
    switch (id) {
    case KID_TAB:
    case KID_ENTER: return true;
    case KID_BACKSPACE: return level >= 2 && (mods & ~KMOD_CTRL);
    case KID_ESC: return level >= 2;
    default: break;
    }
    if (level >= 2) {
        if (mods & (KMOD_CTRL | KMOD_ALT)) return true;
        return c == ' ';   // Shift alone changes the character itself
    }
    // Level 1: the keys whose usual form says it all stay as they are.
    if (!(mods & KMOD_CTRL)) return false;
    if (mods == KMOD_CTRL && ctrl_of(c) >= 0) return false;
    return true;
}

std::string other_key_form(uint32_t c, uint8_t mods) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "\x1b[27;%d;%u~", mods + 1, static_cast<unsigned>(c));
    return buf;
}

constexpr char keypad_final[] = "pqrstuvwxyMkmjonXl";   // 0..9, Enter + - * / . = ,
constexpr char keypad_char[] = "0123456789\r+-*/.=,";

}  // namespace

std::string xterm_keyinfo_bytes(const KeyInfo& k, const EmuLine& e) {
    const uint8_t m = k.mods;
    const int level = e.modify_other_keys;
    const bool app = e.cursor_keys_app != 0;
    const std::string alt = (m & KMOD_ALT) ? "\x1b" : "";
    switch (k.id) {
    case KID_UP: return csi_key('A', 1, m + 1, app);
    case KID_DOWN: return csi_key('B', 1, m + 1, app);
    case KID_RIGHT: return csi_key('C', 1, m + 1, app);
    case KID_LEFT: return csi_key('D', 1, m + 1, app);
    case KID_HOME: return csi_key('H', 1, m + 1, app);
    case KID_END: return csi_key('F', 1, m + 1, app);
    case KID_BEGIN: return csi_key('E', 1, m + 1, app);
    case KID_INS: return csi_key('~', 2, m + 1, false);
    case KID_DEL: return csi_key('~', 3, m + 1, false);
    case KID_PGUP: return csi_key('~', 5, m + 1, false);
    case KID_PGDN: return csi_key('~', 6, m + 1, false);
    case KID_TAB:
        if (other_key_modified(level, k.id, 9, m)) return other_key_form(9, m);
        if (m & KMOD_SHIFT) return alt + "\x1b[Z";
        return alt + "\t";
    case KID_ENTER:
    case KID_KP_ENTER:
        if (k.id == KID_KP_ENTER && e.keypad_app) return m ? csi_key('M', 1, m + 1, false) : "\x1bOM";
        if (other_key_modified(level, KID_ENTER, 13, m)) return other_key_form(13, m);
        return alt + "\r";
    case KID_ESC:
        if (other_key_modified(level, k.id, 27, m)) return other_key_form(27, m);
        return alt + "\x1b";
    case KID_BACKSPACE:
        if (other_key_modified(level, k.id, 127, m)) return other_key_form(127, m);
        return alt + ((m & KMOD_CTRL) ? "\b" : "\x7f");
    case KID_CHAR: {
        const uint32_t c = k.uc;
        if (other_key_modified(level, k.id, c, m)) return other_key_form(c, m);
        if (m & KMOD_CTRL) {
            if (const int b = ctrl_of(c); b >= 0) return alt + std::string(1, static_cast<char>(b));
        }
        if (c < 0x80) return alt + std::string(1, static_cast<char>(c));
        return {};   // beyond ASCII: the caller encodes it in the line's set
    }
    default: break;
    }
    if (k.id >= KID_F1 && k.id <= KID_F12) {
        const int index = k.id - KID_F1;
        if (index < 4) return csi_key(static_cast<char>('P' + index), 1, m + 1, false);
        return csi_key('~', fkey_number[index], m + 1, false);
    }
    if (k.id >= KID_KP_0 && k.id <= KID_KP_COMMA) {
        const int index = k.id - KID_KP_0;
        if (e.keypad_app) {
            if (m) return csi_key(keypad_final[index], 1, m + 1, false);
            return std::string("\x1bO") + keypad_final[index];
        }
        return alt + keypad_char[index];
    }
    return {};
}
