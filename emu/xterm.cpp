// The xterm dialect: what the xterm terminal description lists and what
// programs send whatever TERM says, drawn on the 80 x 24 host area.
//
// The cursor in column 80 is xterm's pending wrap: the cursor stands in
// column 79 and the next printable character wraps. Every movement and
// erase acts from column 79 and so cancels it.
#include <algorithm>
#include <cstdio>
#include <string>

#include "../console/screen.h"
#include "emu.h"

namespace {

int row() { return con_screen.cursor_row; }
int col() { return std::min<int>(con_screen.cursor_col, 79); }

int clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// The first parameter, or def when it is absent or 0 (xterm's defaults).
int arg(const EmuSeq& s, int i, int def) {
    if (i >= s.count || s.param[i] == 0) return def;
    return s.param[i];
}

int top_limit(const EmuLine& l) { return l.origin ? l.scroll_top : 0; }
int bottom_limit(const EmuLine& l) { return l.origin ? l.scroll_bottom : 23; }

// Up and down stop at the region's edge when the cursor is inside it.
void move_rows(EmuLine& l, int n) {
    int r = row();
    if (n < 0) {
        const int lim = r >= l.scroll_top ? l.scroll_top : 0;
        r = std::max(r + n, lim);
    } else {
        const int lim = r <= l.scroll_bottom ? l.scroll_bottom : 23;
        r = std::min(r + n, lim);
    }
    con_set_cursor(r, col());
}

void cursor_to(EmuLine& l, int r, int c) {
    if (l.origin) r += l.scroll_top;
    con_set_cursor(clamp(r, top_limit(l), bottom_limit(l)), clamp(c, 0, 79));
}

void tab_forward(EmuLine& l, int n) {
    int c = col();
    while (n-- > 0 && c < 79) {
        ++c;
        while (c < 79 && !l.tabs[c]) ++c;
    }
    con_set_cursor(row(), c);
}

void tab_back(EmuLine& l, int n) {
    int c = col();
    while (n-- > 0 && c > 0) {
        --c;
        while (c > 0 && !l.tabs[c]) --c;
    }
    con_set_cursor(row(), c);
}

void erase_display(EmuLine& l, int v) {
    const int r = row(), c = col();
    switch (v) {
    case 0:
        con_clear_rect(r, c, 1, 80 - c);
        if (r < 23) con_clear_rect(r + 1, 0, 23 - r, 80);
        break;
    case 1:
        if (r > 0) con_clear_rect(0, 0, r, 80);
        con_clear_rect(r, 0, 1, c + 1);
        break;
    case 2: con_clear_rect(0, 0, 24, 80); break;
    default: break;   // 3: the saved lines, which this screen keeps elsewhere
    }
    con_set_cursor(r, c);
    (void)l;
}

void erase_line(int v) {
    const int r = row(), c = col();
    switch (v) {
    case 0: con_clear_rect(r, c, 1, 80 - c); break;
    case 1: con_clear_rect(r, 0, 1, c + 1); break;
    case 2: con_clear_rect(r, 0, 1, 80); break;
    default: break;
    }
    con_set_cursor(r, c);
}

void insert_blanks(int n) {
    const int r = row(), c = col();
    n = std::min(n, 80 - c);
    const uint8_t blank = ' ';
    for (int i = 0; i < n; ++i) {
        con_set_cursor(r, c);
        con_insert_char(blank);
    }
    con_set_cursor(r, c);
}

void delete_chars(int n) {
    const int r = row(), c = col();
    con_set_cursor(r, c);
    n = std::min(n, 80 - c);
    for (int i = 0; i < n; ++i) con_delete_char();
}

void erase_chars(int n) {
    const int r = row(), c = col();
    con_clear_rect(r, c, 1, std::min(n, 80 - c));
    con_set_cursor(r, c);
}

// IL and DL act only inside the region and put the cursor in column 0.
void insert_lines(EmuLine& l, int n) {
    const int r = row();
    if (r < l.scroll_top || r > l.scroll_bottom) return;
    emu_scroll_down(l, r, l.scroll_bottom, std::min(n, l.scroll_bottom - r + 1));
    con_set_cursor(r, 0);
}

void delete_lines(EmuLine& l, int n) {
    const int r = row();
    if (r < l.scroll_top || r > l.scroll_bottom) return;
    emu_scroll_up(l, r, l.scroll_bottom, std::min(n, l.scroll_bottom - r + 1));
    con_set_cursor(r, 0);
}

void scroll_region(EmuLine& l, int n, bool up) {
    n = std::min(n, l.scroll_bottom - l.scroll_top + 1);
    const int r = con_screen.cursor_row, c = con_screen.cursor_col;
    if (up) emu_scroll_up(l, l.scroll_top, l.scroll_bottom, n);
    else emu_scroll_down(l, l.scroll_top, l.scroll_bottom, n);
    con_set_cursor(r, c);
}

// REP: the last character again; without one, nothing.
void repeat_last(EmuLine& l, int n) {
    const uint8_t* cell = nullptr;
    if (con_screen.cursor_col > 0) cell = con_cell(row(), con_screen.cursor_col - 1);
    if (!cell) return;
    const uint8_t c = cell[0];
    n = std::min(n, 80 * 24);
    const bool keep = l.insert_mode;
    // The cell is stored already translated: print it as it stands.
    const uint8_t g = l.g[l.gl & 3];
    l.g[l.gl & 3] = 'B';
    for (int i = 0; i < n; ++i) emu_print_run(l, &c, 1);
    l.g[l.gl & 3] = g;
    l.insert_mode = keep;
}

void set_region(EmuLine& l, const EmuSeq& s) {
    const int top = arg(s, 0, 1) - 1;
    const int bottom = std::min(arg(s, 1, 24), 24) - 1;
    if (top >= bottom) return;
    l.scroll_top = static_cast<int16_t>(top);
    l.scroll_bottom = static_cast<int16_t>(bottom);
    cursor_to(l, 0, 0);
}

void device_status(EmuLine& l, const EmuSeq& s) {
    const int v = s.count ? s.param[0] : 0;
    if (v == 5 && s.prefix == 0) {
        emu_reply(l, "\x1b[0n");
    } else if (v == 6) {
        char buf[32];
        const int r = row() - (l.origin ? l.scroll_top : 0) + 1;
        std::snprintf(buf, sizeof buf, s.prefix == '?' ? "\x1b[?%d;%dR" : "\x1b[%d;%dR", r, col() + 1);
        emu_reply(l, buf);
    }
}

void device_attributes(EmuLine& l, const EmuSeq& s) {
    if (s.count && s.param[0] != 0) return;
    if (s.prefix == 0) emu_reply(l, "\x1b[?62;22c");        // VT220 with ANSI colour
    else if (s.prefix == '>') emu_reply(l, "\x1b[>1;95;0c");
}

void cursor_style(EmuLine& l, int v) {
    // Blinking or steady, as the screen's cursor always blinks: block for
    // 0 to 2, underline for the rest (the bar has no form of its own).
    l.cursor_style = v <= 2 ? 2 : 1;
    emu_xterm_show_cursor(l);
}

// DECSTR: the modes back, the screen kept.
void soft_reset(EmuLine& l) {
    l.cursor_keys_app = 0;
    l.keypad_app = false;
    l.autowrap = true;
    l.origin = false;
    l.insert_mode = false;
    l.cursor_visible = true;
    l.scroll_top = 0;
    l.scroll_bottom = 23;
    std::fill(std::begin(l.g), std::end(l.g), 'B');
    l.gl = 0;
    l.fg = l.bg = -1;
    l.bold = l.reverse = false;
    l.saved = EmuLine::Saved{};
    emu_xterm_apply_attr(l);
    emu_xterm_show_cursor(l);
}

// What DECSC keeps besides the position: the line and its saved record
// name these fields alike, so one copy serves both ways.
template <class To, class From>
void copy_cursor_state(To& to, const From& from) {
    to.fg = from.fg;
    to.bg = from.bg;
    to.bold = from.bold;
    to.reverse = from.reverse;
    to.origin = from.origin;
    to.autowrap = from.autowrap;
    std::copy(std::begin(from.g), std::end(from.g), to.g);
    to.gl = from.gl;
}

}  // namespace

