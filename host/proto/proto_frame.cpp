// Frames: escaping, the classic check byte, checked frames, velterm's reply,
// and the decoder for both forms.
#include <cstring>

#include "proto.h"

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#include <emmintrin.h>
#endif

std::string Packet::text() const {
    const char* p = reinterpret_cast<const char*>(data);
    size_t n = 0;
    while (n < len && p[n] != '\0') ++n;
    return std::string(p, n);
}

namespace {

uint8_t fold_check(uint8_t c) { return c >= FRAME_ESCAPE ? static_cast<uint8_t>(~c) : c; }

void put_escaped(std::vector<uint8_t>& out, uint8_t b) {
    if (proto_needs_escape(b)) {
        out.push_back(FRAME_ESCAPE);
        out.push_back(static_cast<uint8_t>(~b));
    } else {
        out.push_back(b);
    }
}

// Per byte value, for each checked form: what it takes inside a frame's
// body. Escapes (1) for the builder; for the decoder also the bytes that
// end the quick path (2): the frame's start and end, and in the
// shell-safe form any byte that form never sends as itself.
enum : uint8_t { BODY_PLAIN = 0, BODY_ESCAPE = 1, BODY_STOP = 2 };
struct ByteTables {
    uint8_t escape_classic[256] = {}, escape_safe[256] = {};
    uint8_t body_classic[256] = {}, body_safe[256] = {};
    // Built by the compiler, so that no order of start-up matters.
    constexpr ByteTables() {
        for (int i = 0; i < 256; ++i) {
            const bool high = i >= FRAME_ESCAPE;  // FCh..FFh
            const bool control = (i & 0x7F) < 0x20 || (i & 0x7F) == 0x7F;
            const bool boundary = i == FRAME_START || i == FRAME_END;
            escape_classic[i] = high && i != 0xFF ? 1 : 0;
            escape_safe[i] = high || control ? 1 : 0;
            body_classic[i] = i == FRAME_ESCAPE ? BODY_ESCAPE : boundary ? BODY_STOP : BODY_PLAIN;
            body_safe[i] = i == FRAME_ESCAPE ? BODY_ESCAPE : high || control ? BODY_STOP : BODY_PLAIN;
        }
    }
};
constexpr ByteTables byte_tables{};

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define PROTO_WIDE 1
// A bit per byte of the 16 at v that is not sent as itself in the form
// (classic: FCh..FFh, FFh only to keep the test short).
inline int wide_mask(__m128i v, bool safe) {
    const __m128i high = _mm_cmpeq_epi8(_mm_max_epu8(v, _mm_set1_epi8(static_cast<char>(FRAME_ESCAPE))), v);
    if (!safe) return _mm_movemask_epi8(high);
    const __m128i low = _mm_and_si128(v, _mm_set1_epi8(0x7F));
    const __m128i ctl = _mm_or_si128(_mm_cmplt_epi8(low, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(low, _mm_set1_epi8(0x7F)));
    return _mm_movemask_epi8(_mm_or_si128(high, ctl));
}
#endif

// The n bytes at d escaped in the form to o, which has room for 2 n; gives
// the end. Without a branch per byte: the second byte of a pair is always
// written and the next byte overwrites it when there was no pair.
uint8_t* escape_run(uint8_t* o, const uint8_t* d, size_t n, bool safe) {
    const uint8_t* tab = safe ? byte_tables.escape_safe : byte_tables.escape_classic;
    const uint8_t flip = safe ? 0x40 : 0xFF;
    size_t i = 0;
#if PROTO_WIDE
    // Sixteen bytes a step up to the first that may need an escape (16 at
    // a time through most of a text, a few through random bytes).
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const int m = wide_mask(v, safe);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
        if (m == 0) {
            o += 16;
            i += 16;
            continue;
        }
        const int k = __builtin_ctz(static_cast<unsigned>(m));
        o += k;
        i += static_cast<size_t>(k);
        const uint8_t b = d[i], e = tab[b];
        o[0] = e ? FRAME_ESCAPE : b;
        o[1] = static_cast<uint8_t>(b ^ flip);
        o += 1 + e;
        ++i;
    }
#endif
    for (; i < n; ++i) {
        const uint8_t b = d[i], e = tab[b];
        o[0] = e ? FRAME_ESCAPE : b;
        o[1] = static_cast<uint8_t>(b ^ flip);
        o += 1 + e;
    }
    return o;
}

}  // namespace

