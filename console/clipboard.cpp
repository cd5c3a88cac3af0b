// The outer terminal's clipboard: text offered with OSC 52 in the form the
// terminal's description gives (Ms), never guessed.
#include <string>

#include "term_internal.h"

// After everything else: its macros (lines, columns...) would rename our names.
#include <term.h>

namespace {

std::string base64(const std::string& in) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(in[i]) << 16 | static_cast<uint8_t>(in[i + 1]) << 8 | static_cast<uint8_t>(in[i + 2]);
        for (int s : {18, 12, 6, 0}) out += digits[(v >> s) & 0x3F];
    }
    if (i < in.size()) {
        uint32_t v = static_cast<uint8_t>(in[i]) << 16;
        if (i + 1 < in.size()) v |= static_cast<uint8_t>(in[i + 1]) << 8;
        out += digits[(v >> 18) & 0x3F];
        out += digits[(v >> 12) & 0x3F];
        out += i + 1 < in.size() ? digits[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

}  // namespace

std::string con_clipboard_seq(const std::string& ms, const std::string& pc_text, bool utf8) {
    if (ms.empty()) return {};
    // Line ends stay line ends; every other cell is its glyph.
    std::string text;
    for (char c : pc_text) {
        const auto b = static_cast<uint8_t>(c);
        if (b == '\n' || (b >= 0x20 && b < 0x7F)) text += c;
        else if (utf8) con_utf8_append(text, con_cp437_unicode(b));
        else text += con_cp437_ascii(b);
    }
    return con_clipboard_seq_utf8(ms, text, true);
}

std::string con_clipboard_seq_utf8(const std::string& ms, const std::string& utf8_text, bool utf8) {
    if (ms.empty()) return {};
    std::string text;
    if (utf8) {
        text = utf8_text;
    } else {
        // Without UTF-8 every character beyond ASCII is one '?'.
        for (char c : utf8_text) {
            const auto b = static_cast<uint8_t>(c);
            if (b < 0x80) text += c;
            else if ((b & 0xC0) != 0x80) text += '?';
        }
    }
    const std::string data = base64(text);
    char selection[] = "c";
    const char* seq = tiparm(ms.c_str(), selection, data.c_str());
    return seq ? std::string(seq) : std::string();
}
