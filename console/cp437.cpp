// Code page 437: the PC's glyphs as Unicode, ASCII stand-ins, UTF-8.
#include <string_view>

#include "term_internal.h"
#include "terminal.h"

namespace {

// Every PC character as its glyph; the control range shows its PC symbols.
constexpr std::u16string_view cp437_glyphs =
    u" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼"
    u"►◄↕‼¶§▬↨↑↓→←∟↔▲▼"
    u" !\"#$%&'()*+,-./"
    u"0123456789:;<=>?"
    u"@ABCDEFGHIJKLMNO"
    u"PQRSTUVWXYZ[\\]^_"
    u"`abcdefghijklmno"
    u"pqrstuvwxyz{|}~⌂"
    u"ÇüéâäàåçêëèïîìÄÅ"
    u"ÉæÆôöòûùÿÖÜ¢£¥₧ƒ"
    u"áíóúñÑªº¿⌐¬½¼¡«»"
    u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"
    u"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"
    u"αßΓπΣσµτΦΘΩδ∞φε∩"
    u"≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";
// Any uint8_t is then a valid index, which con_cp437_unicode relies on as it checks no bounds.
static_assert(cp437_glyphs.size() == 256);

constexpr std::string_view ascii_low = " ooVD+#*o0o0MFJ*><|!PS-|^v><L-^v";
constexpr std::string_view ascii_high =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"
    "aiounNao?--%%!<>###|++++++|+++++"
    "++++-++++++++-+++++++++++++#####"
    "aBGpSsutFOOd8fen=+><()/~o..Vn2# ";
static_assert(ascii_low.size() == 32 && ascii_high.size() == 128);

}  // namespace

uint32_t con_cp437_unicode(uint8_t ch) { return cp437_glyphs[ch]; }

char con_cp437_ascii(uint8_t ch) {
    if (ch < 0x20) return ascii_low[ch];
    if (ch < 0x7F) return static_cast<char>(ch);
    if (ch == 0x7F) return '^';
    // The high table starts at 0x80, so 0x82 (e acute) reads entry 2, 'e'.
    return ascii_high[ch - 0x80];
}

// Printable ASCII maps to itself and the upper half is searched by glyph, so U+00E9 gives 0x82.
// Control codes, 0x7F and the pictures shown for them, such as U+263A, give -1: their bytes would
// act as controls, not text.
int con_cp437_from_unicode(uint32_t cp) {
    if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
    if (cp < 0x80) return -1;
    for (int i = 0x80; i < 0x100; ++i)
        if (cp437_glyphs[i] == cp) return i;
    // Typed forms that have the same PC character.
    if (cp == 0x03B2) return 0xE1;   // beta as the sharp s
    if (cp == 0x03BC) return 0xE6;   // mu as the micro sign
    return -1;
}

// The value's size picks one to four bytes: U+00E9 becomes C3 A9 and U+2588 becomes E2 96 88.
// Surrogates and values above 0x10FFFF are not checked for, so callers must not pass them.
void con_utf8_append(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string con_pc_to_utf8(const std::string& pc) {
    std::string out;
    for (char c : pc) {
        // Where char is signed, 0x82 would be negative and pass the ASCII test below without this
        // cast.
        const auto b = static_cast<uint8_t>(c);
        // Copied rather than looked up, so a line feed stays a line feed; the glyph table would
        // turn 0x0A into a picture.
        if (b < 0x80) out += c;
        else con_utf8_append(out, con_cp437_unicode(b));
    }
    return out;
}
