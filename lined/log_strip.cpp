// The log's text: the bytes a person reads, without controls and sequences.
#include "log_strip.h"

namespace {

enum : uint8_t { GROUND = 0, ESCAPE, ESC_INTER, CSI, STRING, STRING_ESC };

}  // namespace

size_t strip_feed(LogStrip& s, const uint8_t* p, size_t n, std::string* out) {
    size_t bells = 0;
    uint8_t st = s.state;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = p[i];
        // CAN and SUB end any sequence; ESC starts a new one (in a string
        // it may be the start of ST).
        if (c == 0x18 || c == 0x1A) {
            st = GROUND;
            continue;
        }
        if (c == 0x1B) {
            st = (st == STRING) ? STRING_ESC : ESCAPE;
            continue;
        }
        switch (st) {
        case GROUND:
            if (c >= 0x20 && c != 0x7F) {
                if (out) out->push_back(static_cast<char>(c));
            } else if (c == '\n' || c == '\t') {
                if (out) out->push_back(static_cast<char>(c));
            } else if (c == 0x07) {
                ++bells;
            }
            break;
        case ESCAPE:
            if (c == '[') st = CSI;
            else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') st = STRING;
            else if (c >= 0x20 && c <= 0x2F) st = ESC_INTER;
            else if (c >= 0x20) st = GROUND;  // the final byte of a two-byte sequence
            break;                            // a control inside a sequence is dropped
        case ESC_INTER:
            if (c >= 0x30 && c != 0x7F) st = GROUND;
            break;
        case CSI:
            if (c >= 0x40 && c <= 0x7E) st = GROUND;
            break;
        case STRING:
            if (c == 0x07) st = GROUND;
            break;
        case STRING_ESC:
            // ST ends the string; any other ESC ended it too and starts a
            // sequence of its own, read again from its second byte.
            if (c == '\\') {
                st = GROUND;
            } else {
                st = ESCAPE;
                --i;
            }
            break;
        }
    }
    s.state = st;
    return bells;
}
