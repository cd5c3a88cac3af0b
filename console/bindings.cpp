// Key bindings: each command key is a string of the strings file holding up
// to three key codes, so a strings file can rebind every command.
#include "bindings.h"

#include <cstdlib>

#include "menu.h"
#include "strings.h"

int con_parse_keys(const char* text, uint16_t keys[3]) {
    // As "%i %i %i": each item decimal, 0x hexadecimal or 0 octal, with an
    // optional sign; the first item that is not a number ends the reading.
    int n = 0;
    const char* p = text;
    while (n < 3) {
        char* end = nullptr;
        long v = std::strtol(p, &end, 0);
        if (end == p) break;
        keys[n++] = static_cast<uint16_t>(v);
        p = end;
    }
    return n;
}

// A string number that names no text leaves the codes as they are.
static void load_keys(uint16_t keys_string, uint16_t keys[3]) {
    if (const char* text = con_string(keys_string)) con_parse_keys(text, keys);
}

void con_load_bindings(KeyBinding* table) {
    for (KeyBinding* b = table; b->keys_string != 0; ++b) load_keys(b->keys_string, b->keys);
}

void con_load_menu_keys(MenuItem* items) {
    for (MenuItem* it = items; it->label != 0; ++it) load_keys(it->keys_string, it->keys);
}

int con_key_bound(uint16_t code, const uint16_t keys[3]) {
    return (code == keys[0] || code == keys[1] || code == keys[2]) ? 1 : 0;
}

int con_key_bound(uint16_t code, const KeyBinding& b) { return con_key_bound(code, b.keys); }
