// Colours as the outer terminal can show them: the xterm palette of 256
// colours and the nearest of 256 or 16 to a colour the terminal lacks.
#pragma once
#include <cstdint>

// A colour of a cell: the terminal's default, one of the 256 palette
// entries (0..15 the 16 named colours), or a 24-bit RGB value.
enum class ConColourKind : uint8_t { none, indexed, rgb };

struct ConColour {
    ConColourKind kind = ConColourKind::none;
    uint32_t value = 0;   // the palette index, or 0xRRGGBB
    bool operator==(const ConColour&) const = default;
};

inline constexpr ConColour con_colour_default() { return {}; }
inline constexpr ConColour con_colour_index(int i) { return {ConColourKind::indexed, static_cast<uint32_t>(i & 0xFF)}; }
inline constexpr ConColour con_colour_rgb(uint32_t rgb) { return {ConColourKind::rgb, rgb & 0xFFFFFF}; }

// The 0xRRGGBB of a palette entry as xterm sets it by default.
uint32_t con_colour_palette(int index);
// The nearest entry of the 6 x 6 x 6 cube or the grey ramp (16..255) to an
// RGB value; the first 16 are left out, their look differs by terminal.
int con_colour_nearest_256(uint32_t rgb);
// The nearest of the 16 named colours to an RGB value, and to a palette entry.
int con_colour_nearest_16(uint32_t rgb);
int con_colour_256_to_16(int index);
