// The one-row text field editor of the sibling programs and of velterm's
// windows.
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
// The same for text in UTF-8 (a file name as typed on a UTF-8 terminal):
// every character a key gives is taken, a character with its combining
// marks is one for the cursor, Backspace and Del, and shows in one cell
// (its code page glyph or best fit); `limit` counts bytes.
int field_edit_utf8(int row, int col, int width, size_t limit, std::string& text, uint16_t attr);
