// Keys and mouse clicks to the host: character keys as their byte, keys
// without a character as ESC [ X (ESC O X for the cursor keys in cursor-key
// mode), left-button events as five-byte reports.
#include <cstdint>
#include <string>

#include "../console/events.h"
#include "../console/screen.h"
#include "velterm.h"

namespace {

struct KeyFinal {
    uint8_t scan;      // high byte of the key code
    char final_byte;   // 0: the key sends the single byte 7Fh
    bool cursor_key;   // follows cursor-key mode
};

// Keys with no character byte; any scan code not listed sends nothing.
constexpr KeyFinal key_finals[] = {
    {0x0F, 'Z', false},                                                    // Shift+Tab
    {0x3B, 'M', false}, {0x3C, 'N', false}, {0x3D, 'O', false}, {0x3E, 'P', false},   // F1..F4
    {0x3F, 'Q', false}, {0x40, 'R', false}, {0x41, 'S', false}, {0x42, 'T', false},
    {0x43, 'U', false}, {0x44, 'V', false},                                // F5..F10
    {0x85, 'W', false}, {0x86, 'X', false},                                // F11, F12
    {0x54, 'Y', false}, {0x55, 'Z', false}, {0x56, 'a', false}, {0x57, 'b', false},
    {0x58, 'c', false}, {0x59, 'd', false}, {0x5A, 'e', false}, {0x5B, 'f', false},
    {0x5C, 'g', false}, {0x5D, 'h', false},                                // Shift+F1..F10
    {0x87, 'i', false}, {0x88, 'j', false},                                // Shift+F11, F12
    {0x5E, 'k', false}, {0x5F, 'l', false}, {0x60, 'm', false}, {0x61, 'n', false},
    {0x62, 'o', false}, {0x63, 'p', false}, {0x64, 'q', false}, {0x65, 'r', false},
    {0x66, 's', false}, {0x67, 't', false},                                // Ctrl+F1..F10
    {0x89, 'u', false}, {0x8A, 'v', false},                                // Ctrl+F11, F12
    {0x47, 'H', false}, {0x48, 'A', true},  {0x49, 'I', false},            // Home, Up, PgUp
    {0x4B, 'D', true},  {0x4D, 'C', true},                                 // Left, Right
    {0x4F, 'F', false}, {0x50, 'B', true},  {0x51, 'G', false},            // End, Down, PgDn
    {0x52, 'L', false}, {0x53, 0, false},   {0x7F, 0, false},              // Ins, Del
    // The digit codes 3000h..3900h: the keypad block in the order of its
    // digits (0 Ins, 1 End, 2 Down, 3 PgDn, 4 Left, 6 Right, 7 Home, 8 Up,
    // 9 PgUp; 5 sends nothing).
    {0x30, 'L', false}, {0x31, 'F', false}, {0x32, 'B', true},  {0x33, 'G', false},
    {0x34, 'D', true},  {0x36, 'C', true},  {0x37, 'H', false}, {0x38, 'A', true},
    {0x39, 'I', false},
    {0x8F, 'z', false},
};

const KeyFinal* key_find(uint8_t scan) {
    for (const auto& k : key_finals) {
        if (k.scan == scan) return &k;
    }
    return nullptr;
}

}  // namespace

int key_to_host(uint16_t code) {
    // Enter follows the line's newline option in both profiles; on a
    // telnet line the driver's encoding applies to it as to every byte.
    if (code == KEY_ENTER) {
        const std::string bytes = host_enter_bytes();
        return host_write(bytes.data(), bytes.size()) == 1 ? 1 : 0;
    }
    const EmuLine& e = shown_emu();
    if (e.profile == EmuProfile::xterm) {
        const std::string bytes = xterm_key_bytes(code, e);
        return host_write(bytes.data(), bytes.size()) == 1 ? 1 : 0;
    }
    uint8_t bytes[3];
    size_t n = 0;
    uint8_t high = static_cast<uint8_t>(code >> 8);
    if (high == 0) {
        bytes[n++] = static_cast<uint8_t>(code);
    } else if ((code & 0xFF) == 0) {
        if (const KeyFinal* k = key_find(high)) {
            if (k->final_byte == 0) {
                bytes[n++] = 0x7F;
            } else {
                bytes[n++] = 0x1B;
                bytes[n++] = (k->cursor_key && e.cursor_keys_app) ? 'O' : '[';
                bytes[n++] = static_cast<uint8_t>(k->final_byte);
            }
        }
    }
    // A key that sends nothing still makes the (empty) write.
    return host_write(bytes, n) == 1 ? 1 : 0;
}

namespace {

// An xterm line's key as typed.
int xterm_event_to_host(KeyInfo k, EmuLine& e) {
    if (k.id == KID_PC_ONLY) return 1;   // the next key says it all
    std::string bytes;
    if (k.esc && (k.mods & KMOD_ALT)) {
        // The terminal's bytes were ESC and the key: so they stay, whatever
        // form the host asked for (it may have been Esc, then the key).
        bytes.push_back(0x1b);
        k.mods &= static_cast<uint8_t>(~KMOD_ALT);
    }
    const bool enter = k.id == KID_ENTER || (k.id == KID_KP_ENTER && !e.keypad_app);
    if (enter && k.mods == 0 && bytes.empty()) {
        bytes = host_enter_bytes();
    } else {
        const std::string key = xterm_keyinfo_bytes(k, e);
        bytes += key;
        if (key.empty() && k.id == KID_CHAR && k.uc >= 0x80) {
            if (k.mods & KMOD_ALT) bytes.push_back(0x1b);
            if (!charset_encode(e.charset, k.uc, bytes)) {
                con_beep();   // the host's set has no such character
                return 0;
            }
        }
    }
    return host_write(bytes.data(), bytes.size()) == 1 ? 1 : 0;
}

}  // namespace

int key_event_to_host(const InputEvent& ev) {
    // Keys typed while a local command ran go first.
    held_keys_release();
    if (EmuLine& e = shown_emu(); e.profile == EmuProfile::xterm && ev.key.id != KID_NONE)
        return xterm_event_to_host(ev.key, e);
    const bool character = ev.code == KEY_CHAR || (ev.code >= 0x80 && ev.code <= 0xFF);
    Charset& cs = shown_emu().charset;
    if (!character || (cs.kind == CharsetKind::cp437 && ev.code != KEY_CHAR)) return key_to_host(ev.code);
    const uint32_t cp = ev.ch ? ev.ch : charset_cell_unicode(static_cast<uint8_t>(ev.code));
    std::string bytes;
    if (!charset_encode(cs, cp, bytes)) {
        con_beep();   // the host's set has no such character
        return 0;
    }
    return host_write(bytes.data(), bytes.size()) == 1 ? 1 : 0;
}

void send_mouse_report(uint16_t mouse_code, int row, int col) {
    uint8_t type;
    switch (mouse_code) {
    case MOUSE_LEFT_PRESS: type = '='; break;
    case MOUSE_LEFT_RELEASE: type = ':'; break;
    case MOUSE_LEFT_DOUBLE: type = '+'; break;
    default: return;   // only left clicks are reported
    }
    const uint8_t report[5] = {0x1B, '[', type, static_cast<uint8_t>(col + 32), static_cast<uint8_t>(row + 32)};
    host_write(report, sizeof report);
}
