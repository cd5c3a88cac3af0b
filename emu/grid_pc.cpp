// A grid's rows as PC cells: code page 437 glyphs and 16-colour attributes.
#include <utf8proc.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "charset.h"
#include "grid.h"

namespace {

constexpr uint8_t pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int pc_colour(int ansi16) { return pc_of_ansi[ansi16 & 7] | (ansi16 & 8); }

// The PC colour order back to ANSI's (the same swap both ways).
int ansi_of_pc(int pc) { return pc_of_ansi[pc & 7] | (pc & 8); }

// A character with marks as one code point where Unicode composes it (e
// and an acute accent: é), else its base.
uint32_t composed(const EmuGrid& g, const EmuCell& cell) {
    std::string text;
    emu_cell_utf8(g, cell, text);
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                            static_cast<utf8proc_ssize_t>(text.size()), &out,
                                            static_cast<utf8proc_option_t>(UTF8PROC_COMPOSE | UTF8PROC_STABLE));
    uint32_t result = emu_cell_base(g, cell);
    if (n > 0 && out) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(out, n, &cp);
        if (used == n && cp >= 0) result = static_cast<uint32_t>(cp);
    }
    std::free(out);
    return result;
}

}  // namespace

int emu_nearest_16(int r, int g, int b) {
    int best = 0;
    long best_d = LONG_MAX;
    for (int i = 0; i < 16; ++i) {
        int pr, pg, pb;
        emu_palette_rgb(i, pr, pg, pb);
        const long dr = r - pr, dg = g - pg, db = b - pb;
        const long d = dr * dr * 3 + dg * dg * 4 + db * db * 2;
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

int emu_color_16(EmuColor c, int def) {
    switch (emu_color_kind(c)) {
    case EMU_COLOR_KIND_PALETTE: {
        const int n = emu_color_palette_index(c);
        if (n < 16) return n;
        int r, g, b;
        emu_palette_rgb(n, r, g, b);
        return emu_nearest_16(r, g, b);
    }
    case EMU_COLOR_KIND_RGB: return emu_nearest_16(emu_color_red(c), emu_color_green(c), emu_color_blue(c));
    default: return def;
    }
}

void emu_grid_row_pc(const EmuGrid& g, int row, uint8_t* out, int cols, uint8_t base_attr) {
    const int def_fg = ansi_of_pc(base_attr & 0x0F), def_bg = ansi_of_pc((base_attr >> 4) & 0x07);
    const EmuCell* r = row >= 0 && row < g.rows ? emu_grid_row(g, row) : nullptr;
    for (int c = 0; c < cols; ++c) {
        if (!r || c >= g.cols) {
            out[2 * c] = ' ';
            out[2 * c + 1] = base_attr;
            continue;
        }
        const EmuCell& cell = r[c];
        int fg = pc_colour(emu_color_16(cell.fg, def_fg));
        int bg = pc_colour(emu_color_16(cell.bg, def_bg));
        if (cell.attr & EMU_ATTR_BOLD) fg |= 0x08;
        if (cell.attr & EMU_ATTR_REVERSE) std::swap(fg, bg);
        if (cell.attr & EMU_ATTR_INVISIBLE) fg = bg;
        // The background's bright bit is the PC's blink: a bright
        // background shows in its normal colour.
        out[2 * c + 1] = static_cast<uint8_t>(((bg & 0x07) << 4) | (fg & 0x0F));
        const uint32_t ch = cell.flags & EMU_CELL_RIGHT  ? U' '
                            : cell.flags & EMU_CELL_MARKS ? composed(g, cell)
                                                          : cell.ch;
        out[2 * c] = ch < 0x80 && ch >= 0x20 ? static_cast<uint8_t>(ch) : charset_cell_of(ch);
    }
}
