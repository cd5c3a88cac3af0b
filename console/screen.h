// Text screen primitives and scrolling: an 80 x 25 array of cells (character
// byte, attribute byte) in screen memory, the attribute word, the cursor.
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

inline constexpr int CON_ROWS = 25;
inline constexpr int CON_COLS = 80;
inline constexpr int CON_CELLS_BYTES = CON_ROWS * CON_COLS * 2;  // 4000

// Attribute word flags (high byte).
inline constexpr uint16_t ATTR_BOLD = 0x0100;
inline constexpr uint16_t ATTR_UNDERLINE = 0x0200;
inline constexpr uint16_t ATTR_REVERSE = 0x0400;

// The title attribute of several windows: foreground 6 with ATTR_BOLD.
inline uint16_t con_title_attr(uint16_t base) { return static_cast<uint16_t>((base & 0xFFF6) | 0x0106); }

// Screen memory as shared with started programs (VELOR_SCREEN): the cells,
// then the hardware cursor and its shape.
struct ScreenMemory {
    uint8_t cells[CON_CELLS_BYTES];
    int16_t hw_row;
    int16_t hw_col;
    int16_t hw_shape;   // 0 hidden, 1 underline, 2 block
    int16_t spare_row;  // row + 1 left out on a terminal of 24 rows; 0: the default
};

// Screen state, one instance per program (Part "text screen primitives").
struct ConScreenState {
    uint8_t* screen_mem = nullptr;  // cell (0,0)
    int adapter = 0;                // 1: monochrome display adapter
    uint16_t base_attr = 0;
    uint16_t attr_word = 0;
    uint8_t cur_attr = 0;
    int16_t cursor_row = 0;
    int16_t cursor_col = 0;
    int cursor_shape = 0;
};
extern ConScreenState con_screen;

// Set-up: chooses base_attr by the display (mono word on a monochrome
// display), reads the hardware cursor, sets up the mouse.
void con_video_setup(uint16_t mono_attr, uint16_t color_attr);
void con_set_attr(uint16_t word);
uint8_t con_reverse_attr(uint8_t a);
void con_set_cursor(int row, int col);
void con_read_cursor(int* row, int* col);
void con_set_cursor_shape(int shape);
void con_put_char(uint8_t ch);
// As con_put_char for each of n bytes in turn; the caller keeps them within
// the row (cursor column + n at most 80).
void con_put_chars(const uint8_t* text, int n);
void con_put_string(const char* text);
void con_clear_rect(int top, int left, int rows, int cols);
void con_paint_rect(int top, int left, int rows, int cols);
void con_reverse_rect(int top, int left, int rows, int cols);
void con_draw_box(int top, int left, int rows, int cols);
void con_beep();
unsigned con_bell_count();   // bells rung so far, headless ones too

// Scrolling and rectangles.
void con_scroll_up(int top, int bottom, int lines);
void con_scroll_down(int top, int bottom, int lines);
void con_insert_char(uint8_t ch);
void con_delete_char();

// The scroll window (scroll.cpp): from begin to end the screen's cells are a
// private copy that scrolls from its top row without moving the rows; sync
// copies them to the cells they stand for (done before every frame and
// when the terminal is handed to a started program, which ends it).
void con_scroll_window_begin();
void con_scroll_window_sync();
void con_scroll_window_end();

// A saved rectangle: exactly rows x cols x 2 bytes; empty optional when the
// memory was not available.
using ConBlock = std::optional<std::vector<uint8_t>>;
ConBlock con_save_rect(int top, int left, int rows, int cols);
// Copies the block back and frees it (the optional becomes empty). An empty
// block restores nothing.
void con_restore_rect(ConBlock& block, int top, int left, int rows, int cols);

// Cell access for readers of screen memory (capture, cut, tests).
inline uint8_t* con_cell(int row, int col) { return con_screen.screen_mem + (row * CON_COLS + col) * 2; }
