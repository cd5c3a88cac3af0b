// A cell's pen fitted to the outer terminal, and the change from the pen
// the terminal has to the next one.
#include <cstdio>
#include <string>

#include "sgr.h"
#include "term_internal.h"

namespace {

// A colour within what the terminal takes; *bright_bold: an 8-colour
// terminal shows a bright foreground as bold.
ConColour fit_colour(ConDepth depth, ConColour c, bool foreground, bool* bright_bold) {
    if (c.kind == ConColourKind::none) return c;
    switch (depth) {
    case ConDepth::none:
        // Without colours every request becomes the default, so a fitted pen carries no palette or
        // RGB colour for con_sgr_change to send.
        return con_colour_default();
    case ConDepth::rgb:
        return c;
    case ConDepth::c256:
        return c.kind == ConColourKind::rgb ? con_colour_index(con_colour_nearest_256(c.value)) : c;
    case ConDepth::c16:
    case ConDepth::c8:
        break;
    }
    int i = c.kind == ConColourKind::rgb ? con_colour_nearest_16(c.value) : con_colour_256_to_16(static_cast<int>(c.value));
    // Colours 8 to 15 fold onto 0 to 7: foreground 12 becomes 4 and asks for bold, while
    // background 12 becomes 4 and just loses its brightness, as bold acts on the text.
    if (depth == ConDepth::c8 && i >= 8) {
        i -= 8;
        if (foreground) *bright_bold = true;
    }
    return con_colour_index(i);
}

// Sequences of the form ESC [ params m are joined into one: fewer bytes,
// and the terminal takes the whole change at once.
struct Joiner {
    std::string& out;
    std::string params;   // gathered, without the final 'm'
    bool open = false;

    // Only digits, ';' and ':' may stand between ESC [ and the final m. Anything else, such as an
    // sgr0 that also switches the character set, must go out unchanged.
    static bool joinable(const std::string& s) {
        if (s.size() < 3 || s[0] != '\x1b' || s[1] != '[' || s.back() != 'm') return false;
        for (size_t i = 2; i + 1 < s.size(); ++i)
            if (!((s[i] >= '0' && s[i] <= '9') || s[i] == ';' || s[i] == ':')) return false;
        return true;
    }
    void add(const std::string& s) {
        if (s.empty()) return;
        if (!joinable(s)) {
            // What was gathered goes out first, because a later rendition sequence overrides an
            // earlier one and the order must hold.
            flush();
            out += s;
            return;
        }
        // ESC [ m is ESC [ 0 m.
        const std::string p = s.size() == 3 ? "0" : s.substr(2, s.size() - 3);
        // ESC [ 1 m followed by ESC [ 31 m gathers as 1;31 and leaves as ESC [ 1;31 m.
        if (open) params += ';';
        params += p;
        open = true;
    }
    void flush() {
        if (!open) return;
        out += "\x1b[";
        out += params;
        out += 'm';
        params.clear();
        open = false;
    }
};

void colour_seq(const SgrCaps& caps, ConColour c, bool fg, Joiner& j) {
    if (c.kind == ConColourKind::none) {
        j.add(fg ? caps.fg_default : caps.bg_default);
        return;
    }
    char buf[32];
    if (c.kind == ConColourKind::indexed) {
        // The mask keeps the index within the 256 palette strings. An entry may be empty, as those
        // from 8 up are when caps.direct is set; the ECMA-48 numbers then stand in.
        const std::string& s = (fg ? caps.setaf : caps.setab)[c.value & 0xFF];
        if (!s.empty()) {
            j.add(s);
        } else if (caps.ecma) {
            // Foreground 3 gives 33, 12 gives 94 and 200 gives 38;5;200; as backgrounds they give
            // 43, 104 and 48;5;200.
            const int i = static_cast<int>(c.value);
            if (i < 8) std::snprintf(buf, sizeof buf, "\x1b[%dm", (fg ? 30 : 40) + i);
            else if (i < 16) std::snprintf(buf, sizeof buf, "\x1b[%dm", (fg ? 90 : 100) + i - 8);
            else std::snprintf(buf, sizeof buf, "\x1b[%d;5;%dm", fg ? 38 : 48, i);
            j.add(buf);
        }
        return;
    }
    const int r = static_cast<int>(c.value >> 16 & 0xFF), g = static_cast<int>(c.value >> 8 & 0xFF),
              b = static_cast<int>(c.value & 0xFF);
    const std::string& form = fg ? caps.setrgbf : caps.setrgbb;
    if (!form.empty()) {
        j.add(con_ti_param(form, r, g, b));
    } else {
        std::snprintf(buf, sizeof buf, "\x1b[%d;2;%d;%d;%dm", fg ? 38 : 48, r, g, b);
        j.add(buf);
    }
}

}  // namespace

