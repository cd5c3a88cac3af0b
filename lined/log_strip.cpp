// The log's text: the bytes a person reads, without controls and sequences.
#include "log_strip.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum : uint8_t { GROUND = 0, ESCAPE, ESC_INTER, CSI, STRING, STRING_ESC };

// The bytes before the first control or DEL: text as it is kept. Every
// line's output passes here in the driver, so a run is found sixteen bytes
// a step.
size_t plain_run(const uint8_t* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i last_control = _mm_set1_epi8(0x1F), del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v);
        const int stop = _mm_movemask_epi8(_mm_or_si128(control, _mm_cmpeq_epi8(v, del)));
        if (stop) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(stop)));
    }
#endif
    while (i < n && p[i] >= 0x20 && p[i] != 0x7F) ++i;
    return i;
}

}  // namespace

size_t strip_feed(LogStrip& s, const uint8_t* p, size_t n, std::string* out) {
    size_t bells = 0;
    uint8_t st = s.state;
    for (size_t i = 0; i < n; ++i) {
        if (st == GROUND) {
            const size_t k = plain_run(p + i, n - i);
            if (out) out->append(reinterpret_cast<const char*>(p + i), k);
            i += k;
            if (i == n) break;
        }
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
