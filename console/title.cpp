// The outer terminal's title: how this terminal's description lets it be
// set, and the text made safe to put between the sequences.
#include <cstdint>
#include <string>

#include "term_internal.h"

namespace {

bool starts_with(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// The code point of the UTF-8 sequence at s[i] (advancing i), or -1 for a
// byte that does not start a well-formed one.
int32_t utf8_next(const std::string& s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return -1;
    }
    int32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return -1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    constexpr int32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += len;
    return cp;
}

}  // namespace

void con_title_caps_from_terminfo(TitleCaps& caps) {
    caps = TitleCaps{};
    const std::string tsl = con_ti_str("tsl"), fsl = con_ti_str("fsl");
    if (con_ti_flag("hs") && !tsl.empty() && !fsl.empty()) {
        caps.start = con_ti_param(tsl, 0);
        caps.end = fsl;
        caps.clear = con_ti_str("dsl");
    } else if (con_ti_flag("XT")) {
        // The description says the terminal takes xterm's title controls.
        caps.start = "\x1b]2;";
        caps.end = "\a";
    }
    if (starts_with(caps.start, "\x1b]")) {
        // An xterm-style title has a stack: push the one found, pop it at the end.
        caps.save = "\x1b[22;0t";
        caps.restore = "\x1b[23;0t";
    } else {
        caps.restore = caps.clear;
    }
}

std::string con_title_text(const std::string& text, bool utf8) {
    constexpr size_t MAX_CHARS = 200;
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < text.size() && chars < MAX_CHARS;) {
        int32_t cp = utf8_next(text, i);
        // Control characters would end the title early or act on the terminal.
        if (cp >= 0 && (cp < 0x20 || (cp >= 0x7F && cp < 0xA0))) continue;
        if (cp < 0 || (!utf8 && cp >= 0x80)) cp = '?';
        con_utf8_append(out, static_cast<uint32_t>(cp));
        ++chars;
    }
    return out;
}
