// Key bindings: a string number with up to three key codes.
#pragma once
#include <cstdint>

struct KeyBinding {
    uint16_t keys_string = 0;   // 0 ends a table
    uint16_t keys[3] = {0, 0, 0};
};

struct MenuItem;
void con_load_bindings(KeyBinding* table);
void con_load_menu_keys(MenuItem* items);
int con_key_bound(uint16_t code, const KeyBinding& b);
int con_key_bound(uint16_t code, const uint16_t keys[3]);
// Reads up to three codes with the "%i %i %i" rules into keys (untouched
// beyond the first item that is not a number); returns how many were read.
int con_parse_keys(const char* text, uint16_t keys[3]);
