// Renditions and colours of the outer terminal for cells of a line's own
// screen: what the terminal can show (terminfo, COLORTERM), a cell's pen as
// the terminal will show it, and the shortest change from one pen to the
// next.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "colour.h"

enum : uint16_t {
    SGR_BOLD = 1 << 0,
    SGR_DIM = 1 << 1,
    SGR_ITALIC = 1 << 2,
    SGR_UNDERLINE = 1 << 3,
    SGR_BLINK = 1 << 4,
    SGR_REVERSE = 1 << 5,
    SGR_INVISIBLE = 1 << 6,
    SGR_STRIKE = 1 << 7,
};
inline constexpr int SGR_RENDITIONS = 8;

// The colours and renditions a cell is drawn with.
struct SgrPen {
    ConColour fg, bg;
    uint16_t attrs = 0;
    bool operator==(const SgrPen&) const = default;
};

// How many colours the terminal takes.
enum class ConDepth : uint8_t { none, c8, c16, c256, rgb };

struct SgrCaps {
    ConDepth depth = ConDepth::none;
    std::string sgr0;
    // By rendition bit: the sequence that turns it on (empty: the terminal
    // lacks it) and the one that turns it off alone (empty: only sgr0 can).
    std::array<std::string, SGR_RENDITIONS> on, off;
    std::string fg_default, bg_default;   // empty: only sgr0 (or op) can
    std::string op;                        // both colours to the default
    std::array<std::string, 256> setaf, setab;   // the palette, where the terminal has it
    std::string setrgbf, setrgbb;          // terminfo's RGB forms (three parameters)
    bool direct = false;   // the entry's own colour numbers are RGB values (its RGB flag)
    bool ecma = false;     // SGR as ECMA-48: the off forms 22..29, 39, 49 and 38;2 for RGB
};

// Fills caps from the current terminfo entry and the COLORTERM value
// (nullptr when unset). RGB where the entry says so (RGB or Tc) or
// COLORTERM is "truecolor" or "24bit" on a terminal of ECMA-48 colours;
// else 256, 16 or 8 colours by its `colors`; none when mono.
void con_sgr_caps_from_terminfo(SgrCaps& caps, const char* colorterm, bool mono);

// The pen as the terminal will show it: colours it lacks as the nearest it
// has (RGB to 256 to 16; on 8 colours a bright foreground as bold), and
// renditions it lacks left out.
SgrPen con_sgr_fit(const SgrCaps& caps, const SgrPen& pen);
// Appends what changes the terminal's pen from `from` (null: unknown) to
// `to` (already fitted): only what differs, sgr0 first when something must
// go that has no off form, ECMA-48 parameters joined in one sequence.
void con_sgr_change(const SgrCaps& caps, const SgrPen* from, const SgrPen& to, std::string& out);
