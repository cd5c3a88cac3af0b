// xterm's private modes (DECSET, DECRST): cursor keys, screen reversal,
// origin, wrap, the cursor, the alternate screen, mouse tracking and
// bracketed paste.
#include <algorithm>
#include <cstring>

#include "../console/screen.h"
#include "emu.h"

namespace {

// Acts on each parameter of a mode sequence by setting fields of the line or calling the cursor
// and reversal helpers. The screen not in view lives in the line's other_cells, as character and
// attribute byte pairs, and trades places with the console's cells on a switch. Modes 1048 and
// 1049 share one saved cursor, alt_saved.
constexpr size_t HOST_CELLS = 24 * 80 * 2;

// Exchanges in place, so a second call undoes the first. Before first use the store is not 3840
// bytes long and is filled with blanks in the base attribute.
void swap_screens(EmuLine& l) {
    if (l.other_cells.size() != HOST_CELLS) {
        l.other_cells.assign(HOST_CELLS, 0);
        for (size_t i = 0; i < HOST_CELLS; i += 2) {
            l.other_cells[i] = ' ';
            l.other_cells[i + 1] = static_cast<uint8_t>(con_screen.base_attr);
        }
    }
    uint8_t* cells = con_cell(0, 0);
    std::swap_ranges(cells, cells + HOST_CELLS, l.other_cells.begin());
}

// To the alternate screen or back; clear: the alternate screen blank
// after the switch (1049 on entry, 1047 on leaving).
void alternate(EmuLine& l, bool on, bool clear_on_entry, bool clear_on_leave) {
    // Swapping again when already there would bring the wrong screen into view, so a repeat at
    // most clears.
    if (on == l.alternate) {
        if (on && clear_on_entry) con_clear_rect(0, 0, 24, 80);
        return;
    }
    const int r = con_screen.cursor_row, c = con_screen.cursor_col;
    // This clear must come before the swap: it blanks the alternate screen, where after it the
    // main one would be lost.
    if (!on && clear_on_leave) con_clear_rect(0, 0, 24, 80);
    swap_screens(l);
    l.alternate = on;
    if (on && clear_on_entry) con_clear_rect(0, 0, 24, 80);
    con_set_cursor(r, c);
}

void mode(EmuLine& l, int m, bool set) {
    switch (m) {
    case 1: l.cursor_keys_app = set ? 1 : 0; break;
    case 5: emu_line_reverse_screen(l, set); break;
    case 6:
        l.origin = set;
        con_set_cursor(set ? l.scroll_top : 0, 0);
        break;
    case 7: l.autowrap = set; break;
    case 25:
        l.cursor_visible = set;
        emu_xterm_show_cursor(l);
        break;
    case 47: alternate(l, set, false, false); break;
    case 1047: alternate(l, set, false, true); break;
    case 1048:
        if (set) emu_xterm_save_cursor(l, l.alt_saved);
        else emu_xterm_restore_cursor(l, l.alt_saved);
        break;
    case 1049:
        if (set) {
            // Entering twice must not overwrite the main screen's saved cursor with the
            // alternate's.
            if (!l.alternate) emu_xterm_save_cursor(l, l.alt_saved);
            alternate(l, true, true, false);
        } else if (l.alternate) {
            alternate(l, false, false, false);
            // Comes after the switch, since alternate() puts back the cursor it found.
            emu_xterm_restore_cursor(l, l.alt_saved);
        }
        break;
    case 9: l.mouse_mode = set ? EMU_MOUSE_X10 : EMU_MOUSE_OFF; break;
    case 1000: l.mouse_mode = set ? EMU_MOUSE_NORMAL : EMU_MOUSE_OFF; break;
    case 1002: l.mouse_mode = set ? EMU_MOUSE_BUTTON : EMU_MOUSE_OFF; break;
    case 1003: l.mouse_mode = set ? EMU_MOUSE_ANY : EMU_MOUSE_OFF; break;
    case 1006:
        if (set) l.mouse_encoding = EMU_MOUSE_SGR;
        else if (l.mouse_encoding == EMU_MOUSE_SGR) l.mouse_encoding = EMU_MOUSE_DEFAULT;
        break;
    case 1015:
        if (set) l.mouse_encoding = EMU_MOUSE_URXVT;
        else if (l.mouse_encoding == EMU_MOUSE_URXVT) l.mouse_encoding = EMU_MOUSE_DEFAULT;
        break;
    case 66: l.keypad_app = set; break;
    case 2004: l.bracketed_paste = set; break;
    default: break;   // 3, 4, 12, 1004, 1005, 1034 ... : nothing the screen can show
    }
}

}  // namespace

void emu_xterm_set_mode(EmuLine& l, const EmuSeq& s, bool set) {
    for (int i = 0; i < s.count; ++i) mode(l, s.param[i], set);
}
