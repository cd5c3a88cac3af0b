// The xterm palette and the nearest-colour mapping, by squared distance in
// RGB (what tmux and xterm's own reduction use, so the pictures agree).
#include "colour.h"

#include <array>
#include <cstddef>

namespace {

// xterm's defaults for the 16 named colours.
constexpr std::array<uint32_t, 16> NAMED = {
    0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
    0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff,
};

// The levels of each axis of the colour cube.
constexpr std::array<int, 6> CUBE = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};

int red(uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
int green(uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
int blue(uint32_t c) { return static_cast<int>(c & 0xFF); }

int distance(uint32_t a, uint32_t b) {
    const int dr = red(a) - red(b), dg = green(a) - green(b), db = blue(a) - blue(b);
    return dr * dr + dg * dg + db * db;
}

// The cube level nearest to one axis value: the cube is a product of its
// axes, so the nearest cube colour is the nearest level on each.
int cube_step(int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
        if ((v - CUBE[i]) * (v - CUBE[i]) < (v - CUBE[best]) * (v - CUBE[best])) best = i;
    return best;
}

int grey_level(int i) { return 8 + 10 * i; }

}  // namespace

uint32_t con_colour_palette(int index) {
    index &= 0xFF;
    if (index < 16) return NAMED[static_cast<size_t>(index)];
    if (index < 232) {
        const int i = index - 16;
        return static_cast<uint32_t>(CUBE[static_cast<size_t>(i / 36)] << 16 |
                                     CUBE[static_cast<size_t>(i / 6 % 6)] << 8 | CUBE[static_cast<size_t>(i % 6)]);
    }
    const uint32_t g = static_cast<uint32_t>(grey_level(index - 232));
    return g << 16 | g << 8 | g;
}

int con_colour_nearest_256(uint32_t rgb) {
    const int r = cube_step(red(rgb)), g = cube_step(green(rgb)), b = cube_step(blue(rgb));
    const int cube = 16 + 36 * r + 6 * g + b;
    // The distance to a grey grows with its distance from the colour's
    // mean, so the nearest grey is one of the two levels around the mean.
    const int sum = red(rgb) + green(rgb) + blue(rgb);
    int below = (sum - 3 * 8) / 30;
    below = below < 0 ? 0 : below > 23 ? 23 : below;
    const int above = below < 23 ? below + 1 : 23;
    int grey_index = 232 + below;
    if (distance(rgb, con_colour_palette(232 + above)) < distance(rgb, con_colour_palette(grey_index)))
        grey_index = 232 + above;
    return distance(rgb, con_colour_palette(grey_index)) < distance(rgb, con_colour_palette(cube)) ? grey_index : cube;
}

int con_colour_nearest_16(uint32_t rgb) {
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (distance(rgb, NAMED[static_cast<size_t>(i)]) < distance(rgb, NAMED[static_cast<size_t>(best)])) best = i;
    return best;
}

int con_colour_256_to_16(int index) {
    index &= 0xFF;
    return index < 16 ? index : con_colour_nearest_16(con_colour_palette(index));
}
