// Placeholder until this part lands.
#include "menu.h"
void con_menu_run(MenuItem*, MenuItem**, InputEvent& ev) { ev.type = EV_NONE; }
void con_menu_layout(MenuItem*) {}
void con_menu_first(MenuItem*, MenuItem**) {}
void con_menu_draw(MenuItem*, MenuItem*) {}
void con_menu_mark(MenuItem*, int) {}
void con_menu_next(MenuItem*, MenuItem**) {}
void con_menu_prev(MenuItem*, MenuItem**) {}
