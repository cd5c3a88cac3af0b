// The xterm dialect: what the xterm terminal description lists and what
// programs send whatever TERM says, on the line's own grid of any size.
//
// The dialect is its tables: the C0 controls, the escape sequences and the
// control sequences, each entry named by its mnemonic (CUP, DECSTBM, ED,
// EL ...) with its handler. A sequence no entry names does nothing.
//
// The cursor stays within the grid; wrap_pending stands for xterm's
// cursor past the last column. Every movement and erase clears it.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "emu.h"
#include "velor_version.h"
#include "xterm_internal.h"

namespace {

using Seq = EmuSeq;

int clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

EmuGrid& grid(EmuLine& l) { return emu_active_grid(l); }
int rows(EmuLine& l) { return grid(l).rows; }
int cols(EmuLine& l) { return grid(l).cols; }

// Parameter i, or def when it is absent or 0 (xterm's defaults).
int arg(const Seq& s, int i, int def) {
    if (i >= s.count || s.param[i] == 0) return def;
    return s.param[i];
}
// Parameter i as given, 0 when absent.
int arg0(const Seq& s, int i) { return i < s.count ? s.param[i] : 0; }

int top_limit(const EmuLine& l) { return l.origin ? l.scroll_top : 0; }
int bottom_limit(EmuLine& l) { return l.origin ? l.scroll_bottom : rows(l) - 1; }

void set_cursor(EmuLine& l, int r, int c) {
    l.cur_row = clamp(r, 0, rows(l) - 1);
    l.cur_col = clamp(c, 0, cols(l) - 1);
    l.wrap_pending = false;
}

// Up and down stop at the region's edge when the cursor is inside it.
void move_rows(EmuLine& l, int n) {
    int r = l.cur_row;
    if (n < 0) {
        const int lim = r >= l.scroll_top ? l.scroll_top : 0;
        r = std::max(r + n, lim);
    } else {
        const int lim = r <= l.scroll_bottom ? l.scroll_bottom : rows(l) - 1;
        r = std::min(r + n, lim);
    }
    set_cursor(l, r, l.cur_col);
}

void cursor_to(EmuLine& l, int r, int c) {
    if (l.origin) r += l.scroll_top;
    set_cursor(l, clamp(r, top_limit(l), bottom_limit(l)), c);
}

EmuCell blank(const EmuLine& l) { return emu_blank(l.pen); }

// --- C0 controls ---------------------------------------------------------------

void c0_bel(EmuLine& l) {
    if (emu_hooks.bell) emu_hooks.bell(l);
}
void c0_bs(EmuLine& l) {
    // From a pending wrap the cursor stands on the last column already.
    if (l.wrap_pending) l.wrap_pending = false;
    else if (l.cur_col > 0) --l.cur_col;
}

void tab_forward(EmuLine& l, int n) {
    int c = l.cur_col;
    const int last = cols(l) - 1;
    while (n-- > 0 && c < last) {
        ++c;
        while (c < last && !l.tab_stops[c]) ++c;
    }
    l.cur_col = c;
    l.wrap_pending = false;
}

void tab_back(EmuLine& l, int n) {
    int c = l.cur_col;
    while (n-- > 0 && c > 0) {
        --c;
        while (c > 0 && !l.tab_stops[c]) --c;
    }
    set_cursor(l, l.cur_row, c);
}

void c0_ht(EmuLine& l) {
    // xterm's tab from a pending wrap stays in the last column.
    if (l.wrap_pending) return;
    tab_forward(l, 1);
}

void line_feed(EmuLine& l, bool lf) {
    l.wrap_pending = false;
    emu_xterm_index(l);
    if (l.newline_mode || (lf && l.lf_cr)) l.cur_col = 0;
}
void c0_lf(EmuLine& l) { line_feed(l, true); }
void c0_vt_ff(EmuLine& l) { line_feed(l, false); }
void c0_cr(EmuLine& l) {
    l.cur_col = 0;
    l.wrap_pending = false;
}
void c0_so(EmuLine& l) { l.gl = 1; }
void c0_si(EmuLine& l) { l.gl = 0; }

struct ControlEntry {
    uint8_t byte;
    const char* name;
    void (*handler)(EmuLine&);
};
constexpr ControlEntry control_table[] = {
    {0x07, "BEL", c0_bel}, {0x08, "BS", c0_bs},    {0x09, "HT", c0_ht},    {0x0A, "LF", c0_lf},
    {0x0B, "VT", c0_vt_ff}, {0x0C, "FF", c0_vt_ff}, {0x0D, "CR", c0_cr},   {0x0E, "SO", c0_so},
    {0x0F, "SI", c0_si},
};   // NUL, ENQ and the rest show nothing

// --- Escape sequences ----------------------------------------------------------

void esc_decsc(EmuLine& l, const Seq&) { emu_xterm_save_cursor(l, emu_xterm_saved(l)); }
void esc_decrc(EmuLine& l, const Seq&) { emu_xterm_restore_cursor(l, emu_xterm_saved(l)); }
void esc_ind(EmuLine& l, const Seq&) {
    l.wrap_pending = false;
    emu_xterm_index(l);
}
void esc_nel(EmuLine& l, const Seq&) {
    l.wrap_pending = false;
    l.cur_col = 0;
    emu_xterm_index(l);
}
void esc_ri(EmuLine& l, const Seq&) {
    l.wrap_pending = false;
    emu_xterm_reverse_index(l);
}
void esc_hts(EmuLine& l, const Seq&) { l.tab_stops[l.cur_col] = 1; }
void esc_ris(EmuLine& l, const Seq&) { emu_xterm_reset(l); }
void esc_deckpam(EmuLine& l, const Seq&) { l.keypad_app = true; }
void esc_deckpnm(EmuLine& l, const Seq&) { l.keypad_app = false; }
void esc_ls2(EmuLine& l, const Seq&) { l.gl = 2; }
void esc_ls3(EmuLine& l, const Seq&) { l.gl = 3; }

// SCS: G0..G3 designated; '0' DEC special graphics, 'A' British, any
// other set ASCII.
void esc_scs(EmuLine& l, const Seq& s) {
    const uint8_t f = s.final_byte;
    l.g[s.inter[0] - '('] = f == '0' ? '0' : f == 'A' ? 'A' : 'B';
}

// DECALN: the screen filled with E, the region the whole screen.
void esc_decaln(EmuLine& l, const Seq&) {
    EmuGrid& g = grid(l);
    EmuCell e;
    e.ch = 'E';
    for (int r = 0; r < g.rows; ++r) {
        EmuCell* row = emu_grid_row(g, r);
        std::fill(row, row + g.cols, e);
        emu_grid_set_wrapped(g, r, false);
        emu_grid_touch(g, r);
    }
    l.scroll_top = 0;
    l.scroll_bottom = static_cast<int16_t>(g.rows - 1);
    set_cursor(l, 0, 0);
}

constexpr EmuXtermEntry esc_table[] = {
    {0, 0, '7', "DECSC", esc_decsc},     {0, 0, '8', "DECRC", esc_decrc},
    {0, 0, 'D', "IND", esc_ind},         {0, 0, 'E', "NEL", esc_nel},
    {0, 0, 'M', "RI", esc_ri},           {0, 0, 'H', "HTS", esc_hts},
    {0, 0, 'c', "RIS", esc_ris},         {0, 0, '=', "DECKPAM", esc_deckpam},
    {0, 0, '>', "DECKPNM", esc_deckpnm}, {0, 0, 'n', "LS2", esc_ls2},
    {0, 0, 'o', "LS3", esc_ls3},         {0, '#', '8', "DECALN", esc_decaln},
    {0, '(', 0, "SCS G0", esc_scs},      {0, ')', 0, "SCS G1", esc_scs},
    {0, '*', 0, "SCS G2", esc_scs},      {0, '+', 0, "SCS G3", esc_scs},
};

// --- Control sequences ---------------------------------------------------------

void csi_ich(EmuLine& l, const Seq& s) {
    l.wrap_pending = false;
    emu_grid_insert_cells(grid(l), l.cur_row, l.cur_col, arg(s, 0, 1), blank(l));
}
void csi_cuu(EmuLine& l, const Seq& s) { move_rows(l, -arg(s, 0, 1)); }
void csi_cud(EmuLine& l, const Seq& s) { move_rows(l, arg(s, 0, 1)); }
void csi_cuf(EmuLine& l, const Seq& s) { set_cursor(l, l.cur_row, l.cur_col + arg(s, 0, 1)); }
void csi_cub(EmuLine& l, const Seq& s) { set_cursor(l, l.cur_row, l.cur_col - arg(s, 0, 1)); }
void csi_cnl(EmuLine& l, const Seq& s) {
    move_rows(l, arg(s, 0, 1));
    l.cur_col = 0;
}
void csi_cpl(EmuLine& l, const Seq& s) {
    move_rows(l, -arg(s, 0, 1));
    l.cur_col = 0;
}
void csi_cha(EmuLine& l, const Seq& s) { set_cursor(l, l.cur_row, arg(s, 0, 1) - 1); }
void csi_cup(EmuLine& l, const Seq& s) { cursor_to(l, arg(s, 0, 1) - 1, arg(s, 1, 1) - 1); }
void csi_cht(EmuLine& l, const Seq& s) { tab_forward(l, arg(s, 0, 1)); }

void csi_ed(EmuLine& l, const Seq& s) {
    EmuGrid& g = grid(l);
    const EmuCell b = blank(l);
    const int r = l.cur_row, c = l.cur_col;
    switch (arg0(s, 0)) {
    case 0:
        emu_grid_erase(g, r, c, g.cols - c, b);
        for (int i = r + 1; i < g.rows; ++i) emu_grid_erase(g, i, 0, g.cols, b);
        break;
    case 1:
        for (int i = 0; i < r; ++i) emu_grid_erase(g, i, 0, g.cols, b);
        emu_grid_erase(g, r, 0, c + 1, b);
        break;
    case 2:
        for (int i = 0; i < g.rows; ++i) emu_grid_erase(g, i, 0, g.cols, b);
        break;
    default: break;   // 3: the saved lines, which the history keeps
    }
    l.wrap_pending = false;
}

void csi_el(EmuLine& l, const Seq& s) {
    EmuGrid& g = grid(l);
    const int r = l.cur_row, c = l.cur_col;
    switch (arg0(s, 0)) {
    case 0: emu_grid_erase(g, r, c, g.cols - c, blank(l)); break;
    case 1: emu_grid_erase(g, r, 0, c + 1, blank(l)); break;
    case 2: emu_grid_erase(g, r, 0, g.cols, blank(l)); break;
    default: break;
    }
    l.wrap_pending = false;
}

// IL and DL act only inside the region and put the cursor in column 0.
void csi_il(EmuLine& l, const Seq& s) {
    const int r = l.cur_row;
    if (r < l.scroll_top || r > l.scroll_bottom) return;
    emu_xterm_scroll_down(l, r, l.scroll_bottom, std::min(arg(s, 0, 1), l.scroll_bottom - r + 1));
    set_cursor(l, r, 0);
}
void csi_dl(EmuLine& l, const Seq& s) {
    const int r = l.cur_row;
    if (r < l.scroll_top || r > l.scroll_bottom) return;
    // Rows deleted inside the screen are not history.
    emu_grid_scroll_up(grid(l), r, l.scroll_bottom, std::min(arg(s, 0, 1), l.scroll_bottom - r + 1), blank(l));
    set_cursor(l, r, 0);
}
void csi_dch(EmuLine& l, const Seq& s) {
    l.wrap_pending = false;
    emu_grid_delete_cells(grid(l), l.cur_row, l.cur_col, arg(s, 0, 1), blank(l));
}
void csi_su(EmuLine& l, const Seq& s) {
    emu_xterm_scroll_up(l, l.scroll_top, l.scroll_bottom, std::min(arg(s, 0, 1), l.scroll_bottom - l.scroll_top + 1));
}
void csi_sd(EmuLine& l, const Seq& s) {
    if (s.count > 1) return;   // five parameters: mouse highlighting
    emu_xterm_scroll_down(l, l.scroll_top, l.scroll_bottom, std::min(arg(s, 0, 1), l.scroll_bottom - l.scroll_top + 1));
}
void csi_ech(EmuLine& l, const Seq& s) {
    emu_grid_erase(grid(l), l.cur_row, l.cur_col, arg(s, 0, 1), blank(l));
    l.wrap_pending = false;
}
void csi_cbt(EmuLine& l, const Seq& s) { tab_back(l, arg(s, 0, 1)); }
void csi_hpr(EmuLine& l, const Seq& s) { csi_cuf(l, s); }
void csi_rep(EmuLine& l, const Seq& s) { emu_xterm_repeat(l, arg(s, 0, 1)); }
void csi_vpa(EmuLine& l, const Seq& s) {
    const int r = clamp(arg(s, 0, 1) - 1 + (l.origin ? l.scroll_top : 0), top_limit(l), bottom_limit(l));
    set_cursor(l, r, l.cur_col);
}
void csi_vpr(EmuLine& l, const Seq& s) { move_rows(l, arg(s, 0, 1)); }

void csi_tbc(EmuLine& l, const Seq& s) {
    const int v = arg0(s, 0);
    if (v == 0) l.tab_stops[l.cur_col] = 0;
    else if (v == 3) std::fill(l.tab_stops.begin(), l.tab_stops.end(), 0);
}

void csi_sm(EmuLine& l, const Seq& s) {
    for (int i = 0; i < s.count; ++i) emu_xterm_mode(l, s.param[i], false, true);
}
void csi_rm(EmuLine& l, const Seq& s) {
    for (int i = 0; i < s.count; ++i) emu_xterm_mode(l, s.param[i], false, false);
}
void csi_decset(EmuLine& l, const Seq& s) {
    for (int i = 0; i < s.count; ++i) emu_xterm_mode(l, s.param[i], true, true);
}
void csi_decrst(EmuLine& l, const Seq& s) {
    for (int i = 0; i < s.count; ++i) emu_xterm_mode(l, s.param[i], true, false);
}

// DECRQM: CSI Pd ; Ps $ y, in the form it was asked.
void csi_decrqm(EmuLine& l, const Seq& s) {
    const bool dec = s.prefix == '?';
    const int m = arg0(s, 0);
    char buf[48];
    std::snprintf(buf, sizeof buf, dec ? "\x1b[?%d;%d$y" : "\x1b[%d;%d$y", m, emu_xterm_mode_state(l, m, dec));
    emu_reply(l, buf);
}

void csi_sgr(EmuLine& l, const Seq& s) { emu_xterm_sgr(l, s); }

void csi_dsr(EmuLine& l, const Seq& s) {
    const int v = arg0(s, 0);
    if (v == 5 && s.prefix == 0) {
        emu_reply(l, "\x1b[0n");
    } else if (v == 6) {
        char buf[48];
        const int r = l.cur_row - (l.origin ? l.scroll_top : 0) + 1;
        std::snprintf(buf, sizeof buf, s.prefix == '?' ? "\x1b[?%d;%dR" : "\x1b[%d;%dR", r, l.cur_col + 1);
        emu_reply(l, buf);
    }
}

// DA: a VT100 with the advanced video option. The line does what that
// terminal does and more, but not all of a VT220 (no 8-bit controls, soft
// fonts or user-defined keys), so it claims no more.
void csi_da1(EmuLine& l, const Seq& s) {
    if (arg0(s, 0) == 0) emu_reply(l, "\x1b[?1;2c");
}
// Secondary DA: the terminal type (0, VT100 class), velor's version as a
// number (0.9.0 is 900), and no cartridge.
void csi_da2(EmuLine& l, const Seq& s) {
    if (arg0(s, 0) != 0) return;
    int major = 0, minor = 0, patch = 0;
    std::sscanf(VELOR_VERSION, "%d.%d.%d", &major, &minor, &patch);
    char buf[48];
    std::snprintf(buf, sizeof buf, "\x1b[>0;%d;0c", major * 10000 + minor * 100 + patch);
    emu_reply(l, buf);
}

// XTVERSION: the name and version, in a DCS.
void csi_xtversion(EmuLine& l, const Seq& s) {
    if (arg0(s, 0) != 0) return;
    emu_reply(l, std::string("\x1bP>|velor ") + VELOR_VERSION + "\x1b\\");
}

// XTWINOPS: only the reports of the text area's size (18) and of the
// screen's (19, the same here); the rest changes nothing a line can.
void csi_xtwinops(EmuLine& l, const Seq& s) {
    const int v = arg0(s, 0);
    if (v != 18 && v != 19) return;
    char buf[48];
    std::snprintf(buf, sizeof buf, "\x1b[%d;%d;%dt", v == 18 ? 8 : 9, rows(l), cols(l));
    emu_reply(l, buf);
}

void csi_mouse_position(EmuLine& l, const Seq&) {
    if (emu_hooks.mouse_position) emu_hooks.mouse_position(l);
}

void csi_decstbm(EmuLine& l, const Seq& s) {
    const int top = arg(s, 0, 1) - 1;
    const int bottom = std::min(arg(s, 1, rows(l)), rows(l)) - 1;
    if (top >= bottom) return;
    l.scroll_top = static_cast<int16_t>(top);
    l.scroll_bottom = static_cast<int16_t>(bottom);
    cursor_to(l, 0, 0);
}

void csi_scosc(EmuLine& l, const Seq&) { emu_xterm_save_cursor(l, emu_xterm_saved(l)); }
void csi_scorc(EmuLine& l, const Seq&) { emu_xterm_restore_cursor(l, emu_xterm_saved(l)); }

// velterm's own: ESC [ v runs a local command, ESC [ w shows a status text.
void csi_local_command(EmuLine& l, const Seq&) { emu_begin_text(l, false); }
void csi_status_text(EmuLine& l, const Seq&) { emu_begin_text(l, true); }

// XTMODKEYS: of the key modifier options only modifyOtherKeys (resource 4)
// is kept, for the key encoder.
void csi_xtmodkeys(EmuLine& l, const Seq& s) {
    if (s.count >= 1 && s.param[0] == 4)
        l.modify_other_keys = static_cast<uint8_t>(s.count >= 2 && s.param[1] >= 0 && s.param[1] <= 2 ? s.param[1] : 0);
}

// DECSCUSR: 0..6 as the host asks; the presenter shows what it can.
void csi_decscusr(EmuLine& l, const Seq& s) {
    const int v = arg0(s, 0);
    if (v <= 6) l.cursor_shape = static_cast<uint8_t>(v);
}

// DECSTR: the modes back, the screen kept.
void csi_decstr(EmuLine& l, const Seq&) {
    l.cursor_keys_app = 0;
    l.keypad_app = false;
    l.autowrap = true;
    l.origin = false;
    l.insert_mode = false;
    l.cursor_visible = true;
    l.scroll_top = 0;
    l.scroll_bottom = static_cast<int16_t>(l.grid.rows - 1);
    std::fill(std::begin(l.g), std::end(l.g), 'B');
    l.gl = 0;
    l.pen = EmuPen{};
    l.saved = EmuLine::Saved{};
    l.alt_saved = EmuLine::Saved{};
    l.wrap_pending = false;
}

constexpr EmuXtermEntry csi_table[] = {
    {0, 0, '@', "ICH", csi_ich},
    {0, 0, 'A', "CUU", csi_cuu},
    {0, 0, 'B', "CUD", csi_cud},
    {0, 0, 'C', "CUF", csi_cuf},
    {0, 0, 'D', "CUB", csi_cub},
    {0, 0, 'E', "CNL", csi_cnl},
    {0, 0, 'F', "CPL", csi_cpl},
    {0, 0, 'G', "CHA", csi_cha},
    {0, 0, 'H', "CUP", csi_cup},
    {0, 0, 'I', "CHT", csi_cht},
    {0, 0, 'J', "ED", csi_ed},
    {'?', 0, 'J', "DECSED", csi_ed},
    {0, 0, 'K', "EL", csi_el},
    {'?', 0, 'K', "DECSEL", csi_el},
    {0, 0, 'L', "IL", csi_il},
    {0, 0, 'M', "DL", csi_dl},
    {0, 0, 'P', "DCH", csi_dch},
    {0, 0, 'S', "SU", csi_su},
    {0, 0, 'T', "SD", csi_sd},
    {0, 0, 'X', "ECH", csi_ech},
    {0, 0, 'Z', "CBT", csi_cbt},
    {0, 0, '`', "HPA", csi_cha},
    {0, 0, 'a', "HPR", csi_hpr},
    {0, 0, 'b', "REP", csi_rep},
    {0, 0, 'c', "DA1", csi_da1},
    {'>', 0, 'c', "DA2", csi_da2},
    {0, 0, 'd', "VPA", csi_vpa},
    {0, 0, 'e', "VPR", csi_vpr},
    {0, 0, 'f', "HVP", csi_cup},
    {0, 0, 'g', "TBC", csi_tbc},
    {0, 0, 'h', "SM", csi_sm},
    {'?', 0, 'h', "DECSET", csi_decset},
    {0, 0, 'l', "RM", csi_rm},
    {'?', 0, 'l', "DECRST", csi_decrst},
    {0, 0, 'm', "SGR", csi_sgr},
    {'>', 0, 'm', "XTMODKEYS", csi_xtmodkeys},
    {0, 0, 'n', "DSR", csi_dsr},
    {'?', 0, 'n', "DECDSR", csi_dsr},
    {0, 0, 'p', "velor mouse position", csi_mouse_position},
    {0, '!', 'p', "DECSTR", csi_decstr},
    {0, '$', 'p', "DECRQM", csi_decrqm},
    {'?', '$', 'p', "DECRQM", csi_decrqm},
    {0, ' ', 'q', "DECSCUSR", csi_decscusr},
    {'>', 0, 'q', "XTVERSION", csi_xtversion},
    {0, 0, 'r', "DECSTBM", csi_decstbm},
    {0, 0, 's', "SCOSC", csi_scosc},
    {0, 0, 't', "XTWINOPS", csi_xtwinops},
    {0, 0, 'u', "SCORC", csi_scorc},
    {0, 0, 'v', "velor local command", csi_local_command},
    {0, 0, 'w', "velor status text", csi_status_text},
};

// The entries of each final byte, for a lookup by final byte first.
struct FinalIndex {
    std::array<uint8_t, 64> first{};   // 1 + index of the first entry with that final; 0 none
    std::array<uint8_t, std::size(csi_table)> next{};   // 1 + the next entry of the same final; 0 none
};

constexpr FinalIndex make_index() {
    FinalIndex x{};
    for (size_t i = std::size(csi_table); i-- > 0;) {
        const int f = csi_table[i].final_byte - 0x40;
        x.next[i] = x.first[f];
        x.first[f] = static_cast<uint8_t>(i + 1);
    }
    return x;
}
constexpr FinalIndex csi_index = make_index();

const EmuXtermEntry* csi_find(const Seq& s) {
    if (s.final_byte < 0x40 || s.final_byte > 0x7E || s.inter_count > 1) return nullptr;
    const uint8_t inter = s.inter_count ? s.inter[0] : 0;
    for (int k = csi_index.first[s.final_byte - 0x40]; k != 0; k = csi_index.next[k - 1]) {
        const EmuXtermEntry& e = csi_table[k - 1];
        if (e.prefix == s.prefix && e.inter == inter) return &e;
    }
    return nullptr;
}

}  // namespace

