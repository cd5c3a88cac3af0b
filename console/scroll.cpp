// Placeholder until this part lands.
#include "screen.h"
void con_scroll_up(int, int, int) {}
void con_scroll_down(int, int, int) {}
void con_insert_char(uint8_t) {}
void con_delete_char() {}
ConBlock con_save_rect(int, int, int, int) { return std::nullopt; }
void con_restore_rect(ConBlock& b, int, int, int, int) { b.reset(); }
