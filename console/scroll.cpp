// Scrolling, inserting and deleting cells, and saving and restoring
// rectangles of the screen: each a single move of the cells that stay.
//
// The scroll window: while a flood is emulated the screen's cells live in a
// private run of rows, and a scroll from the top row moves where the screen
// starts in it instead of moving 23 rows at every line feed. Only the rows
// below the scrolled range (the status row) are moved; when the run is used
// up the 25 rows go back to its start. The cells the window stands for (the
// shared screen memory, which the presenter and started programs read) get
// the window's cells at every sync and when the window ends.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "console_internal.h"
#include "events.h"
#include "screen.h"

static constexpr size_t ROW_BYTES = CON_COLS * 2;
// Rows the window may move down before its cells go back to the start: a
// copy of the 25 rows at most once per this many line feeds.
static constexpr int WINDOW_SLACK_ROWS = 256;

namespace {

struct ScrollWindow {
    std::vector<uint8_t> rows;   // CON_ROWS + WINDOW_SLACK_ROWS rows
    uint8_t* owner = nullptr;    // the cells it stands for; null: off
    int first = 0;               // the run's row that is screen row 0
};
ScrollWindow window;

bool window_on_screen() { return window.owner && con_screen.screen_mem == con_window_at.screen; }

void window_at(int first) {
    window.first = first;
    con_window_at.screen = window.rows.data() + first * ROW_BYTES;
    con_screen.screen_mem = con_window_at.screen;
}

}  // namespace

ConWindowAt con_window_at;

void con_scroll_window_begin() {
    if (window.owner || !con_screen.screen_mem) return;
    window.rows.resize((CON_ROWS + WINDOW_SLACK_ROWS) * ROW_BYTES);
    window.owner = con_screen.screen_mem;
    con_window_at.owner = window.owner;
    std::memcpy(window.rows.data(), window.owner, CON_CELLS_BYTES);
    window_at(0);
}

void con_scroll_window_sync() {
    if (window_on_screen()) std::memcpy(window.owner, con_screen.screen_mem, CON_CELLS_BYTES);
}

void con_scroll_window_end() {
    if (!window.owner) return;
    if (window_on_screen()) {
        std::memcpy(window.owner, con_screen.screen_mem, CON_CELLS_BYTES);
        con_screen.screen_mem = window.owner;
    }
    window.owner = nullptr;
    con_window_at = {};
}

// A count beyond the range would blank rows outside it; keep it within.
static int range_lines(int top, int bottom, int lines) { return std::clamp(lines, 0, std::max(bottom - top + 1, 0)); }

void con_scroll_up(int top, int bottom, int lines) {
    lines = range_lines(top, bottom, lines);
    const int stay = bottom - top - lines + 1;
    con_mouse_show(0);
    if (top == 0 && lines > 0 && bottom < CON_ROWS && window_on_screen()) {
        int first = window.first;
        if (first + lines > WINDOW_SLACK_ROWS) {
            std::memmove(window.rows.data(), con_screen.screen_mem, CON_CELLS_BYTES);
            first = 0;
        }
        window_at(first + lines);
        // The rows below the range stay where they were on the screen.
        const int below = CON_ROWS - 1 - bottom;
        if (below > 0) std::memmove(con_cell(bottom + 1, 0), con_cell(bottom + 1 - lines, 0), below * ROW_BYTES);
        con_clear_rect(bottom - lines + 1, 0, lines, CON_COLS);
        con_mouse_show(1);
        return;
    }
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
