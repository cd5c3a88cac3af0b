// The input decoder: terminal byte sequences to PC BIOS key codes and mouse
// states.
#include <algorithm>
#include <string>

#include "term_internal.h"

namespace {

enum Base { F1 = 0, F12 = 11, HOME, UP, PGUP, LEFT, RIGHT, END, DOWN, PGDN, INS, DEL, NBASE };

// Modifier bits as xterm reports them (parameter - 1).
constexpr int MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4;

// Scan codes by modifier: plain, Shift, Ctrl, Alt.
constexpr uint8_t fkey_scan[4][12] = {
    {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x85, 0x86},
    {0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x87, 0x88},
    {0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x89, 0x8A},
    {0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x8B, 0x8C},
};
// Home Up PgUp Left Right End Down PgDn Ins Del; Shift gives the plain code.
constexpr uint8_t cursor_scan[3][10] = {
    {0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53},
    {0x77, 0x8D, 0x84, 0x73, 0x74, 0x75, 0x91, 0x76, 0x92, 0x93},
    {0x97, 0x98, 0x99, 0x9B, 0x9D, 0x9F, 0xA0, 0xA1, 0xA2, 0xA3},
};

constexpr uint8_t alt_letter_scan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                         0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                         0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

uint8_t kid_of(int base) {
    static constexpr uint8_t ids[NBASE - HOME] = {KID_HOME, KID_UP,  KID_PGUP, KID_LEFT, KID_RIGHT,
                                                  KID_END,  KID_DOWN, KID_PGDN, KID_INS,  KID_DEL};
    return base <= F12 ? static_cast<uint8_t>(KID_F1 + (base - F1)) : ids[base - HOME];
}

uint16_t key_of(int base, int mods) {
    if (base <= F12) {
        int row = (mods & MOD_ALT) ? 3 : (mods & MOD_CTRL) ? 2 : (mods & MOD_SHIFT) ? 1 : 0;
        return static_cast<uint16_t>(fkey_scan[row][base - F1] << 8);
    }
    int row = (mods & MOD_ALT) ? 2 : (mods & MOD_CTRL) ? 1 : 0;
    return static_cast<uint16_t>(cursor_scan[row][base - HOME] << 8);
}

// Alt with a character key; 0 when the PC has no code for it.
uint16_t alt_char(uint32_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint16_t>(alt_letter_scan[c - 'a'] << 8);
    if (c >= 'A' && c <= 'Z') return static_cast<uint16_t>(alt_letter_scan[c - 'A'] << 8);
    if (c >= '1' && c <= '9') return static_cast<uint16_t>((0x78 + (c - '1')) << 8);
    switch (c) {
        case '0': return 0x8100;
        case '-': return 0x8200;
        case '=': return 0x8300;
        case '[': return 0x1A00;
        case ']': return 0x1B00;
        case ';': return 0x2700;
        case '\'': return 0x2800;
        case '`': return 0x2900;
        case '\\': return 0x2B00;
        case ',': return 0x3300;
        case '.': return 0x3400;
        case '/': return 0x3500;
        case 0x7F:
        case 0x08: return 0x0E00;
        case 0x0D: return 0x1C00;
        case 0x09: return 0xA500;
        default: return 0;
    }
}

// A single byte as typed (no prefix).
uint16_t plain_byte(uint8_t b) {
    if (b == 0x7F || b == 0x08) return 0x08;
    if (b == 0x00) return 0x0300;   // Ctrl+@
    return b;
}

// The key code of a character beyond ASCII: its code page 437 byte, or
// KEY_CHAR when the code page has none (the character goes with it).
uint16_t char_code(uint32_t c) {
    if (c < 0xA0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    int pc = con_cp437_from_unicode(c);
    return pc > 0 ? static_cast<uint16_t>(pc) : static_cast<uint16_t>(KEY_CHAR);
}

// A character key with xterm modifiers (CSI u and modifyOtherKeys forms).
uint16_t modified_char(uint32_t c, int mods, bool utf8) {
    (void)utf8;
    if (mods & MOD_ALT) return alt_char(c);
    if (c == 13) return (mods & MOD_CTRL) ? 0x0A : 0x0D;
    if (c == 9) return (mods & MOD_SHIFT) ? 0x0F00 : 0x09;
    if (c == 27) return 0x1B;
    if (c == 127 || c == 8) return 0x08;
    if (mods & MOD_CTRL) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return static_cast<uint16_t>(c & 0x1F);
        if (c == '@' || c == ' ' || c == '2') return 0x0300;
        if (c >= '[' && c <= '_') return static_cast<uint16_t>(c & 0x1F);
        return 0;
    }
    if (c >= 0x20 && c < 0x7F) return static_cast<uint16_t>(c);
    return char_code(c);
}

// What a key that is a character is, beside its PC code: control
// characters are Ctrl with their letter, the named ones their keys.
KeyInfo byte_info(uint8_t b, bool backspace_is_bs) {
    KeyInfo k;
    k.id = KID_CHAR;
    switch (b) {
    case 0x09: k.id = KID_TAB; return k;
    case 0x0D: k.id = KID_ENTER; return k;
    case 0x1B: k.id = KID_ESC; return k;
    case 0x7F: k.id = KID_BACKSPACE; return k;
    case 0x08:
        if (backspace_is_bs) {
            k.id = KID_BACKSPACE;
            return k;
        }
        break;
    default: break;
    }
    if (b < 0x20) {
        k.mods = KMOD_CTRL;
        k.uc = b == 0 ? '@' : b <= 0x1A ? 'a' + (b - 1) : '\\' + (b - 0x1C);
    } else {
        k.uc = b;
    }
    return k;
}

// A character with xterm modifiers (CSI u and modifyOtherKeys forms).
// xterm's modifier parameter less one; Meta (8) counts as Alt.
uint8_t mods_of(int mods) { return static_cast<uint8_t>((mods & 7) | ((mods & 8) ? KMOD_ALT : 0)); }

KeyInfo modified_info(uint32_t c, int mods) {
    KeyInfo k;
    k.mods = mods_of(mods);
    switch (c) {
    case 9: k.id = KID_TAB; return k;
    case 13: k.id = KID_ENTER; return k;
    case 27: k.id = KID_ESC; return k;
    case 8:
    case 127: k.id = KID_BACKSPACE; return k;
    default: break;
    }
    k.id = KID_CHAR;
    // Shift with a letter is its capital, as the character typed.
    if ((mods & MOD_SHIFT) && c >= 'a' && c <= 'z') c -= 32;
    k.uc = c;
    return k;
}

KeyInfo named(uint8_t id, int mods) {
    KeyInfo k;
    k.id = id;
    k.mods = mods_of(mods);
    return k;
}

struct Emitter {
    std::vector<DecodedInput>& out;
    void key(uint16_t k, const KeyInfo& info = {}) {
        if (k == 0) return;
        DecodedInput e;
        e.key = k;
        e.info = info;
        out.push_back(e);
    }
    // A character key beyond ASCII.
    void character(uint32_t c, int mods = 0) {
        const uint16_t k = char_code(c);
        if (k == 0) return;
        DecodedInput e;
        e.key = k;
        e.ch = c;
        e.info.id = KID_CHAR;
        e.info.uc = c;
        e.info.mods = static_cast<uint8_t>(mods);
        out.push_back(e);
    }
    void mouse(const MouseState& m) {
        DecodedInput e;
        e.is_mouse = true;
        e.mouse = m;
        out.push_back(e);
    }
};

// The modifier bits of a report (4 Shift, 8 Meta, 16 Ctrl).
uint8_t mouse_mods(int b) {
    return static_cast<uint8_t>(((b & 4) ? KMOD_SHIFT : 0) | ((b & 8) ? KMOD_ALT : 0) | ((b & 16) ? KMOD_CTRL : 0));
}

MouseState mouse_at(const KeyDecoder& d, uint8_t buttons, int x, int y, int b = 0) {
    MouseState m;
    m.buttons = buttons;
    m.mods = mouse_mods(b);
    int row = y, col = x;
    if (d.view) con_view_cell(*d.view, y, x, &row, &col);
    m.row = static_cast<int16_t>(row < 0 ? 0 : row > CON_ROWS - 2 ? CON_ROWS - 2 : row);
    m.col = static_cast<int16_t>(col < 0 ? 0 : col > CON_COLS - 1 ? CON_COLS - 1 : col);
    int grid_row = -1, grid_col = -1;
    if (d.view && con_view_grid_cell(*d.view, y, x, &grid_row, &grid_col)) {
        m.grid_row = static_cast<int16_t>(std::min(grid_row, 32767));
        m.grid_col = static_cast<int16_t>(std::min(grid_col, 32767));
    }
    return m;
}

// Terminal button number (low two bits) to the PC button bit.
uint8_t button_bit(int b) {
    switch (b & 3) {
        case 0: return 1;   // left
        case 1: return 4;   // middle
        case 2: return 2;   // right
        default: return 0;
    }
}

// Applies one mouse report (SGR numbering).
void mouse_report(KeyDecoder& d, Emitter& em, int b, int x, int y, bool release) {
    if (b & 64) {
        // The wheel: buttons 4 and 5 up and down; 6 and 7 (sideways) are dropped.
        if ((b & 3) > 1 || release) return;
        MouseState m = mouse_at(d, d.buttons, x, y, b);
        m.wheel = (b & 1) ? -1 : 1;
        em.mouse(m);
        return;
    }
    if (b & 32) {
        // Motion: the buttons stay as they are (a report of motion with no
        // button, as any-event tracking gives, says so).
        if ((b & 3) == 3) d.buttons = 0;
    } else if (release) {
        uint8_t bit = button_bit(b);
        d.buttons = bit ? static_cast<uint8_t>(d.buttons & ~bit) : 0;
    } else {
        d.buttons |= button_bit(b);
    }
    MouseState m = mouse_at(d, d.buttons, x, y, b);
    m.motion = (b & 32) != 0;
    em.mouse(m);
}

enum class Parse { done, more };

// A character with modifiers; one beyond ASCII with at most Shift is the
// character itself.
void modified_key(Emitter& em, uint32_t c, int mods, bool utf8) {
    if (c >= 0xA0 && !(mods & (MOD_ALT | MOD_CTRL))) {
        em.character(c, mods & MOD_SHIFT);
        return;
    }
    uint16_t code = modified_char(c, mods, utf8);
    // A key the PC has no code for still reaches an xterm line whole; the
    // classic lines and the windows know it by no code of theirs.
    KeyInfo info = modified_info(c, mods);
    if (code == 0) {
        if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return;
        code = KEY_NO_PC;
    }
    DecodedInput e;
    e.key = code;
    e.info = info;
    em.out.push_back(e);
}

// The finals that CSI and SS3 share: the cursor keys, Home, End, F1-F4.
int cursor_or_pf_key(char final) {
    switch (final) {
        case 'A': return UP;
        case 'B': return DOWN;
        case 'C': return RIGHT;
        case 'D': return LEFT;
        case 'H': return HOME;
        case 'F': return END;
        case 'P': case 'Q': case 'R': case 'S': return F1 + (final - 'P');
        default: return -1;
    }
}

// The CSI key forms: "CSI n ~", "CSI 1;m X", "CSI n;m u", "CSI 27;m;c ~".
void csi_key(const std::vector<int>& p, char final, Emitter& em, bool utf8) {
    auto param = [&](size_t i, int dflt) { return i < p.size() && p[i] > 0 ? p[i] : dflt; };
    int mods = param(1, 1) - 1;
    if (int k = cursor_or_pf_key(final); k >= 0) {
        em.key(key_of(k, mods), named(kid_of(k), mods));
        return;
    }
    switch (final) {
        case 'E': em.key(0x4C00, named(KID_BEGIN, mods)); return;   // keypad 5
        case 'Z': em.key(0x0F00, named(KID_TAB, mods | MOD_SHIFT)); return;
        case 'u': modified_key(em, static_cast<uint32_t>(param(0, 0)), mods, utf8); return;
        case '~': break;
        default: return;
    }
    int n = param(0, 0);
    if (n == 27) {
        modified_key(em, static_cast<uint32_t>(param(2, 0)), mods, utf8);
        return;
    }
    int base = -1;
    switch (n) {
        case 1: case 7: base = HOME; break;
        case 2: base = INS; break;
        case 3: base = DEL; break;
        case 4: case 8: base = END; break;
        case 5: base = PGUP; break;
        case 6: base = PGDN; break;
        case 11: case 12: case 13: case 14: case 15: base = F1 + (n - 11); break;
        case 17: case 18: case 19: case 20: case 21: base = F1 + 5 + (n - 17); break;
        case 23: case 24: base = F1 + 10 + (n - 23); break;
        default: return;
    }
    em.key(key_of(base, mods), named(kid_of(base), mods));
}

// SS3 forms: F1-F4, cursor keys, the application keypad.
void ss3_key(char c, int mods, Emitter& em) {
    if (int k = cursor_or_pf_key(c); k >= 0) {
        em.key(key_of(k, mods), named(kid_of(k), mods));
        return;
    }
    switch (c) {
        case 'E': em.key(0x4C00, named(KID_BEGIN, mods)); return;
        case 'M': em.key(0x0D, named(KID_KP_ENTER, mods)); return;
        case 'X': em.key('=', named(KID_KP_EQUAL, mods)); return;
        case 'j': em.key('*', named(KID_KP_STAR, mods)); return;
        case 'k': em.key('+', named(KID_KP_PLUS, mods)); return;
        case 'l': em.key(',', named(KID_KP_COMMA, mods)); return;
        case 'm': em.key('-', named(KID_KP_MINUS, mods)); return;
        case 'n': em.key('.', named(KID_KP_DOT, mods)); return;
        case 'o': em.key('/', named(KID_KP_SLASH, mods)); return;
        default:
            if (c >= 'p' && c <= 'y')
                em.key(static_cast<uint16_t>('0' + (c - 'p')), named(static_cast<uint8_t>(KID_KP_0 + (c - 'p')), mods));
            return;
    }
}

// Decodes the ESC-led sequence at the start of s. Sets used to the bytes it
// took (dropped whole when unknown); Parse::more when it may be incomplete.
Parse escape_sequence(KeyDecoder& d, const std::string& s, size_t& used, Emitter& em) {
    // The terminal's own key strings first.
    bool prefix = false;
    for (auto& [seq, code, id] : d.terminfo_keys) {
        if (s.compare(0, seq.size(), seq) == 0) {
            used = seq.size();
            em.key(code, named(id, id == KID_TAB ? MOD_SHIFT : 0));
            return Parse::done;
        }
        if (seq.size() > s.size() && seq.compare(0, s.size(), s) == 0) prefix = true;
    }
    if (s.size() < 2) return Parse::more;
    uint8_t second = static_cast<uint8_t>(s[1]);
    if (second == '[' && s.size() >= 3 && s[2] == '[') {
        // The Linux console's F1-F5: ESC [ [ A-E.
        if (s.size() < 4) return Parse::more;
        used = 4;
        if (s[3] >= 'A' && s[3] <= 'E') em.key(key_of(F1 + (s[3] - 'A'), 0), named(static_cast<uint8_t>(KID_F1 + (s[3] - 'A')), 0));
        return Parse::done;
    }
    if (second == '[') {
        size_t i = 2;
        bool sgr_mouse = i < s.size() && s[i] == '<';
        std::vector<int> params;
        int cur = -1;
        for (; i < s.size(); ++i) {
            uint8_t c = static_cast<uint8_t>(s[i]);
            if (c >= '0' && c <= '9') {
                cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
                if (cur > 100000) cur = 100000;
            } else if (c == ';' || c == ':') {
                params.push_back(cur);
                cur = -1;
            } else if (c >= 0x3C && c <= 0x3F) {
                // private marker
            } else if (c >= 0x20 && c <= 0x2F) {
                // intermediate
            } else if (c >= 0x40 && c <= 0x7E) {
                params.push_back(cur);
                used = i + 1;
                if (sgr_mouse && (c == 'M' || c == 'm') && params.size() >= 3) {
                    mouse_report(d, em, params[0] < 0 ? 0 : params[0], params[1] - 1, params[2] - 1, c == 'm');
                    return Parse::done;
                }
                if (!sgr_mouse && c == 'M' && i == 2) {
                    // The old three-byte report, from a terminal without SGR reports.
                    if (s.size() < 6) return Parse::more;
                    used = 6;
                    int b = static_cast<uint8_t>(s[3]) - 32;
                    int x = static_cast<uint8_t>(s[4]) - 33, y = static_cast<uint8_t>(s[5]) - 33;
                    if ((b & 3) == 3 && !(b & 32)) {
                        d.buttons = 0;
                        em.mouse(mouse_at(d, 0, x, y));
                    } else {
                        mouse_report(d, em, b, x, y, false);
                    }
                    return Parse::done;
                }
                if (!sgr_mouse) csi_key(params, static_cast<char>(c), em, d.utf8);
                return Parse::done;
            } else {
                // Not a sequence after all: drop what came before the odd byte.
                used = i;
                return Parse::done;
            }
        }
        return Parse::more;
    }
    if (second == 'O') {
        size_t i = 2;
        int mods = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') mods = mods * 10 + (s[i++] - '0');
        if (i >= s.size()) return Parse::more;
        used = i + 1;
        ss3_key(s[i], mods > 1 ? mods - 1 : 0, em);
        return Parse::done;
    }
    if (prefix) return Parse::more;
    if (second == 0x1B) {
        used = 1;
        em.key(0x1B, named(KID_ESC, 0));
        return Parse::done;
    }
    // ESC before a key: Alt with it.
    used = 2;
    uint16_t k = alt_char(second);
    if (k) {
        KeyInfo info = byte_info(second, d.backspace_is_bs);
        info.mods |= KMOD_ALT;
        info.esc = true;
        em.key(k, info);
    } else if (second >= 0x80) {
        // Alt with a non-ASCII character has no PC code: the Esc, then the character.
        used = 1;
        em.key(0x1B, named(KID_ESC, 0));
    } else {
        // The PC has no code for Alt with this key: the Esc, then the key.
        KeyInfo info = byte_info(second, d.backspace_is_bs);
        info.mods |= KMOD_ALT;
        info.esc = true;
        em.key(0x1B, named(KID_PC_ONLY, 0));
        em.key(plain_byte(second), info);
    }
    return Parse::done;
}

// Length of a UTF-8 sequence from its lead byte; 0 for a stray byte.
size_t utf8_length(uint8_t b) {
    if (b >= 0xC2 && b <= 0xDF) return 2;
    if (b >= 0xE0 && b <= 0xEF) return 3;
    if (b >= 0xF0 && b <= 0xF4) return 4;
    return 0;
}

void decode(KeyDecoder& d, Emitter& em, bool expired) {
    std::string& s = d.pending;
    size_t at = 0;
    while (at < s.size()) {
        uint8_t b = static_cast<uint8_t>(s[at]);
        if (b == 0x1B) {
            std::string rest = s.substr(at);
            size_t used = 0;
            if (escape_sequence(d, rest, used, em) == Parse::more) {
                if (!expired) break;
                // Timed out: a lone ESC is the Esc key, ESC and one byte is Alt
                // with it; a longer fragment is dropped.
                if (rest.size() == 1) {
                    em.key(0x1B, named(KID_ESC, 0));
                } else if (rest.size() == 2) {
                    const uint8_t second = static_cast<uint8_t>(rest[1]);
                    uint16_t k = alt_char(second);
                    KeyInfo info = byte_info(second, d.backspace_is_bs);
                    info.mods |= KMOD_ALT;
        info.esc = true;
                    if (k) em.key(k, info);
                    else em.key(0x1B, named(KID_ESC, 0));
                }
                at = s.size();
                break;
            }
            at += used ? used : 1;
        } else if (b < 0x80) {
            em.key(plain_byte(b), byte_info(b, d.backspace_is_bs));
            ++at;
        } else if (!d.utf8) {
            em.character(b);   // a single-byte terminal: taken as Latin-1
            ++at;
        } else {
            size_t len = utf8_length(b);
            if (len == 0) {
                ++at;
                continue;
            }
            if (at + len > s.size()) {
                if (!expired) break;
                at = s.size();
                break;
            }
            uint32_t cp = b & (0x7F >> len);
            bool ok = true;
            for (size_t k = 1; k < len; ++k) {
                uint8_t c = static_cast<uint8_t>(s[at + k]);
                if ((c & 0xC0) != 0x80) {
                    ok = false;
                    len = k;
                    break;
                }
                cp = (cp << 6) | (c & 0x3F);
            }
            if (ok) em.character(cp);
            at += len;
        }
    }
    s.erase(0, at);
}

}  // namespace

