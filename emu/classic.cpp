// The classic dialect: velterm's own description, byte for byte. Its
// sequences are the entries of esc_table, csi_table and mode_table (final
// byte, mnemonic, handler); the controls are a switch on the text path.
//
// Choices where the dialect leaves room:
// - Parameters beyond the tenth are read and dropped; the sequence still acts
//   on the first ten.
// - A parameter saturates at 32767 while its digits are accumulated, so no
//   value overflows; each handler then clamps as it needs.
// - Counts of L, M, S, T and P are limited to the rows or cells their range
//   covers; L and M with the cursor below the region's bottom do nothing.
//   @ takes all the bytes it counts, so the stream stays in step, and
//   inserts those that fit in the row; the rest are dropped.
// - A final of no sequence of the dialect does nothing at all, not even
//   the pending wrap that the sequences' handlers perform first.
// - ESC [ top ; bottom r: a bottom beyond row 23 is taken as row 23 (a host
//   that believes the screen is taller still gets a usable region); a region
//   that then does not satisfy 0 <= top <= bottom is ignored.
// - Back tab goes to the tab stop strictly left of the cursor (a multiple of
//   8), each further step 8 columns more, never below column 0.
#include <algorithm>
#include <cstddef>
#include <iterator>

#include "../console/screen.h"
#include "emu.h"