void emu_xterm_save_cursor(EmuLine& l, EmuLine::Saved& s) {
    s.row = con_screen.cursor_row;
    s.col = con_screen.cursor_col;
    copy_cursor_state(s, l);
}

void emu_xterm_restore_cursor(EmuLine& l, const EmuLine::Saved& s) {
    copy_cursor_state(l, s);
    emu_xterm_apply_attr(l);
    con_set_cursor(std::min<int>(s.row, 23), std::min<int>(s.col, 80));
}

void emu_xterm_show_cursor(EmuLine& l) { con_set_cursor_shape(l.cursor_visible ? l.cursor_style : 0); }

void emu_xterm_reset(EmuLine& l) {
    if (l.alternate) {
        l.alternate = false;
        l.other_cells.clear();
    }
    emu_line_reverse_screen(l, false);
    soft_reset(l);
    l.newline_mode = false;
    l.bracketed_paste = false;
    l.mouse_mode = EMU_MOUSE_OFF;
    l.mouse_encoding = EMU_MOUSE_DEFAULT;
    l.cursor_style = 2;
    for (int c = 0; c < 80; ++c) l.tabs[c] = c % 8 == 0 && c > 0;
    con_clear_rect(0, 0, 24, 80);
    con_set_cursor(0, 0);
    emu_xterm_show_cursor(l);
}

