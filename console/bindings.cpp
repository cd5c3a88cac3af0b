// Placeholder until this part lands.
#include "bindings.h"
#include "menu.h"
void con_load_bindings(KeyBinding*) {}
void con_load_menu_keys(MenuItem*) {}
int con_key_bound(uint16_t, const KeyBinding&) { return 0; }
int con_key_bound(uint16_t, const uint16_t[3]) { return 0; }
int con_parse_keys(const char*, uint16_t[3]) { return 0; }
