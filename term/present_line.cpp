// What the presenter draws for the line loop: an xterm line's own screen at
// the terminal's whole size, with velterm's windows, boxes and the status
// row over it; a classic line's screen is screen memory alone, as ever.
// While an xterm line is shown, rows 0..23 of screen memory are see-through
// except where a window of velterm's own (or of a program it started)
// draws, so the windows need nothing of their own to show over the grid.
#include <cstring>

#include "../console/events.h"
#include "../console/screen.h"
#include "../console/terminal.h"
#include "lines_internal.h"

namespace {

ConGridFrame shown_line_frame() {
    const EmuGrid* g = shown_grid();
    if (!g || !line_shown_now()) return {};
    const EmuLine& e = shown_emu();
    const EmuCursor c = emu_cursor(e);
    return ConGridFrame{g, 0, ConGridCursor{c.row, c.col, c.visible, c.shape}, {}, e.screen_reversed != 0};
}

}  // namespace

void present_install() { con_set_grid_source(shown_line_frame); }

const EmuGrid* shown_grid() {
    const EmuLine& e = shown_emu();
    if (e.profile != EmuProfile::xterm) return nullptr;
    const EmuGrid& g = emu_shown_grid(e);
    return g.rows > 0 && g.cols > 0 ? &g : nullptr;
}

void present_see_through() {
    if (!shown_grid()) return;
    uint8_t* cells = con_screen_memory()->cells;
    for (int i = 0; i < (CON_ROWS - 1) * CON_COLS; ++i) {
        cells[i * 2] = CON_SEE_THROUGH_CHAR;
        cells[i * 2 + 1] = CON_SEE_THROUGH_ATTR;
    }
}

void mouse_grid_cell(int* row, int* col) {
    // Without a frame of the grid yet (headless), the screen cell is the grid's.
    const bool known = con_input.last_mouse_grid_row >= 0 && con_input.last_mouse_grid_col >= 0;
    *row = known ? con_input.last_mouse_grid_row : con_input.last_mouse_row;
    *col = known ? con_input.last_mouse_grid_col : con_input.last_mouse_col;
}