int64_t con_decode_deadline(const KeyDecoder& d) {
    return d.pending.empty() ? -1 : d.pending_since + CON_ESC_TIMEOUT_MS;
}

void con_decode_expire(KeyDecoder& d, int64_t now_ms, std::vector<DecodedInput>& out) {
    if (d.pending.empty() || now_ms < con_decode_deadline(d)) return;
    Emitter em{out};
    decode(d, em, true);
    d.pending.clear();
}

void con_decode_bytes(KeyDecoder& d, const char* data, size_t n, int64_t now_ms, std::vector<DecodedInput>& out) {
    con_decode_expire(d, now_ms, out);
    if (n == 0) return;
    if (d.pending.empty()) d.pending_since = now_ms;
    d.pending.append(data, n);
    Emitter em{out};
    size_t before = d.pending.size();
    decode(d, em, false);
    // What is left is the start of a new sequence; its time-out runs from now
    // unless nothing was taken.
    if (!d.pending.empty() && d.pending.size() != before) d.pending_since = now_ms;
}

void con_decode_load_terminfo(KeyDecoder& d) {
    struct Cap {
        const char* name;
        uint16_t code;
        uint8_t id;
    };
    static const Cap caps[] = {
        {"kf1", 0x3B00, KID_F1},        {"kf2", 0x3C00, KID_F1 + 1},    {"kf3", 0x3D00, KID_F1 + 2},
        {"kf4", 0x3E00, KID_F1 + 3},    {"kf5", 0x3F00, KID_F1 + 4},    {"kf6", 0x4000, KID_F1 + 5},
        {"kf7", 0x4100, KID_F1 + 6},    {"kf8", 0x4200, KID_F1 + 7},    {"kf9", 0x4300, KID_F1 + 8},
        {"kf10", 0x4400, KID_F1 + 9},   {"kf11", 0x8500, KID_F1 + 10},  {"kf12", 0x8600, KID_F12},
        {"khome", 0x4700, KID_HOME},    {"kcuu1", 0x4800, KID_UP},      {"kpp", 0x4900, KID_PGUP},
        {"kcub1", 0x4B00, KID_LEFT},    {"kcuf1", 0x4D00, KID_RIGHT},   {"kend", 0x4F00, KID_END},
        {"kcud1", 0x5000, KID_DOWN},    {"knp", 0x5100, KID_PGDN},      {"kich1", 0x5200, KID_INS},
        {"kdch1", 0x5300, KID_DEL},     {"kcbt", 0x0F00, KID_TAB},      {"kent", 0x0D, KID_KP_ENTER},
    };
    d.terminfo_keys.clear();
    for (const Cap& c : caps) {
        std::string seq = con_ti_str(c.name);
        // Only escape sequences; single bytes are decoded as bytes.
        if (seq.size() >= 2 && seq[0] == 0x1B) d.terminfo_keys.push_back({seq, c.code, c.id});
    }
    d.backspace_is_bs = con_ti_str("kbs") == "\b";
}
