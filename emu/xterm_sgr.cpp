// xterm's graphic renditions on the 16 PC colours: bold as the bright
// foreground, reverse as xterm shows it (bold reverse: black on white),
// 38/48 in their 256-colour and direct forms to the nearest of the 16,
// 39/49 to the line's default colours. What the screen cannot show
// (italic, underline, dim, blink, strike) is read and dropped.
#include <climits>

#include "../console/screen.h"
#include "emu.h"

namespace {

// ANSI colour order to the PC's.
constexpr uint8_t pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int of_256(int n) {
    if (n < 16) return n;
    int r, g, b;
    if (n < 232) {
        static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
        n -= 16;
        r = level[n / 36];
        g = level[n / 6 % 6];
        b = level[n % 6];
    } else {
        r = g = b = 8 + 10 * (n - 232);
    }
    return emu_nearest_16(r, g, b);
}

int8_t pc_colour(int ansi16) {
    return static_cast<int8_t>(pc_of_ansi[ansi16 & 7] | (ansi16 & 8));
}

// 38/48 and what follows; returns the parameters it used after the first.
int extended(const EmuSeq& s, int i, int8_t* out) {
    const bool colon = i + 1 < s.count && s.sub[i + 1];
    if (i + 1 >= s.count) return 0;
    const int kind = s.param[i + 1];
    if (kind == 5) {
        if (i + 2 >= s.count) return 1;
        const int n = s.param[i + 2];
        if (n <= 255) *out = pc_colour(of_256(n));
        return 2;
    }
    if (kind == 2) {
        // 38;2;r;g;b, or 38:2:space:r:g:b with the colour space given.
        int first = i + 2;
        if (colon) {
            int subs = 0;
            for (int k = i + 2; k < s.count && s.sub[k]; ++k) ++subs;
            if (subs >= 4) first = i + 3;
        }
        if (first + 2 >= s.count) return s.count - 1 - i;
        const int r = s.param[first], g = s.param[first + 1], b = s.param[first + 2];
        if (r <= 255 && g <= 255 && b <= 255) *out = pc_colour(emu_nearest_16(r, g, b));
        return first + 2 - i;
    }
    return 1;
}

}  // namespace

void emu_xterm_apply_attr(EmuLine& l) {
    const uint8_t base = static_cast<uint8_t>(con_screen.base_attr);
    int fg = l.fg >= 0 ? l.fg : base & 0x0F;
    int bg = l.bg >= 0 ? l.bg : (base >> 4) & 0x07;
    if (l.bold) fg |= 0x08;
    if (l.reverse) std::swap(fg, bg);
    // The background's bright bit is the PC's blink: a bright background
    // shows in its normal colour.
    con_set_attr(static_cast<uint16_t>(((bg & 0x07) << 4) | (fg & 0x0F)));
}

void emu_xterm_sgr(EmuLine& l, const EmuSeq& s) {
    if (s.count == 0) {
        l.fg = l.bg = -1;
        l.bold = l.reverse = false;
    }
    for (int i = 0; i < s.count; ++i) {
        if (s.sub[i]) continue;   // a sub-parameter of a value this does not know
        const int v = s.param[i];
        switch (v) {
        case 0:
            l.fg = l.bg = -1;
            l.bold = l.reverse = false;
            break;
        case 1: l.bold = true; break;
        case 7: l.reverse = true; break;
        case 22: l.bold = false; break;
        case 27: l.reverse = false; break;
        case 39: l.fg = -1; break;
        case 49: l.bg = -1; break;
        case 38: i += extended(s, i, &l.fg); break;
        case 48: i += extended(s, i, &l.bg); break;
        default:
            if (v >= 30 && v <= 37) l.fg = pc_colour(v - 30);
            else if (v >= 40 && v <= 47) l.bg = pc_colour(v - 40);
            else if (v >= 90 && v <= 97) l.fg = pc_colour(v - 90 + 8);
            else if (v >= 100 && v <= 107) l.bg = pc_colour(v - 100 + 8);
            break;   // 2, 3, 4, 5, 8, 9, 21, 23..29 ...: read and dropped
        }
    }
    emu_xterm_apply_attr(l);
}