SgrPen con_sgr_fit(const SgrCaps& caps, const SgrPen& pen) {
    SgrPen out;
    bool bright_bold = false;
    out.fg = fit_colour(caps.depth, pen.fg, true, &bright_bold);
    out.bg = fit_colour(caps.depth, pen.bg, false, &bright_bold);
    uint16_t attrs = pen.attrs;
    // Bold is added before the loop below, so a terminal without a bold sequence drops it again.
    if (bright_bold) attrs |= SGR_BOLD;
    for (int i = 0; i < SGR_RENDITIONS; ++i)
        if (!caps.on[static_cast<size_t>(i)].empty()) out.attrs |= attrs & (1u << i);
    return out;
}

void con_sgr_change(const SgrCaps& caps, const SgrPen* from, const SgrPen& to, std::string& out) {
    if (from && *from == to) return;
    // From here `was` follows what the terminal's pen will be after each sequence added, and the
    // last steps send only what still differs from `to`.
    SgrPen was = from ? *from : SgrPen{};
    bool reset = from == nullptr;
    const uint16_t gone = was.attrs & ~to.attrs;
    for (int i = 0; i < SGR_RENDITIONS && !reset; ++i)
        if ((gone & (1u << i)) && caps.off[static_cast<size_t>(i)].empty()) reset = true;
    // Only a return to the default needs care here; a change to another colour simply overwrites
    // the old one.
    const bool fg_gone = was.fg.kind != ConColourKind::none && to.fg.kind == ConColourKind::none;
    const bool bg_gone = was.bg.kind != ConColourKind::none && to.bg.kind == ConColourKind::none;
    bool use_op = false;
    if (!reset && ((fg_gone && caps.fg_default.empty()) || (bg_gone && caps.bg_default.empty()))) {
        // op puts both back; the other is set again below.
        if (caps.op.empty()) reset = true;
        else use_op = true;
    }
    Joiner j{out, {}, false};
    if (reset) {
        j.add(caps.sgr0);
        // sgr0 also cleared what should stay, so starting from a blank pen makes the steps below
        // send all of `to` again.
        was = SgrPen{};
    } else {
        for (int i = 0; i < SGR_RENDITIONS; ++i) {
            const uint16_t bit = static_cast<uint16_t>(1u << i);
            if (!(gone & bit)) continue;
            // One off form ends bold and dim together: each is set again if it stays.
            if ((bit == SGR_BOLD || bit == SGR_DIM) && caps.off[0] == caps.off[1]) {
                // When both bold and dim go, the first pass has cleared both bits, so the shared
                // off form is not sent twice.
                if (!(was.attrs & (SGR_BOLD | SGR_DIM))) continue;
                was.attrs &= static_cast<uint16_t>(~(SGR_BOLD | SGR_DIM));
            } else {
                was.attrs &= static_cast<uint16_t>(~bit);
            }
            j.add(caps.off[static_cast<size_t>(i)]);
        }
        if (use_op) {
            j.add(caps.op);
            was.fg = was.bg = con_colour_default();
        }
    }
    // Taken after the off forms, so a rendition they ended by the way comes back: from bold and
    // dim to dim alone, ECMA-48 forms give ESC [ 22;2 m.
    const uint16_t come = to.attrs & ~was.attrs;
    for (int i = 0; i < SGR_RENDITIONS; ++i)
        if (come & (1u << i)) j.add(caps.on[static_cast<size_t>(i)]);
    if (!(was.fg == to.fg)) colour_seq(caps, to.fg, true, j);
    if (!(was.bg == to.bg)) colour_seq(caps, to.bg, false, j);
    // Joined parameters reach `out` only through a flush; without this one the last of them would
    // be lost.
    j.flush();
}
