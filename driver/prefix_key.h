// The command key of xterm lines (the line option prefix=, velterm's
// --prefix and VELOR_PREFIX): a control character, written ^X, C-x or
// Ctrl+X.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr uint8_t PREFIX_KEY_DEFAULT = 0x1D;   // Ctrl+]

// The control character a name says; false for anything else (Esc is
// refused: every escape sequence would start with it).
bool prefix_key_parse(std::string_view name, uint8_t* byte);
// How a user writes it: "Ctrl+]".
std::string prefix_key_name(uint8_t byte);
