// Placeholder until this part lands.
#include "screen.h"
ConScreenState con_screen;
void con_video_setup(uint16_t, uint16_t) {}
void con_set_attr(uint16_t) {}
uint8_t con_reverse_attr(uint8_t a) { return a; }
void con_set_cursor(int, int) {}
void con_read_cursor(int*, int*) {}
void con_set_cursor_shape(int) {}
void con_put_char(uint8_t) {}
void con_put_string(const char*) {}
void con_clear_rect(int, int, int, int) {}
void con_paint_rect(int, int, int, int) {}
void con_reverse_rect(int, int, int, int) {}
void con_draw_box(int, int, int, int) {}
void con_beep() {}
