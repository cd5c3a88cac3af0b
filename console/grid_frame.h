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
// A span of cells shown reversed (a selection being made): from
// (row1, col1) in reading order to (row2, col2), that cell not included.
struct ConGridMark {
    bool on = false;
    int row1 = 0, col1 = 0, row2 = 0, col2 = 0;
    bool operator==(const ConGridMark&) const = default;
    bool covers(int row, int col) const {
        if (!on || row < row1 || row > row2) return false;
        if (row == row1 && col < col1) return false;
        return !(row == row2 && col >= col2);
    }
};

struct ConGridFrame {
    const EmuGrid* grid = nullptr;
    int first_row = 0;
    ConGridCursor cursor;
    ConGridMark mark;   // in grid rows and columns
    // DECSCNM: the whole screen in reverse video, drawn as xterm draws it
    // (the default colours swapped, every cell's reverse rendition inverted).
    bool reversed = false;
};

// Screen memory's see-through cell: where rows 0..23 hold it, the grid
// shows. Nothing of the program's own draws a zero byte with attribute 0.
inline constexpr uint8_t CON_SEE_THROUGH_CHAR = 0;
inline constexpr uint8_t CON_SEE_THROUGH_ATTR = 0;
