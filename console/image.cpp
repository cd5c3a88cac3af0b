// Screen images (the 4000 bytes of cells, then the cursor row, column,
// shape and attribute word as little-endian 16-bit words) and text spans.
#include "image.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "events.h"
#include "screen.h"

static constexpr size_t ROW_BYTES = CON_COLS * 2;

static void put_word(FILE* f, int v) {
    const uint16_t w = static_cast<uint16_t>(v);
    const unsigned char b[2] = {static_cast<unsigned char>(w & 0xFF), static_cast<unsigned char>(w >> 8)};
    fwrite(b, 1, 2, f);
}

static bool get_word(FILE* f, int16_t& v) {
    unsigned char b[2];
    if (fread(b, 1, 2, f) != 2) return false;
    v = static_cast<int16_t>(b[0] | (b[1] << 8));
    return true;
}

void con_save_screen(FILE* f) {
    con_mouse_show(0);
    for (int r = 0; r < CON_ROWS; ++r) fwrite(con_cell(r, 0), 2, CON_COLS, f);
    put_word(f, con_screen.cursor_row);
    put_word(f, con_screen.cursor_col);
    put_word(f, con_screen.cursor_shape);
    put_word(f, con_screen.attr_word);
    con_mouse_show(1);
}

// A short file fills what it holds: whole cells that were read replace the
// screen's, rows and cells not read stay as they are, and a cursor, shape
// or attribute word not read keeps its current value. A cursor off the
// screen or an unknown shape (a damaged file) is not taken either, so later
// output cannot land outside the cells.
void con_load_screen(FILE* f) {
    con_mouse_show(0);
    bool complete = true;
    for (int r = 0; r < CON_ROWS && complete; ++r) {
        uint8_t row[ROW_BYTES];
        const size_t got = fread(row, 1, ROW_BYTES, f);
        std::memcpy(con_cell(r, 0), row, got - got % 2);
        complete = got == ROW_BYTES;
    }
    int16_t row = con_screen.cursor_row, col = con_screen.cursor_col;
    int16_t shape = static_cast<int16_t>(con_screen.cursor_shape);
    int16_t attr = static_cast<int16_t>(con_screen.attr_word);
    int16_t v = 0;
    if (complete && (complete = get_word(f, v))) row = v;
    if (complete && (complete = get_word(f, v))) col = v;
    if (complete && (complete = get_word(f, v))) shape = v;
    if (complete && (complete = get_word(f, v))) attr = v;
    // Column 80 is where the cursor stands after output in column 79.
    if (row < 0 || row >= CON_ROWS || col < 0 || col > CON_COLS) {
        row = con_screen.cursor_row;
        col = con_screen.cursor_col;
    }
    if (shape < 0 || shape > 2) shape = static_cast<int16_t>(con_screen.cursor_shape);
    con_set_cursor(row, col);
    con_set_cursor_shape(shape);
    con_set_attr(static_cast<uint16_t>(attr));
    con_mouse_show(1);
}

void con_write_text(FILE* f, int first_row, int first_col, int last_row, int last_col) {
    for (int r = first_row; r <= last_row; ++r) {
        const int from = r == first_row ? first_col : 0;
        const int to = r == last_row ? last_col : CON_COLS - 1;
        std::string text;
        for (int c = from; c <= to; ++c) text.push_back(static_cast<char>(con_cell(r, c)[0]));
        while (!text.empty() && text.back() == ' ') text.pop_back();
        // Written as a C string: a zero byte in a cell ends the row's text.
        fputs(text.c_str(), f);
        if (r != last_row) fputc('\n', f);
    }
}
