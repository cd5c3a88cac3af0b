// A line's emulator record, its screens' size and the replies to the host.
#include <algorithm>

#include "emu.h"

#include "../console/screen.h"

namespace {

bool replies_held = false;

void tabs_every_8(EmuLine& l, int from) {
    for (int c = from; c < static_cast<int>(l.tab_stops.size()); ++c) l.tab_stops[c] = c % 8 == 0 && c > 0;
}

}  // namespace

EmuLine emu_line_new(EmuProfile profile) {
    EmuLine l;
    l.profile = profile;
    if (profile == EmuProfile::xterm) {
        emu_grid_init(l.grid, EMU_XTERM_ROWS, EMU_XTERM_COLS);
        l.tab_stops.assign(EMU_XTERM_COLS, 0);
        tabs_every_8(l, 0);
        l.scroll_bottom = EMU_XTERM_ROWS - 1;
    }
    return l;
}

const EmuGrid& emu_shown_grid(const EmuLine& l) { return l.alternate && l.alt_grid.rows > 0 ? l.alt_grid : l.grid; }
EmuGrid& emu_active_grid(EmuLine& l) { return l.alternate && l.alt_grid.rows > 0 ? l.alt_grid : l.grid; }

EmuCursor emu_cursor(const EmuLine& l) {
    EmuCursor c;
    const EmuGrid& g = emu_shown_grid(l);
    c.row = std::clamp(l.cur_row, 0, std::max(g.rows - 1, 0));
    c.col = std::clamp(l.cur_col, 0, std::max(g.cols - 1, 0));
    c.visible = l.cursor_visible;
    c.shape = l.cursor_shape;
    return c;
}

void emu_resize(EmuLine& l, int rows, int cols) {
    if (l.profile != EmuProfile::xterm) return;
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    EmuGrid& g = l.grid;
    if (rows == g.rows && cols == g.cols) return;
    // Rows above the cursor leave the main screen first so its row stays
    // on screen; while the alternate screen is shown, the main screen's
    // cursor is the one ?1049 saved.
    const int cursor_row = l.alternate ? l.saved.row : l.cur_row;
    const int over = std::min(std::max(cursor_row + 1 - rows, 0), g.rows);
    if (over > 0) {
        if (emu_hooks.grid_scrolled_off) emu_hooks.grid_scrolled_off(l, g, over);
        emu_grid_scroll_up(g, 0, g.rows - 1, over, EmuCell{});
        if (!l.alternate) l.cur_row -= over;
        l.saved.row = static_cast<int16_t>(std::max(l.saved.row - over, 0));
    }
    emu_grid_resize(g, rows, cols);
    if (l.alt_grid.rows > 0) emu_grid_resize(l.alt_grid, rows, cols);
    const int old_cols = static_cast<int>(l.tab_stops.size());
    l.tab_stops.resize(cols, 0);
    if (cols > old_cols) tabs_every_8(l, old_cols);
    l.scroll_top = 0;
    l.scroll_bottom = static_cast<int16_t>(rows - 1);
    l.cur_row = std::clamp(l.cur_row, 0, rows - 1);
    l.cur_col = std::clamp(l.cur_col, 0, cols - 1);
    l.wrap_pending = false;
    auto clamp_saved = [&](EmuLine::Saved& s) {
        s.row = static_cast<int16_t>(std::clamp<int>(s.row, 0, rows - 1));
        s.col = static_cast<int16_t>(std::clamp<int>(s.col, 0, cols - 1));
    };
    clamp_saved(l.saved);
    clamp_saved(l.alt_saved);
}

void emu_hold_replies(bool hold) { replies_held = hold; }

void emu_reply(EmuLine& l, std::string_view bytes) {
    if (replies_held || !emu_hooks.reply) return;
    emu_hooks.reply(l, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void emu_line_reverse_screen(EmuLine& l, bool on) {
    // The cells shown now are swapped: a second request in the same state
    // must not swap them back.
    if (on == (l.screen_reversed != 0)) return;
    con_reverse_rect(0, 0, 24, 80);
    l.screen_reversed = on ? 1 : 0;
}