bool proto_safe_frames = false;

uint8_t proto_check(uint8_t type, uint8_t seq, uint8_t len, const uint8_t* d, size_t n) {
    uint8_t c = static_cast<uint8_t>(type ^ seq ^ len);
    for (size_t i = 0; i < n; ++i) c ^= d[i];
    return fold_check(c);
}

std::vector<uint8_t> proto_frame(uint8_t type, uint8_t seq, const uint8_t* d, size_t n) {
    const uint8_t len = static_cast<uint8_t>(n & 0xFF);
    std::vector<uint8_t> f;
    f.reserve(PROTO_MAX_FRAME);
    f.push_back(FRAME_START);
    f.push_back(type);
    f.push_back(proto_check(type, seq, len, d, n));
    f.push_back(seq);
    f.push_back(len);
    size_t escaped = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t cost = proto_needs_escape(d[i]) ? 2 : 1;
        if (escaped + cost > PROTO_MAX_DATA) break;
        put_escaped(f, d[i]);
        escaped += cost;
    }
    f.push_back(FRAME_END);
    return f;
}

void proto_frame_checked_parts(std::vector<uint8_t>& out, uint8_t type, uint8_t seq, const uint8_t* a, size_t na,
                               const uint8_t* b, size_t nb) {
    if (na > static_cast<size_t>(PROTO_BIG_DATA)) na = PROTO_BIG_DATA;
    if (nb > static_cast<size_t>(PROTO_BIG_DATA) - na) nb = PROTO_BIG_DATA - na;
    const size_t n = na + nb;
    const bool safe = proto_safe_frames;
    const uint8_t head[4] = {static_cast<uint8_t>((type & 0x1F) | (safe ? 0xA0 : 0x80)), seq,
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n & 0xFF)};
    uint32_t crc = proto_crc32c(0, head, sizeof head);
    crc = proto_crc32c(crc, a, na);
    crc = proto_crc32c(crc, b, nb);
    const uint8_t tail[4] = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
                             static_cast<uint8_t>(crc >> 24)};
    // Built at the worst case's size beside, so that a frame kept for a
    // resend holds only what it takes.
    thread_local std::vector<uint8_t> scratch;
    scratch.resize(2 + 2 * (3 + n + 4) + 1);
    uint8_t* o = scratch.data();
    *o++ = FRAME_START;
    *o++ = head[0];
    o = escape_run(o, head + 1, 3, safe);
    o = escape_run(o, a, na, safe);
    o = escape_run(o, b, nb, safe);
    o = escape_run(o, tail, 4, safe);
    *o++ = FRAME_END;
    out.insert(out.end(), scratch.data(), o);
}

void proto_frame_checked(std::vector<uint8_t>& out, uint8_t type, uint8_t seq, const uint8_t* d, size_t n) {
    proto_frame_checked_parts(out, type, seq, d, n, nullptr, 0);
}

void proto_frame_append(std::vector<uint8_t>& out, bool checked, uint8_t type, uint8_t seq, const uint8_t* d,
                        size_t n) {
    if (checked) {
        proto_frame_checked(out, type, seq, d, n);
    } else {
        const std::vector<uint8_t> f = proto_frame(type, seq, d, n);
        out.insert(out.end(), f.begin(), f.end());
    }
}

size_t proto_frame_data(uint8_t seq, const uint8_t* d, size_t n, int packet_size, uint8_t* frame,
                        size_t* frame_size) {
    const int room = packet_size < 1 ? 1 : packet_size > PROTO_MAX_DATA ? PROTO_MAX_DATA : packet_size;
    uint8_t* out = frame + 5;
    uint8_t x = 0;
    size_t taken = 0;
    int escaped = 0;
    for (; taken < n; ++taken) {
        const uint8_t b = d[taken];
        if (proto_needs_escape(b)) {
            // A pair fits where a lone byte of the packet would not be cut.
            if (taken > 0 && escaped + 2 > room) break;
            *out++ = FRAME_ESCAPE;
            *out++ = static_cast<uint8_t>(~b);
            escaped += 2;
        } else {
            if (escaped + 1 > room) break;
            *out++ = b;
            escaped += 1;
        }
        x ^= b;
    }
    const uint8_t len = static_cast<uint8_t>(taken);
    frame[0] = FRAME_START;
    frame[1] = PKT_DATA;
    frame[2] = fold_check(static_cast<uint8_t>(PKT_DATA ^ seq ^ len ^ x));
    frame[3] = seq;
    frame[4] = len;
    *out++ = FRAME_END;
    *frame_size = static_cast<size_t>(out - frame);
    return taken;
}