void emu_xterm_control(EmuLine& l, uint8_t b) {
    switch (b) {
    case 0x07:
        if (emu_hooks.bell) emu_hooks.bell(l);
        return;
    case 0x08:
        con_set_cursor(row(), std::max(col() - 1, 0));
        return;
    case 0x09: tab_forward(l, 1); return;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        if (con_screen.cursor_col == 80) con_set_cursor(row(), 79);
        emu_index(l);
        if (l.newline_mode || (b == 0x0A && l.lf_cr)) con_set_cursor(row(), 0);
        return;
    case 0x0D: con_set_cursor(row(), 0); return;
    case 0x0E: l.gl = 1; return;
    case 0x0F: l.gl = 0; return;
    default: return;   // NUL, ENQ and the rest show nothing
    }
}

void emu_xterm_esc(EmuLine& l, const EmuSeq& s) {
    const uint8_t f = s.final_byte;
    if (s.inter_count == 1) {
        const uint8_t i = s.inter[0];
        if (i >= '(' && i <= '+') {
            // G0..G3: '0' is the DEC line-drawing set, every other set ASCII.
            l.g[i - '('] = f == '0' ? '0' : 'B';
        } else if (i == '#' && f == '8') {
            // DECALN: the screen filled with E.
            con_set_attr(con_screen.base_attr);
            for (int r = 0; r < 24; ++r) {
                con_set_cursor(r, 0);
                static const uint8_t e80[80] = {
                    'E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E',
                    'E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E',
                    'E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E',
                    'E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E','E'};
                con_put_chars(e80, 80);
            }
            l.scroll_top = 0;
            l.scroll_bottom = 23;
            emu_xterm_apply_attr(l);
            con_set_cursor(0, 0);
        }
        return;
    }
    if (s.inter_count) return;
    switch (f) {
    case '7': emu_xterm_save_cursor(l, l.saved); break;
    case '8': emu_xterm_restore_cursor(l, l.saved); break;
    case 'D':
        if (con_screen.cursor_col == 80) con_set_cursor(row(), 79);
        emu_index(l);
        break;
    case 'E':
        con_set_cursor(row(), 0);
        emu_index(l);
        break;
    case 'M':
        if (con_screen.cursor_col == 80) con_set_cursor(row(), 79);
        emu_reverse_index(l);
        break;
    case 'H': l.tabs[col()] = true; break;
    case 'c': emu_xterm_reset(l); break;
    case '=': l.keypad_app = true; break;
    case '>': l.keypad_app = false; break;
    case 'n': l.gl = 2; break;
    case 'o': l.gl = 3; break;
    default: break;
    }
}

