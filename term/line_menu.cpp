// Placeholder until this part lands.
#include "velterm.h"
#include "../console/menu.h"

MenuItem line_menu_items[] = {{}};

void line_menu() {}
void draw_line_list() {}
void draw_line_row(int, Driver*, int, int) {}
int selected_row(Driver*) { return 5; }
Driver* line_under_pointer(int*) { return nullptr; }
void move_selection(int) {}
int can_disconnect() { return 0; }
int can_run_line_program() { return 0; }
int can_run_dial_program() { return 0; }