namespace {

enum State {
    HUNT = 0,     // between frames
    TYPE,         // after the start byte
    HEAD,         // classic: check, seq, len (never escaped)
    DATA,         // classic data
    TAIL,         // classic: the end byte
    C_BODY,       // checked: seq, length, data and CRC, escaped
    SKIP,         // a damaged classic frame: up to its end, start bytes and all
    C_SKIP,       // a damaged checked frame: up to its end or the next start
};

int damaged(ProtoDecoder& d, uint8_t b) {
    d.pkt.type = PKT_RETRY;
    d.pkt.damaged = true;
    d.pkt.len = 0;
    // An end byte closes this frame. A classic frame is dropped up to its
    // end byte, as the protocol has it; in a checked one a start byte
    // begins the next frame, so a frame that lost its end costs only itself.
    if (b == FRAME_END) d.state = HUNT;
    else if (d.checked) d.state = b == FRAME_START ? TYPE : C_SKIP;
    else d.state = SKIP;
    return DEC_DAMAGED;
}

}  // namespace

bool proto_decoder_foreign(const ProtoDecoder& d, uint8_t b) {
    // A shell's prompt or a "Killed" line always brings one of these
    // soon; a byte the line damaged seldom becomes one, and only after
    // the frame's start was lost too.
    if (b != '\r' && b != '\n' && b != 0x1B) return false;
    return d.state == HUNT || (d.state == C_SKIP && d.safe);
}

int proto_decode(ProtoDecoder& d, uint8_t b) {
    Packet& p = d.pkt;
    switch (d.state) {
    case HUNT:
    case C_SKIP:
        if (b == FRAME_START) d.state = TYPE;
        else if (b == FRAME_END) d.state = HUNT;
        return DEC_MORE;
    case SKIP:
        if (b == FRAME_END) d.state = HUNT;
        return DEC_MORE;
    case TYPE:
        d.checked = false;
        if (proto_needs_escape(b)) return damaged(d, b);
        p.damaged = false;
        d.head_at = 0;
        d.at = 0;
        d.escape = false;
        if (b & 0x80) {
            d.checked = true;
            d.safe = (b & 0xE0) == 0xA0;
            d.head[0] = b;
            d.head_at = 1;
            d.state = C_BODY;
        } else {
            d.checked = false;
            p.type = b;
            d.state = HEAD;
        }
        return DEC_MORE;
    case HEAD:
        if (proto_needs_escape(b)) return damaged(d, b);
        d.head[d.head_at++] = b;
        if (d.head_at < 3) return DEC_MORE;
        d.check = d.head[0];
        p.seq = d.head[1];
        p.len = d.head[2];
        if (p.len > PROTO_MAX_DATA) return damaged(d, 0);
        // velterm's reply carries its one data byte unescaped.
        d.reply = (p.type == PKT_END || p.type == PKT_NOSTART) && p.seq == 0 && p.len == 1;
        d.state = p.len ? DATA : TAIL;
        return DEC_MORE;
    case DATA:
        if (d.reply) {
            p.data[d.at++] = b;
        } else if (d.escape) {
            p.data[d.at++] = static_cast<uint8_t>(~b);
            d.escape = false;
        } else if (b == FRAME_ESCAPE) {
            d.escape = true;
            return DEC_MORE;
        } else if (b == FRAME_END || b == FRAME_START) {
            return damaged(d, b);
        } else {
            p.data[d.at++] = b;
        }
        if (d.at >= p.len) d.state = TAIL;
        return DEC_MORE;
    case TAIL:
        if (b != FRAME_END) return damaged(d, b);
        d.state = HUNT;
        if (proto_check(p.type, p.seq, static_cast<uint8_t>(p.len), p.data, p.len) != d.check) return damaged(d, b);
        p.checked = false;
        return DEC_PACKET;
    case C_BODY: {
        if (b == FRAME_START) return damaged(d, b);
        if (b == FRAME_END) {
            // seq, two length bytes, the data, four CRC bytes.
            d.state = HUNT;
            if (d.escape || d.head_at < 4 || d.at < 4) return damaged(d, b);
            const size_t n = d.at - 4;
            if (n != p.len) return damaged(d, b);
            uint32_t want = 0;
            for (int i = 0; i < 4; ++i) want |= static_cast<uint32_t>(p.data[n + static_cast<size_t>(i)]) << (8 * i);
            uint32_t crc = proto_crc32c(0, d.head, 4);
            crc = proto_crc32c(crc, p.data, n);
            if (crc != want) return damaged(d, b);
            p.type = static_cast<uint8_t>(d.head[0] & (d.safe ? 0x1F : 0x7F));
            p.checked = true;
            return DEC_PACKET;
        }
        if (b == FRAME_ESCAPE && !d.escape) {
            d.escape = true;
            return DEC_MORE;
        }
        if (d.escape) {
            b = static_cast<uint8_t>(d.safe ? b ^ 0x40 : ~b);
            d.escape = false;
        } else if (d.safe && proto_safe_escape(b)) {
            // Never sent as itself in this form: the line changed it.
            return damaged(d, b);
        }
        if (d.head_at < 4) {
            d.head[d.head_at++] = b;
            if (d.head_at == 4) {
                p.seq = d.head[1];
                p.len = static_cast<uint16_t>(d.head[2] << 8 | d.head[3]);
                if (p.len > PROTO_BIG_DATA) return damaged(d, 0);
            }
            return DEC_MORE;
        }
        // The CRC's four bytes land after the data, in the spare room.
        if (d.at >= static_cast<size_t>(p.len) + 4) return damaged(d, 0);
        p.data[d.at++] = b;
        return DEC_MORE;
    }
    }
    return DEC_MORE;
}

