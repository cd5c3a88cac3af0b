// A box over the screen that asks for one key: the cells under it, the
// cursor (place and shape) and the attribute kept while it shows and put
// back after, and the wait for the answer.
#pragma once
#include <cstdint>
#include <functional>

#include "screen.h"

struct ConBox {
    int top = 0, left = 0, rows = 0, cols = 0;
    ConBlock saved;
    int old_row = 0, old_col = 0, old_shape = 0;
    uint16_t old_attr = 0;
    bool open = false;
};

// Keeps what the box will cover and hides the cursor; the caller draws.
ConBox con_box_open(int top, int left, int rows, int cols);
// Puts back the cells, the cursor and the attribute (once).
void con_box_close(ConBox& b);
// The answer to the box: the first key typed after `mark` that `answer`
// maps to a value >= 0 (any other key beeps and is passed over); -1 on a
// hangup signal or when timeout_ms (-1: none) has passed.
int con_box_answer(uint64_t mark, int timeout_ms, const std::function<int(uint16_t)>& answer);
