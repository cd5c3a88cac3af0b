// What the presenter is told to draw besides screen memory: a grid of
// Unicode cells (an xterm line's screen, or rows of its history) at the
// terminal's whole size, with screen memory shown over it.
#pragma once
#include <cstdint>

#include "../emu/grid.h"

// The cursor on the grid, by grid row (before the origin is applied) and column.
struct ConGridCursor {
    int row = 0, col = 0;
    bool visible = true;
    uint8_t shape = 0;   // DECSCUSR: 0 the terminal's default, 1..6 block, underline, bar (blinking, steady)
};

// The grid's row `first_row` is drawn on the terminal's top row. Null
// grid: screen memory alone, as for a classic line.
struct ConGridFrame {
    const EmuGrid* grid = nullptr;
    int first_row = 0;
    ConGridCursor cursor;
};

// Screen memory's see-through cell: where rows 0..23 hold it, the grid
// shows. Nothing of the program's own draws a zero byte with attribute 0.
inline constexpr uint8_t CON_SEE_THROUGH_CHAR = 0;
inline constexpr uint8_t CON_SEE_THROUGH_ATTR = 0;