namespace {

int row() { return con_screen.cursor_row; }
int col() { return con_screen.cursor_col; }

int esc_n(const EmuSeq& p) { return p.count >= 1 ? p.param[0] : 1; }

int clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

void backspace() {
    if (col() > 0) {
        con_set_cursor(row(), col() - 1);   // from the pending column 80 this gives 79
    } else if (row() > 0) {
        con_set_cursor(row() - 1, 79);
    }
}

void tab(EmuLine& l) {
    emu_wrap_pending(l);
    con_set_cursor(row(), col() - col() % 8 + 8);   // 72..79 give the pending column 80
}

void back_tab(int n) {
    int c = col();
    if (c == 0 || n <= 0) return;
    // Ten further steps reach column 0 from anywhere; more cannot go further.
    int target = (c - 1) / 8 * 8 - 8 * std::min(n - 1, 10);
    con_set_cursor(row(), std::max(target, 0));
}

void erase_display(const EmuSeq& p) {
    if (p.count == 0 || p.param[0] == 0) {
        con_clear_rect(row(), col(), 1, 80 - col());
        if (row() < 23) con_clear_rect(row() + 1, 0, 23 - row(), 80);
    } else {
        con_clear_rect(0, 0, 24, 80);
    }
}

void erase_line(const EmuSeq& p) {
    int v = p.count == 0 ? 0 : p.param[0];
    if (v == 0) {
        con_clear_rect(row(), col(), 1, 80 - col());
    } else if (v == 1) {
        if (col() > 0) con_clear_rect(row(), 0, 1, col());   // the cursor's own cell stays
    } else {
        con_clear_rect(row(), 0, 1, 80);
    }
}

int region_rows(const EmuLine& l) { return l.scroll_bottom - l.scroll_top + 1; }

void insert_lines(EmuLine& l, int n) {
    if (row() > l.scroll_bottom) return;
    emu_scroll_down(l, row(), l.scroll_bottom, std::min(n, l.scroll_bottom - row() + 1));
}

void delete_lines(EmuLine& l, int n) {
    if (row() > l.scroll_bottom) return;
    emu_scroll_up(l, row(), l.scroll_bottom, std::min(n, l.scroll_bottom - row() + 1));
}

void delete_chars(int n) {
    n = std::min(n, 80 - col());
    for (int i = 0; i < n; i++) con_delete_char();
}

void region(EmuLine& l, const EmuSeq& p) {
    if (p.count == 0) {
        con_set_cursor_shape(2);
        return;
    }
    if (p.count != 2) return;
    int top = p.param[0] - 1;
    int bottom = std::min(p.param[1] - 1, 23);
    if (top < 0 || top > bottom) return;
    l.scroll_top = static_cast<int16_t>(top);
    l.scroll_bottom = static_cast<int16_t>(bottom);
}

// ESC [ v: the renditions go back to the base colours at once; the command
// runs when its NUL has come.
void local_command(EmuLine& l) {
    con_set_attr(con_screen.base_attr);
    emu_begin_text(l, false);
}

// The dialect's sequences as entries: a reader finds each by its name, and
// the dialect is the set of them. Classic has no intermediates and one
// private mark, '?', whose modes have a table of their own.
using Handler = void (*)(EmuLine& l, const EmuSeq& p);

struct EscEntry {
    uint8_t byte;   // after ESC
    const char* mnemonic;
    Handler handler;
};

// ESC [ and ESC ( are the parser's (a control sequence, and ESC ( with the
// one byte it takes). None of these performs a pending wrap.
const EscEntry esc_table[] = {
    {'7', "DECSC", [](EmuLine& l, const EmuSeq&) {
         l.saved_row = con_screen.cursor_row;
         l.saved_col = con_screen.cursor_col;
     }},
    {'8', "DECRC", [](EmuLine& l, const EmuSeq&) { con_set_cursor(l.saved_row, l.saved_col); }},
    {'D', "IND", [](EmuLine& l, const EmuSeq&) { emu_index(l); }},
    {'E', "NEL", [](EmuLine& l, const EmuSeq&) {
         emu_index(l);
         con_set_cursor(row(), 0);
     }},
    {'M', "RI", [](EmuLine& l, const EmuSeq&) { emu_reverse_index(l); }},
};

struct CsiEntry {
    uint8_t final_byte;
    const char* mnemonic;
    bool wraps;   // performs a pending wrap first
    Handler handler;
};

// ESC [ parameters final; n is the first parameter (a 0 stays 0), else 1.
// The private mark '?' is not among them: see mode_table.
constexpr CsiEntry csi_table[] = {
    {'@', "ICH", true, [](EmuLine& l, const EmuSeq& p) { emu_begin_insert(l, esc_n(p), 80 - col()); }},
    {'A', "CUU", true, [](EmuLine&, const EmuSeq& p) { con_set_cursor(std::max(row() - esc_n(p), 0), col()); }},
    {'B', "CUD", true, [](EmuLine&, const EmuSeq& p) { con_set_cursor(std::min(row() + esc_n(p), 23), col()); }},
    {'C', "CUF", true, [](EmuLine&, const EmuSeq& p) { con_set_cursor(row(), std::min(col() + esc_n(p), 79)); }},
    {'D', "CUB", true, [](EmuLine&, const EmuSeq& p) { con_set_cursor(row(), std::max(col() - esc_n(p), 0)); }},
    {'E', "CNL", true, [](EmuLine&, const EmuSeq& p) { con_set_cursor(std::min(row() + esc_n(p), 23), 0); }},
    {'F', "CPL", true, [](EmuLine&, const EmuSeq& p) { con_set_cursor(std::max(row() - esc_n(p), 0), 0); }},
    // Without a parameter the second column, not the first.
    {'G', "CHA", true, [](EmuLine&, const EmuSeq& p) {
         con_set_cursor(row(), p.count == 0 ? 1 : clamp(p.param[0] - 1, 0, 79));
     }},
    {'H', "CUP", false, [](EmuLine&, const EmuSeq& p) {
         if (p.count == 0) return con_set_cursor(0, 0);
         const int c = p.count >= 2 ? p.param[1] : 0;
         con_set_cursor(clamp(p.param[0] - 1, 0, 23), clamp(c - 1, 0, 79));
     }},
    {'J', "ED", true, [](EmuLine&, const EmuSeq& p) { erase_display(p); }},
    {'K', "EL", true, [](EmuLine&, const EmuSeq& p) { erase_line(p); }},
    {'L', "IL", true, [](EmuLine& l, const EmuSeq& p) { insert_lines(l, esc_n(p)); }},
    {'M', "DL", true, [](EmuLine& l, const EmuSeq& p) { delete_lines(l, esc_n(p)); }},
    {'P', "DCH", true, [](EmuLine&, const EmuSeq& p) { delete_chars(esc_n(p)); }},
    {'S', "SU", true, [](EmuLine& l, const EmuSeq& p) {
         emu_scroll_up(l, l.scroll_top, l.scroll_bottom, std::min(esc_n(p), region_rows(l)));
     }},
    {'T', "SD", true, [](EmuLine& l, const EmuSeq& p) {
         emu_scroll_down(l, l.scroll_top, l.scroll_bottom, std::min(esc_n(p), region_rows(l)));
     }},
    {'Z', "CBT", false, [](EmuLine&, const EmuSeq& p) { back_tab(esc_n(p)); }},
    // Without a parameter the second row, not the first.
    {'d', "VPA", true, [](EmuLine&, const EmuSeq& p) {
         con_set_cursor(p.count == 0 ? 1 : clamp(p.param[0] - 1, 0, 23), col());
     }},
    {'m', "SGR", false, [](EmuLine&, const EmuSeq& p) {
         if (p.count == 0) emu_classic_rendition(0);
         for (int i = 0; i < p.count; i++) emu_classic_rendition(p.param[i]);
     }},
    // This system's own: the left button's cell to the host while it is down.
    {'p', "mouse position request", false, [](EmuLine& l, const EmuSeq&) {
         if (emu_hooks.mouse_position) emu_hooks.mouse_position(l);
     }},
    {'q', "hide cursor", false, [](EmuLine&, const EmuSeq&) { con_set_cursor_shape(0); }},
    // Two parameters: the region; none: the block cursor.
    {'r', "DECSTBM", false, [](EmuLine& l, const EmuSeq& p) { region(l, p); }},
    {'v', "local command", false, [](EmuLine& l, const EmuSeq&) { local_command(l); }},
    {'w', "status message", false, [](EmuLine& l, const EmuSeq&) { emu_begin_text(l, true); }},
};

struct ModeEntry {
    int mode;   // ESC [ ? mode h (set) or l (reset), its only parameter
    const char* mnemonic;
    void (*handler)(EmuLine& l, bool set);
};

const ModeEntry mode_table[] = {
    {1, "DECCKM", [](EmuLine& l, bool set) { l.cursor_keys_app = set ? 1 : 0; }},
    {5, "DECSCNM", [](EmuLine& l, bool set) { emu_line_reverse_screen(l, set); }},
    {25, "DECTCEM", [](EmuLine&, bool set) { con_set_cursor_shape(set ? 2 : 0); }},
};

// The entries by final byte, for dispatch without a search.
struct CsiIndex {
    int8_t at[128];
    constexpr CsiIndex() : at() {
        for (int8_t& a : at) a = -1;
        for (size_t i = 0; i < std::size(csi_table); ++i) at[csi_table[i].final_byte] = static_cast<int8_t>(i);
    }
};
constexpr CsiIndex csi_index;

void private_mode(EmuLine& l, const EmuSeq& p) {
    if (p.count != 1) return;
    const bool set = p.final_byte == 'h';
    if (!set && p.final_byte != 'l') return;
    for (const ModeEntry& m : mode_table)
        if (m.mode == p.param[0]) return m.handler(l, set);
}

}  // namespace