size_t proto_decode_run(ProtoDecoder& d, const uint8_t* in, size_t n) {
    if (d.state != C_BODY || d.head_at < 4 || d.escape) return 0;
    Packet& p = d.pkt;
    // The data and the CRC after it; a byte past them is the slow path's
    // to call damaged.
    const size_t cap = static_cast<size_t>(p.len) + 4;
    const uint8_t* cls = d.safe ? byte_tables.body_safe : byte_tables.body_classic;
    const uint8_t flip = d.safe ? 0x40 : 0xFF;
    uint8_t* out = p.data;
    size_t at = d.at, i = 0;
    while (i < n && at < cap) {
#if PROTO_WIDE
        if (i + 16 <= n && at + 16 <= cap) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const int m = wide_mask(v, d.safe);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
            if (m == 0) {
                at += 16;
                i += 16;
                continue;
            }
            const int k = __builtin_ctz(static_cast<unsigned>(m));
            at += static_cast<size_t>(k);
            i += static_cast<size_t>(k);
        }
#endif
        const uint8_t b = in[i], c = cls[b];
        if (c == BODY_PLAIN) {
            out[at++] = b;
            ++i;
            continue;
        }
        // An escape pair only when both bytes are here and the second is
        // no frame boundary; anything else goes byte by byte.
        if (c == BODY_STOP || i + 1 >= n) break;
        const uint8_t f = in[i + 1];
        if (f == FRAME_START || f == FRAME_END) break;
        out[at++] = static_cast<uint8_t>(f ^ flip);
        i += 2;
    }
    d.at = at;
    return i;
}

void proto_stand_put(uint8_t* d, const ProtoStand& st) {
    for (int i = 0; i < 8; ++i) {
        d[i] = static_cast<uint8_t>(st.offset >> (8 * i));
        d[8 + i] = static_cast<uint8_t>(st.held >> (8 * i));
        if (st.wide) d[16 + i] = static_cast<uint8_t>(st.named >> (8 * i));
    }
}

bool proto_stand_get(const uint8_t* d, size_t n, ProtoStand* st) {
    if (n < PROTO_STAND_LEN) return false;
    st->offset = st->held = 0;
    for (int i = 0; i < 8; ++i) {
        st->offset |= static_cast<uint64_t>(d[i]) << (8 * i);
        st->held |= static_cast<uint64_t>(d[8 + i]) << (8 * i);
    }
    st->wide = n >= PROTO_WIDE_STAND_LEN;
    st->named = PROTO_NONE;
    if (st->wide) {
        st->named = 0;
        for (int i = 0; i < 8; ++i) st->named |= static_cast<uint64_t>(d[16 + i]) << (8 * i);
    }
    return true;
}
