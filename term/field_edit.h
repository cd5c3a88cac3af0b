// The one-row text field editor of the sibling programs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

enum { FIELD_CANCEL = 0, FIELD_STORE = 1, FIELD_HANGUP = -1 };

// Edits `text` in a field of `width` cells at (row, col), drawn in `attr`,
// scrolling sideways when the text is wider. Printable characters insert at
// the cursor (at most `limit` characters, a beep beyond), Backspace and Del
// delete, Left, Right, Home and End move. Enter gives FIELD_STORE with the
// edited text, Esc FIELD_CANCEL with `text` as it was, a hangup signal
// FIELD_HANGUP.
int field_edit(int row, int col, int width, size_t limit, std::string& text, uint16_t attr);
