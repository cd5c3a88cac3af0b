// velterm, line menu.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../console/bindings.h"
#include "../console/events.h"
#include "../console/grid_frame.h"
#include "../driver/driver.h"
#include "../emu/emu.h"

struct InputEvent;

struct MenuItem;
extern MenuItem line_menu_items[];               // the six items and the end item
void line_menu();
void draw_line_list();
void draw_line_row(int row, Driver* d, int line, int highlighted);
int selected_row(Driver* d);
// Gives null when the last mouse row holds no listed line, and *line is then left as it was.
Driver* line_under_pointer(int* line);
// A negative direction goes down the list and any other goes up, passing from driver to driver and
// wrapping at both ends.
void move_selection(int direction);
int can_disconnect();
int can_run_line_program();
int can_run_dial_program();