void emu_xterm_csi(EmuLine& l, const EmuSeq& s) {
    const uint8_t f = s.final_byte;
    if (s.inter_count) {
        if (s.inter_count != 1) return;
        if (s.inter[0] == ' ' && f == 'q' && s.prefix == 0) cursor_style(l, s.count ? s.param[0] : 0);
        else if (s.inter[0] == '!' && f == 'p') soft_reset(l);
        return;
    }
    if (s.prefix == '?' || s.prefix == '>' || s.prefix == '=' || s.prefix == '<') {
        switch (f) {
        case 'h': if (s.prefix == '?') emu_xterm_set_mode(l, s, true); return;
        case 'l': if (s.prefix == '?') emu_xterm_set_mode(l, s, false); return;
        case 'c': device_attributes(l, s); return;
        case 'n': if (s.prefix == '?') device_status(l, s); return;
        case 'm':
            // Key modifier options: only modifyOtherKeys (resource 4) is kept.
            if (s.prefix == '>' && s.count >= 1 && s.param[0] == 4)
                l.modify_other_keys = static_cast<uint8_t>(s.count >= 2 && s.param[1] >= 0 && s.param[1] <= 2 ? s.param[1] : 0);
            return;
        default: return;
        }
    }
    const int n = arg(s, 0, 1);
    switch (f) {
    case '@': insert_blanks(n); break;
    case 'A': move_rows(l, -n); break;
    case 'B':
    case 'e': move_rows(l, n); break;
    case 'C':
    case 'a': con_set_cursor(row(), std::min(col() + n, 79)); break;
    case 'D': con_set_cursor(row(), std::max(col() - n, 0)); break;
    case 'E':
        move_rows(l, n);
        con_set_cursor(row(), 0);
        break;
    case 'F':
        move_rows(l, -n);
        con_set_cursor(row(), 0);
        break;
    case 'G':
    case '`': con_set_cursor(row(), clamp(n - 1, 0, 79)); break;
    case 'H':
    case 'f': cursor_to(l, arg(s, 0, 1) - 1, arg(s, 1, 1) - 1); break;
    case 'I': tab_forward(l, n); break;
    case 'J': erase_display(l, s.count ? s.param[0] : 0); break;
    case 'K': erase_line(s.count ? s.param[0] : 0); break;
    case 'L': insert_lines(l, n); break;
    case 'M': delete_lines(l, n); break;
    case 'P': delete_chars(n); break;
    case 'S': scroll_region(l, n, true); break;
    case 'T':
        if (s.count <= 1) scroll_region(l, n, false);   // five parameters: mouse highlighting
        break;
    case 'X': erase_chars(n); break;
    case 'Z': tab_back(l, n); break;
    case 'b': repeat_last(l, n); break;
    case 'c': device_attributes(l, s); break;
    case 'd': {
        const int r = clamp(n - 1 + (l.origin ? l.scroll_top : 0), top_limit(l), bottom_limit(l));
        con_set_cursor(r, col());
        break;
    }
    case 'g':
        if (!s.count || s.param[0] == 0) l.tabs[col()] = false;
        else if (s.param[0] == 3) std::fill(std::begin(l.tabs), std::end(l.tabs), false);
        break;
    case 'h':
    case 'l':
        for (int i = 0; i < s.count; ++i) {
            if (s.param[i] == 4) l.insert_mode = f == 'h';
            if (s.param[i] == 20) l.newline_mode = f == 'h';
        }
        break;
    case 'm': emu_xterm_sgr(l, s); break;
    case 'n': device_status(l, s); break;
    case 'p':
        if (emu_hooks.mouse_position) emu_hooks.mouse_position(l);
        break;
    case 'r': set_region(l, s); break;
    case 's': emu_xterm_save_cursor(l, l.saved); break;
    case 'u': emu_xterm_restore_cursor(l, l.saved); break;
    case 'v':
        con_set_attr(con_screen.base_attr);
        emu_begin_text(l, false);
        break;
    case 'w': emu_begin_text(l, true); break;
    default: break;
    }
}