void emu_classic_control(EmuLine& l, uint8_t b) {
    switch (b) {
    case 0x00: return;
    case 0x07: con_beep(); return;
    case 0x08: backspace(); return;
    case 0x09: tab(l); return;
    case 0x0A:
        emu_wrap_pending(l);
        emu_index(l);
        if (l.lf_cr) con_set_cursor(row(), 0);
        return;
    case 0x0B:
        // Moves up, as reverse index does.
        emu_wrap_pending(l);
        emu_reverse_index(l);
        return;
    case 0x0D: con_set_cursor(row(), 0); return;
    default: emu_wrap_pending(l); return;
    }
}

void emu_classic_esc(EmuLine& l, uint8_t b) {
    for (const EscEntry& e : esc_table) {
        if (e.byte == b) return e.handler(l, l.parser.seq);
    }
    // Any other byte is consumed and ignored; what follows shows as text.
}

void emu_classic_insert_byte(EmuLine& l, uint8_t b) {
    EmuParser& p = l.parser;
    if (p.insert_fit > 0) {
        con_insert_char(b);
        --p.insert_fit;
    }
    if (--p.insert_left <= 0) p.state = EmuParseState::ground;
}

void emu_classic_csi(EmuLine& l, const EmuSeq& p) {
    if (p.prefix == '?') return private_mode(l, p);
    // A final of no entry does nothing at all, not even the pending wrap.
    const int at = p.final_byte < 128 ? csi_index.at[p.final_byte] : -1;
    if (at < 0) return;
    const CsiEntry& e = csi_table[at];
    if (e.wraps) emu_wrap_pending(l);
    e.handler(l, p);
}

void emu_classic_rendition(int v) {
    uint16_t w = con_screen.attr_word;
    static const uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    switch (v) {
    case 0: w = static_cast<uint16_t>(con_screen.base_attr & ~ATTR_BOLD); break;
    case 1: w |= ATTR_BOLD; break;
    case 2: w |= 0x0800; break;   // kept with the word; shows nothing
    case 4: w |= ATTR_UNDERLINE; break;
    case 7: w |= ATTR_REVERSE; break;
    case 22: w &= static_cast<uint16_t>(~ATTR_BOLD); break;
    case 24: w &= static_cast<uint16_t>(~ATTR_UNDERLINE); break;
    case 27: w &= static_cast<uint16_t>(~ATTR_REVERSE); break;
    default:
        if (v >= 30 && v <= 37) {
            w = static_cast<uint16_t>((w & ~0x000F) | pc_colour[v - 30]);
        } else if (v >= 40 && v <= 47) {
            w = static_cast<uint16_t>((w & ~0x00F0) | (pc_colour[v - 40] << 4));
        } else {
            return;
        }
        break;
    }
    con_set_attr(w);
}
