// Screen image files (4008 bytes: cells, cursor row, column, shape, attribute
// word) and text spans of the screen.
#pragma once
#include <cstdio>

inline constexpr int CON_IMAGE_BYTES = 4008;
void con_save_screen(FILE* f);
void con_load_screen(FILE* f);
void con_write_text(FILE* f, int first_row, int first_col, int last_row, int last_col);
