// Text screen primitives: the attribute word, the logical and hardware
// cursor, the cursor shape and direct writes into the cells.
#include "screen.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "console_internal.h"
#include "events.h"
#include "terminal.h"

ConScreenState con_screen;

// The display adapter class a colour terminal stands for (a colour VGA);
// only the value 1 (monochrome adapter) changes anything.
static constexpr int ADAPTER_MDA = 1;
static constexpr int ADAPTER_COLOUR = 8;

// The cells are the first member of the shared screen memory, so the
// pointer set up by con_video_setup also reaches the hardware cursor.
// The scroll window keeps only cells: the cursor is its owner's.
static ScreenMemory* screen_memory() {
    uint8_t* m = con_screen.screen_mem;
    if (!m) return con_screen_memory();
    if (m == con_window_at.screen) m = con_window_at.owner;
    return reinterpret_cast<ScreenMemory*>(m);
}

// n cells of the characters in `text` (or blanks when it is null) with one
// attribute; sixteen at a time where the processor has the vector moves.
static void fill_cells(uint8_t* c, const uint8_t* text, int n, uint8_t attr) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi8(static_cast<char>(attr));
    const __m128i blanks = _mm_set1_epi8(0x20);
    for (; i + 16 <= n; i += 16) {
        const __m128i t = text ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)) : blanks;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 2 * i), _mm_unpacklo_epi8(t, a));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + 2 * i + 16), _mm_unpackhi_epi8(t, a));
    }
#endif
    for (; i < n; ++i) {
        c[2 * i] = text ? text[i] : 0x20;
        c[2 * i + 1] = attr;
    }
}

static void put_cell(int row, int col, uint8_t ch) {
    uint8_t* c = con_cell(row, col);
    c[0] = ch;
    c[1] = con_screen.cur_attr;
}

void con_video_setup(uint16_t mono_attr, uint16_t color_attr) {
    bool mono = con_display_mono();
    con_screen.adapter = mono ? ADAPTER_MDA : ADAPTER_COLOUR;
    con_screen.base_attr = mono ? mono_attr : color_attr;
    con_set_attr(con_screen.base_attr);
    con_screen.screen_mem = con_screen_cells();

    // Start where the hardware cursor stands (off the status row); the
    // hardware cursor itself is not moved.
    int row = 0, col = 0;
    con_read_cursor(&row, &col);
    if (row >= 24) row = 23;
    con_screen.cursor_row = static_cast<int16_t>(row);
    con_screen.cursor_col = static_cast<int16_t>(col);

    con_mouse_setup();
}

uint8_t con_reverse_attr(uint8_t a) {
    return static_cast<uint8_t>(((a & 0x70) >> 4) | ((a & 0x07) << 4) | (a & 0x08));
}

void con_set_attr(uint16_t word) {
    uint8_t a = static_cast<uint8_t>(word & 0xFF);
    if (word & ATTR_BOLD) a |= 0x08;
    if (word & ATTR_REVERSE) a = con_reverse_attr(a);
    if ((word & ATTR_UNDERLINE) && con_screen.adapter == ADAPTER_MDA) a |= 0x01;
    con_screen.cur_attr = a;
    con_screen.attr_word = word;
}

void con_set_cursor(int row, int col) {
    con_screen.cursor_row = static_cast<int16_t>(row);
    con_screen.cursor_col = static_cast<int16_t>(col);
    ScreenMemory* m = screen_memory();
    m->hw_row = static_cast<int16_t>(std::min(row, 23));
    m->hw_col = static_cast<int16_t>(std::min(col, 79));
}

void con_read_cursor(int* row, int* col) {
    const ScreenMemory* m = con_screen_memory();
    *row = m->hw_row;
    *col = m->hw_col;
}

void con_set_cursor_shape(int shape) {
    ScreenMemory* m = con_screen_memory();
    if (shape == 1 || shape == 2) {
        // A visible cursor appears where output goes; stored unclamped
        // (the presenter keeps it on the screen).
        m->hw_row = con_screen.cursor_row;
        m->hw_col = con_screen.cursor_col;
    }
    m->hw_shape = static_cast<int16_t>(shape);
    con_screen.cursor_shape = shape;
}

void con_put_char(uint8_t ch) {
    // The pointer is the terminal's own, drawn outside screen memory: a
    // cell written under it needs no hiding.
    put_cell(con_screen.cursor_row, con_screen.cursor_col, ch);
    con_set_cursor(con_screen.cursor_row, con_screen.cursor_col + 1);
}

void con_put_chars(const uint8_t* text, int n) {
    const int row = con_screen.cursor_row, col = con_screen.cursor_col;
    fill_cells(con_cell(row, col), text, n, con_screen.cur_attr);
    con_set_cursor(row, col + n);
}

void con_put_string(const char* text) {
    const int start_col = con_screen.cursor_col;
    int row = con_screen.cursor_row;
    int col = start_col;
    con_mouse_show(0);
    for (const char* p = text; *p; ++p) {
        // A newline is stored like any character, then output goes on at
        // the start column of the next row.
        put_cell(row, col, static_cast<uint8_t>(*p));
        if (*p == '\n') {
            ++row;
            col = start_col;
        } else {
            ++col;
        }
    }
    con_set_cursor(row, col);
    con_mouse_show(1);
}

template <typename F>
static void for_rect(int top, int left, int rows, int cols, F f) {
    con_mouse_show(0);
    for (int r = top; r < top + rows; ++r) {
        uint8_t* cell = con_cell(r, left);   // a row's cells lie side by side
        for (int c = 0; c < cols; ++c) f(cell + 2 * c);
    }
    con_mouse_show(1);
}

void con_clear_rect(int top, int left, int rows, int cols) {
    // A scroll clears a row at every line feed.
    con_mouse_show(0);
    for (int r = top; r < top + rows; ++r) fill_cells(con_cell(r, left), nullptr, cols, con_screen.cur_attr);
    con_mouse_show(1);
}

void con_paint_rect(int top, int left, int rows, int cols) {
    const uint8_t a = con_screen.cur_attr;
    for_rect(top, left, rows, cols, [a](uint8_t* c) { c[1] = a; });
}

void con_reverse_rect(int top, int left, int rows, int cols) {
    for_rect(top, left, rows, cols, [](uint8_t* c) { c[1] = con_reverse_attr(c[1]); });
}

static void box_char(int row, int col, uint8_t ch) {
    con_set_cursor(row, col);
    con_put_char(ch);
}

void con_draw_box(int top, int left, int rows, int cols) {
    const int bottom = top + rows - 1;
    const int right = left + cols - 1;
    box_char(top, left, 0xC9);
    for (int c = left + 1; c < right; ++c) box_char(top, c, 0xCD);
    box_char(top, right, 0xBB);
    for (int r = top + 1; r < bottom; ++r) {
        box_char(r, left, 0xBA);
        box_char(r, right, 0xBA);
    }
    box_char(bottom, left, 0xC8);
    for (int c = left + 1; c < right; ++c) box_char(bottom, c, 0xCD);
    box_char(bottom, right, 0xBC);
}

// The terminal layer sends the bell with the next frame; a BEL written to
// stdout here would land in the middle of a frame.
namespace {
unsigned bells = 0;
}  // namespace

void con_beep() {
    ++bells;
    con_output_bell();
}

unsigned con_bell_count() { return bells; }
