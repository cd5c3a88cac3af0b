// What the outer terminal can do with a cell's colours and renditions, from
// its terminfo entry and COLORTERM.
#include <string>

#include "sgr.h"
#include "term_internal.h"

namespace {

bool has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

constexpr const char* ON_CAPS[SGR_RENDITIONS] = {"bold", "dim", "sitm", "smul", "blink", "rev", "invis", "smxx"};
// The ECMA-48 off form of each rendition (22 ends bold and dim alike).
constexpr const char* ECMA_OFF[SGR_RENDITIONS] = {"\x1b[22m", "\x1b[22m", "\x1b[23m", "\x1b[24m",
                                                  "\x1b[25m", "\x1b[27m", "\x1b[28m", "\x1b[29m"};

}  // namespace

void con_sgr_caps_from_terminfo(SgrCaps& caps, const char* colorterm, bool mono) {
    caps = SgrCaps{};
    caps.sgr0 = con_ti_str("sgr0");
    for (int i = 0; i < SGR_RENDITIONS; ++i) caps.on[static_cast<size_t>(i)] = con_ti_str(ON_CAPS[i]);
    // Without sgr0 nothing can be turned off again: plain text only.
    if (caps.sgr0.empty()) caps.on = {};
    const std::string setaf = con_ti_str("setaf"), setab = con_ti_str("setab");
    const int colors = con_ti_num("colors");
    // The off forms came with the colours: a VT100 knows neither.
    caps.ecma = (has(caps.sgr0, "\x1b[m") || has(caps.sgr0, "\x1b[0m") || has(caps.sgr0, "\x1b[0;")) &&
                (caps.on[5] == "\x1b[7m" || caps.on[0] == "\x1b[1m") && has(setaf, "\x1b[") && colors >= 8;
    if (caps.ecma) {
        for (int i = 0; i < SGR_RENDITIONS; ++i)
            if (!caps.on[static_cast<size_t>(i)].empty()) caps.off[static_cast<size_t>(i)] = ECMA_OFF[i];
    } else {
        caps.off[3] = caps.on[3].empty() ? "" : con_ti_str("rmul");
        caps.off[2] = caps.on[2].empty() ? "" : con_ti_str("ritm");
        caps.off[7] = caps.on[7].empty() ? "" : con_ti_str("rmxx");
    }

    if (mono || caps.sgr0.empty() || setaf.empty() || setab.empty() || colors < 8) return;
    caps.direct = con_ti_flag("RGB");
    caps.op = con_ti_str("op");
    if (caps.ecma) {
        caps.fg_default = "\x1b[39m";
        caps.bg_default = "\x1b[49m";
    }
    caps.setrgbf = con_ti_str("setrgbf");
    caps.setrgbb = con_ti_str("setrgbb");
    // RGB is sent as ECMA-48's 38;2 and 48;2 unless the entry has its own forms.
    const bool rgb_forms = caps.ecma || (!caps.setrgbf.empty() && !caps.setrgbb.empty());
    // A direct-colour entry numbers RGB values, and palette entries only below 8.
    if (caps.direct && !caps.ecma) caps.direct = false, caps.depth = ConDepth::c8;
    else {
        const std::string ct = colorterm ? colorterm : "";
        const bool rgb = rgb_forms && (caps.direct || con_ti_flag("Tc") || ct == "truecolor" || ct == "24bit");
        caps.depth = rgb ? ConDepth::rgb : colors >= 256 ? ConDepth::c256 : colors >= 16 ? ConDepth::c16 : ConDepth::c8;
    }
    const int palette = caps.direct || caps.depth == ConDepth::c8 ? 8 : colors >= 256 ? 256 : 16;
    for (int i = 0; i < palette; ++i) {
        caps.setaf[static_cast<size_t>(i)] = con_ti_param(setaf, i);
        caps.setab[static_cast<size_t>(i)] = con_ti_param(setab, i);
    }
}
