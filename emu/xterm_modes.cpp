// xterm's modes: the ANSI ones (SM, RM: insert, new line) and the private
// ones (DECSET, DECRST): cursor keys, screen reversal, origin, wrap, the
// cursor, the alternate screens, mouse tracking and its encodings, focus
// events, bracketed paste. A table by number, so DECRQM answers for exactly
// the modes the line keeps.
#include <algorithm>

#include "emu.h"
#include "xterm_internal.h"

namespace {

// The alternate grid is made anew only when its size differs from the main grid's, so a plain
// switch under mode 47 can show what was left there earlier. A repeated set returns at once and
// leaves the shown grid untouched.
void to_alternate(EmuLine& l) {
    if (l.alternate) return;
    const EmuGrid& g = l.grid;
    if (l.alt_grid.rows != g.rows || l.alt_grid.cols != g.cols) emu_grid_init(l.alt_grid, g.rows, g.cols);
    l.alternate = true;
    // The display still holds the other grid's rows, so every row has to count as changed.
    emu_grid_touch_all(l.alt_grid);
}

void to_main(EmuLine& l) {
    if (!l.alternate) return;
    l.alternate = false;
    emu_grid_touch_all(l.grid);
}

// Works on alt_grid directly, whichever screen is shown, and fills it with blanks made from the
// current pen. The cursor stays where it is.
void clear_alternate(EmuLine& l) {
    EmuGrid& g = l.alt_grid;
    const EmuCell b = emu_blank(l.pen);
    for (int r = 0; r < g.rows; ++r) emu_grid_erase(g, r, 0, g.cols, b);
}

// Reads the size of the active grid, so it is called after the switch, not before.
void keep_cursor_in(EmuLine& l) {
    const EmuGrid& g = emu_active_grid(l);
    l.cur_row = std::clamp(l.cur_row, 0, g.rows - 1);
    l.cur_col = std::clamp(l.cur_col, 0, g.cols - 1);
}

// The tracking modes share one field, so setting one replaces another. A reset counts only for the
// mode in force: after ?1000h and ?1003h, ?1000l changes nothing, while ?1003l turns tracking off
// and does not bring 1000 back.
void set_mouse(EmuLine& l, uint8_t mode, bool set) {
    if (set) l.mouse_mode = mode;
    else if (l.mouse_mode == mode) l.mouse_mode = EMU_MOUSE_OFF;
}

// The same rule as for tracking: resetting 1006 while 1015 is in force leaves 1015 in place.
void set_encoding(EmuLine& l, uint8_t enc, bool set) {
    if (set) l.mouse_encoding = enc;
    else if (l.mouse_encoding == enc) l.mouse_encoding = EMU_MOUSE_DEFAULT;
}

// An entry is known by its number and dec together; name takes no part in the lookup.
struct ModeEntry {
    bool dec;
    int number;
    const char* name;
    void (*set)(EmuLine&, bool on);
    bool (*get)(const EmuLine&);   // nullptr: permanently reset
};

constexpr ModeEntry modes[] = {
    {false, 4, "IRM", [](EmuLine& l, bool on) { l.insert_mode = on; }, [](const EmuLine& l) { return l.insert_mode; }},
    {false, 20, "LNM", [](EmuLine& l, bool on) { l.newline_mode = on; },
     [](const EmuLine& l) { return l.newline_mode; }},
    {true, 1, "DECCKM", [](EmuLine& l, bool on) { l.cursor_keys_app = on ? 1 : 0; },
     [](const EmuLine& l) { return l.cursor_keys_app != 0; }},
    {true, 3, "DECCOLM", [](EmuLine&, bool) {}, nullptr},   // the width is the terminal's
    {true, 5, "DECSCNM", [](EmuLine& l, bool on) {
         // Compared before the assignment below, so that setting the state it already has causes
         // no full redraw.
         if (on != (l.screen_reversed != 0)) emu_grid_touch_all(emu_active_grid(l));
         l.screen_reversed = on ? 1 : 0;
     },
     [](const EmuLine& l) { return l.screen_reversed != 0; }},
    {true, 6, "DECOM", [](EmuLine& l, bool on) {
         // Set or reset, the cursor goes home: with scroll_top at 5, a set puts it on row 5 and a
         // reset on row 0.
         l.origin = on;
         l.cur_row = on ? l.scroll_top : 0;
         l.cur_col = 0;
         l.wrap_pending = false;
     },
     [](const EmuLine& l) { return l.origin; }},
    {true, 7, "DECAWM", [](EmuLine& l, bool on) {
         l.autowrap = on;
         // A pending wrap left standing would take effect if autowrap came back on before the next
         // character.
         if (!on) l.wrap_pending = false;
     },
     [](const EmuLine& l) { return l.autowrap; }},
    {true, 9, "X10 mouse", [](EmuLine& l, bool on) { set_mouse(l, EMU_MOUSE_X10, on); },
     [](const EmuLine& l) { return l.mouse_mode == EMU_MOUSE_X10; }},
    {true, 25, "DECTCEM", [](EmuLine& l, bool on) { l.cursor_visible = on; },
     [](const EmuLine& l) { return l.cursor_visible; }},
    {true, 47, "alternate screen", [](EmuLine& l, bool on) {
         if (on) to_alternate(l);
         else to_main(l);
         keep_cursor_in(l);
     },
     [](const EmuLine& l) { return l.alternate; }},
    {true, 66, "DECNKM", [](EmuLine& l, bool on) { l.keypad_app = on; }, [](const EmuLine& l) { return l.keypad_app; }},
    {true, 1000, "mouse normal tracking", [](EmuLine& l, bool on) { set_mouse(l, EMU_MOUSE_NORMAL, on); },
     [](const EmuLine& l) { return l.mouse_mode == EMU_MOUSE_NORMAL; }},
    {true, 1002, "mouse button-event tracking", [](EmuLine& l, bool on) { set_mouse(l, EMU_MOUSE_BUTTON, on); },
     [](const EmuLine& l) { return l.mouse_mode == EMU_MOUSE_BUTTON; }},
    {true, 1003, "mouse any-event tracking", [](EmuLine& l, bool on) { set_mouse(l, EMU_MOUSE_ANY, on); },
     [](const EmuLine& l) { return l.mouse_mode == EMU_MOUSE_ANY; }},
    {true, 1004, "focus events", [](EmuLine& l, bool on) { l.focus_events = on; },
     [](const EmuLine& l) { return l.focus_events; }},
    {true, 1006, "SGR mouse", [](EmuLine& l, bool on) { set_encoding(l, EMU_MOUSE_SGR, on); },
     [](const EmuLine& l) { return l.mouse_encoding == EMU_MOUSE_SGR; }},
    {true, 1007, "alternate scroll", [](EmuLine& l, bool on) { l.alt_scroll = on; },
     [](const EmuLine& l) { return l.alt_scroll; }},
    {true, 1015, "urxvt mouse", [](EmuLine& l, bool on) { set_encoding(l, EMU_MOUSE_URXVT, on); },
     [](const EmuLine& l) { return l.mouse_encoding == EMU_MOUSE_URXVT; }},
    {true, 1047, "alternate screen, cleared on leaving", [](EmuLine& l, bool on) {
         if (on) {
             to_alternate(l);
         } else if (l.alternate) {
             // Inside the test for the alternate screen, so a stray ?1047l on the main screen
             // erases nothing.
             clear_alternate(l);
             to_main(l);
         }
         keep_cursor_in(l);
     },
     [](const EmuLine& l) { return l.alternate; }},
    {true, 1048, "save cursor", [](EmuLine& l, bool on) {
         if (on) emu_xterm_save_cursor(l, emu_xterm_saved(l));
         else emu_xterm_restore_cursor(l, emu_xterm_saved(l));
     },
     [](const EmuLine&) { return false; }},
    {true, 1049, "alternate screen with the cursor saved", [](EmuLine& l, bool on) {
         // The main screen's DECSC record: ?1049l restores it even when no
         // set came before (what ESC 7 saved, or the start).
         if (on) {
             // Only on the way in from the main screen: a second ?1049h would otherwise overwrite
             // the main screen's saved cursor with the alternate's.
             if (!l.alternate) emu_xterm_save_cursor(l, l.saved);
             to_alternate(l);
             // Follows the switch, which may have remade the grid at a new size. A repeated ?1049h
             // clears the screen again.
             clear_alternate(l);
         } else {
             to_main(l);
             emu_xterm_restore_cursor(l, l.saved);
         }
     },
     [](const EmuLine& l) { return l.alternate; }},
    {true, 2004, "bracketed paste", [](EmuLine& l, bool on) { l.bracketed_paste = on; },
     [](const EmuLine& l) { return l.bracketed_paste; }},
};

// Both parts must match, so private mode 4 does not find IRM. Returns nullptr for a mode the table
// lacks.
const ModeEntry* find(int m, bool dec) {
    for (const ModeEntry& e : modes)
        if (e.number == m && e.dec == dec) return &e;
    return nullptr;
}

}  // namespace

// A mode not in the table is ignored without a trace.
void emu_xterm_mode(EmuLine& l, int m, bool dec, bool set) {
    if (const ModeEntry* e = find(m, dec)) e->set(l, set);
}

// DECCOLM has no getter and gives 4; 1048 is an action rather than a state and gives 2 each time.
// 47, 1047 and 1049 read the same flag, so they answer alike however the screen was switched.
int emu_xterm_mode_state(const EmuLine& l, int m, bool dec) {
    const ModeEntry* e = find(m, dec);
    if (!e) return 0;
    if (!e->get) return 4;
    return e->get(l) ? 1 : 2;
}
