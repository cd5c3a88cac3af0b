// xterm's graphic renditions into the line's pen: the 16 colours (30..37,
// 40..47 and the bright 90..97, 100..107), 256 colours and RGB (38/48 with
// 5 or 2, in the semicolon and the colon forms), the defaults (39, 49), and
// every rendition on and off: bold and dim (22 ends both), italic (23),
// underline with its kinds (4:0..4:3, 21 double, 24), blink (5, 6; 25),
// reverse (27), invisible (28), strike-through (29), overline (53, 55).
// The colours are kept as the host gave them; the presenter maps them to
// what the terminal can show.
#include "emu.h"

namespace {

// 38/48 and what follows from i: the colour (unchanged when it is not
// one), and the parameters used after i.
int extended(const EmuSeq& s, int i, EmuColor& out) {
    if (i + 1 >= s.count) return 0;
    const bool colon = s.sub[i + 1];
    const int kind = s.param[i + 1];
    if (kind == 5) {
        if (i + 2 >= s.count) return 1;
        const int n = s.param[i + 2];
        if (n <= 255) out = emu_color_index(n);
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
        if (r <= 255 && g <= 255 && b <= 255) out = emu_color_rgb(r, g, b);
        return first + 2 - i;
    }
    // A colon form of a kind unknown here: its sub-parameters go with it.
    int used = 1;
    while (colon && i + used + 1 < s.count && s.sub[i + used + 1]) ++used;
    return used;
}

void set_underline(EmuPen& p, uint16_t kind) {
    p.attr = static_cast<uint16_t>((p.attr & ~EMU_ATTR_UNDERLINE_MASK) | kind);
}

}  // namespace

void emu_xterm_sgr(EmuLine& l, const EmuSeq& s) {
    EmuPen& p = l.pen;
    if (s.count == 0) p = EmuPen{};
    for (int i = 0; i < s.count; ++i) {
        if (s.sub[i]) continue;   // a sub-parameter of a value this does not know
        const int v = s.param[i];
        // The bulk of every stream: the 16 colours and the reset.
        if (v >= 30 && v <= 37) {
            p.fg = emu_color_index(v - 30);
            continue;
        }
        if (v >= 40 && v <= 47) {
            p.bg = emu_color_index(v - 40);
            continue;
        }
        switch (v) {
        case 0: p = EmuPen{}; break;
        case 1: p.attr |= EMU_ATTR_BOLD; break;
        case 2: p.attr |= EMU_ATTR_DIM; break;
        case 3: p.attr |= EMU_ATTR_ITALIC; break;
        case 4: {
            // 4:n chooses the kind: 0 none, 1 single, 2 double, 3 curly
            // (4 dotted and 5 dashed shown as single).
            uint16_t kind = EMU_UNDERLINE_SINGLE;
            if (i + 1 < s.count && s.sub[i + 1]) {
                const int k = s.param[++i];
                kind = k == 0 ? EMU_UNDERLINE_NONE : k == 2 ? EMU_UNDERLINE_DOUBLE : k == 3 ? EMU_UNDERLINE_CURLY
                                                                                          : EMU_UNDERLINE_SINGLE;
            }
            set_underline(p, kind);
            break;
        }
        case 5:
        case 6: p.attr |= EMU_ATTR_BLINK; break;
        case 7: p.attr |= EMU_ATTR_REVERSE; break;
        case 8: p.attr |= EMU_ATTR_INVISIBLE; break;
        case 9: p.attr |= EMU_ATTR_STRIKE; break;
        case 21: set_underline(p, EMU_UNDERLINE_DOUBLE); break;
        case 22: p.attr &= static_cast<uint16_t>(~(EMU_ATTR_BOLD | EMU_ATTR_DIM)); break;
        case 23: p.attr &= static_cast<uint16_t>(~EMU_ATTR_ITALIC); break;
        case 24: set_underline(p, EMU_UNDERLINE_NONE); break;
        case 25: p.attr &= static_cast<uint16_t>(~EMU_ATTR_BLINK); break;
        case 27: p.attr &= static_cast<uint16_t>(~EMU_ATTR_REVERSE); break;
        case 28: p.attr &= static_cast<uint16_t>(~EMU_ATTR_INVISIBLE); break;
        case 29: p.attr &= static_cast<uint16_t>(~EMU_ATTR_STRIKE); break;
        case 38: i += extended(s, i, p.fg); break;
        case 39: p.fg = EMU_COLOR_DEFAULT; break;
        case 48: i += extended(s, i, p.bg); break;
        case 49: p.bg = EMU_COLOR_DEFAULT; break;
        case 53: p.attr |= EMU_ATTR_OVERLINE; break;
        case 55: p.attr &= static_cast<uint16_t>(~EMU_ATTR_OVERLINE); break;
        case 58: {
            // The underline's colour: read and dropped.
            EmuColor ignored = EMU_COLOR_DEFAULT;
            i += extended(s, i, ignored);
            break;
        }
        default:
            if (v >= 90 && v <= 97) p.fg = emu_color_index(v - 90 + 8);
            else if (v >= 100 && v <= 107) p.bg = emu_color_index(v - 100 + 8);
            break;
        }
    }
}
