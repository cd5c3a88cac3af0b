// Scrolling, inserting and deleting cells, and saving and restoring
// rectangles of the screen: each a single move of the cells that stay.
#include <algorithm>
#include <cstring>
#include <new>

#include "events.h"
#include "screen.h"

// Full-width rows lie end to end in screen memory, 160 bytes each, so a run of them moves as one
// block.
static constexpr size_t ROW_BYTES = CON_COLS * 2;

// A count beyond the range would blank rows outside it; keep it within.
static int range_lines(int top, int bottom, int lines) { return std::clamp(lines, 0, std::max(bottom - top + 1, 0)); }

void con_scroll_up(int top, int bottom, int lines) {
    lines = range_lines(top, bottom, lines);
    const int stay = bottom - top - lines + 1;
    con_mouse_show(0);
    if (stay > 0 && lines > 0) std::memmove(con_cell(top, 0), con_cell(top + lines, 0), stay * ROW_BYTES);
    con_clear_rect(bottom - lines + 1, 0, lines, CON_COLS);
    con_mouse_show(1);
}

void con_scroll_down(int top, int bottom, int lines) {
    lines = range_lines(top, bottom, lines);
    const int stay = bottom - top - lines + 1;
    con_mouse_show(0);
    // Source and destination overlap whenever stay exceeds lines, hence memmove. The move must
    // come before the clear, which overwrites the top rows.
    if (stay > 0 && lines > 0) std::memmove(con_cell(top + lines, 0), con_cell(top, 0), stay * ROW_BYTES);
    con_clear_rect(top, 0, lines, CON_COLS);
    con_mouse_show(1);
}

void con_insert_char(uint8_t ch) {
    const int row = con_screen.cursor_row;
    const int col = con_screen.cursor_col;
    con_mouse_show(0);
    // The tail shifts before the new character lands on the cursor cell, and the cell in column 79
    // is lost. At column 10, 69 cells move; at column 79 there is nothing to shift.
    if (col < CON_COLS - 1) std::memmove(con_cell(row, col + 1), con_cell(row, col), (CON_COLS - 1 - col) * 2);
    con_put_char(ch);
    con_mouse_show(1);
}

void con_delete_char() {
    const int row = con_screen.cursor_row;
    const int col = con_screen.cursor_col;
    con_mouse_show(0);
    if (col < CON_COLS - 1) std::memmove(con_cell(row, col), con_cell(row, col + 1), (CON_COLS - 1 - col) * 2);
    // The cursor stays put; the freed last column gets a blank in the current attribute.
    con_clear_rect(row, CON_COLS - 1, 1, 1);
    con_mouse_show(1);
}

// A rectangle with zero rows or columns gives a present but empty block, unlike the nullopt of a
// negative size.
ConBlock con_save_rect(int top, int left, int rows, int cols) {
    if (rows < 0 || cols < 0) return std::nullopt;
    const size_t row_bytes = static_cast<size_t>(cols) * 2;
    ConBlock block;
    try {
        block.emplace(static_cast<size_t>(rows) * row_bytes);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    con_mouse_show(0);
    for (int r = 0; r < rows && row_bytes > 0; ++r)
        std::memcpy(block->data() + r * row_bytes, con_cell(top + r, left), row_bytes);
    con_mouse_show(1);
    return block;
}

// Pass the same rows and cols as for the save: the block holds no geometry, so another width would
// split its bytes into the wrong rows.
void con_restore_rect(ConBlock& block, int top, int left, int rows, int cols) {
    if (!block) return;
    const size_t row_bytes = cols > 0 ? static_cast<size_t>(cols) * 2 : 0;
    con_mouse_show(0);
    // Never copy more than the block holds, whatever geometry comes back.
    for (int r = 0; r < rows && row_bytes > 0 && (r + 1) * row_bytes <= block->size(); ++r)
        std::memcpy(con_cell(top + r, left), block->data() + r * row_bytes, row_bytes);
    con_mouse_show(1);
    block.reset();
}
