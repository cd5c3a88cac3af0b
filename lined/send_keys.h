// Key names for `veldrv send -k`: the bytes a key sends on a line of each
// profile, as velterm sends them (classic: ESC [ letter; xterm: xterm's
// normal cursor-key mode). No daemon parts.
#pragma once
#include <cstdint>
#include <string>

// The bytes of key `name` (Enter, Tab, BTab, Esc, BSpace, Space, Up, Down,
// Left, Right, Home, End, PgUp, PgDn, Ins, Del, F1..F12, C-x, M-x; names
// are case-insensitive, C-x and M-x take one character). Enter follows the
// line's newline option. False for a name that is no key.
bool sendkey_bytes(const std::string& name, uint32_t profile, uint32_t newline, std::string& out);
// The key names, for the messages.
const char* sendkey_names();
