// The bottom menu bar (rows 22 to 24) and the help viewer.
#pragma once
#include <cstdint>

#include "events.h"

struct MenuItem {
    int16_t col = 0;
    int16_t width = 0;
    uint16_t label = 0;      // string number; 0 ends the table for keys and clicks
    uint16_t command = 0;    // 0 ends the table for layout, drawing and moving
    int (*enabled)() = nullptr;
    uint16_t keys_string = 0;
    uint16_t keys[3] = {0, 0, 0};
};

void con_menu_run(MenuItem* items, MenuItem** selected, InputEvent& ev);
void con_menu_layout(MenuItem* items);
void con_menu_first(MenuItem* items, MenuItem** selected);
void con_menu_draw(MenuItem* items, MenuItem* selected);
void con_menu_mark(MenuItem* item, int on);
void con_menu_next(MenuItem* items, MenuItem** selected);
void con_menu_prev(MenuItem* items, MenuItem** selected);

// section: the help starts at the line that is this text (the file's
// start when none is, or for null).
void con_show_help(const char* file_name, const char* title, const char* footer, const char* section = nullptr);
