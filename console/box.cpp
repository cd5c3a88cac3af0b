// A box over the screen that asks for one key.
#include "box.h"

#include <algorithm>
#include <chrono>

#include "events.h"
#include "terminal.h"

// The cursor's place, attribute and shape are read before the shape is set to 0; read afterwards,
// the shape kept for closing would be the hidden one.
ConBox con_box_open(int top, int left, int rows, int cols) {
    ConBox b;
    b.top = top, b.left = left, b.rows = rows, b.cols = cols;
    b.old_row = con_screen.cursor_row;
    b.old_col = con_screen.cursor_col;
    b.old_attr = con_screen.attr_word;
    b.old_shape = con_screen.cursor_shape;
    b.saved = con_save_rect(top, left, rows, cols);
    con_set_cursor_shape(0);
    b.open = true;
    return b;
}

void con_box_close(ConBox& b) {
    // A second close would paint the old cells over whatever has been drawn since the first.
    if (!b.open) return;
    con_restore_rect(b.saved, b.top, b.left, b.rows, b.cols);
    con_set_attr(b.old_attr);
    con_set_cursor(b.old_row, b.old_col);
    con_set_cursor_shape(b.old_shape);
    b.open = false;
}

int con_box_answer(uint64_t mark, int timeout_ms, const std::function<int(uint16_t)>& answer) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so refused keys do not extend the wait: with 500 ms allowed, a wrong key at 200
    // ms leaves about 300. A negative timeout never reads it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
        int left = -1;
        // Stays -1, no limit, for a negative timeout; otherwise the clamp keeps an overrun
        // deadline from turning into that.
        if (timeout_ms >= 0)
            left = static_cast<int>(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
        uint16_t code = 0;
        if (!con_wait_key_after(mark, &code, left)) return -1;
        const int a = answer(code);
        if (a >= 0) return a;
        con_beep();
    }
}