EmuLine::Saved& emu_xterm_saved(EmuLine& l) { return l.alternate ? l.alt_saved : l.saved; }

void emu_xterm_save_cursor(EmuLine& l, EmuLine::Saved& s) {
    s.row = static_cast<int16_t>(l.cur_row);
    s.col = static_cast<int16_t>(l.cur_col);
    s.wrap_pending = l.wrap_pending;
    s.pen = l.pen;
    s.origin = l.origin;
    s.autowrap = l.autowrap;
    std::copy(std::begin(l.g), std::end(l.g), s.g);
    s.gl = l.gl;
}

void emu_xterm_restore_cursor(EmuLine& l, const EmuLine::Saved& s) {
    l.pen = s.pen;
    l.origin = s.origin;
    l.autowrap = s.autowrap;
    std::copy(std::begin(s.g), std::end(s.g), l.g);
    l.gl = s.gl;
    set_cursor(l, s.row, s.col);
    l.wrap_pending = s.wrap_pending && l.cur_col == cols(l) - 1;
}

void emu_xterm_reset(EmuLine& l) {
    const int r = l.grid.rows, c = l.grid.cols;
    l.alternate = false;
    l.alt_grid = EmuGrid{};
    l.screen_reversed = 0;
    csi_decstr(l, Seq{});
    l.cursor_keys_app = 0;
    l.newline_mode = false;
    l.bracketed_paste = false;
    l.focus_events = false;
    l.alt_scroll = false;
    l.mouse_mode = EMU_MOUSE_OFF;
    l.mouse_encoding = EMU_MOUSE_DEFAULT;
    l.modify_other_keys = 0;
    l.cursor_shape = 0;
    l.last_char = 0;
    l.alt_saved = EmuLine::Saved{};
    l.tab_stops.assign(c, 0);
    for (int i = 8; i < c; i += 8) l.tab_stops[i] = 1;
    // The grid's stamps go on from where they were: a reader sees every row changed.
    emu_grid_init(l.grid, r, c);
    set_cursor(l, 0, 0);
}

void emu_xterm_control(EmuLine& l, uint8_t b) {
    for (const ControlEntry& e : control_table) {
        if (e.byte == b) return e.handler(l);
    }
}

void emu_xterm_esc(EmuLine& l, const EmuSeq& s) {
    if (s.inter_count > 1) return;
    const uint8_t inter = s.inter_count ? s.inter[0] : 0;
    for (const EmuXtermEntry& e : esc_table) {
        if (e.inter == inter && (e.final_byte == s.final_byte || e.final_byte == 0)) return e.handler(l, s);
    }
}

void emu_xterm_csi(EmuLine& l, const EmuSeq& s) {
    if (const EmuXtermEntry* e = csi_find(s)) e->handler(l, s);
}

const char* emu_xterm_csi_name(const EmuSeq& s) {
    const EmuXtermEntry* e = csi_find(s);
    return e ? e->name : nullptr;
}
