// Frames of the link: escaping, the check byte, and the reply to a local
// command, which uses the same layout with an unescaped data byte.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "link.h"

// Builds the frames sent over the link: start byte, type, check, number, length, escaped data, end
// byte. The check is the XOR of type, number, length and the data before escaping, complemented
// when it reaches FRAME_ESCAPE. One builder returns a frame for data handed over whole; the other
// fills the caller's buffer with as much as the packet size allows and returns the bytes used, so
// the caller can carry on from there.
static uint8_t fold_check(uint8_t c) { return c >= FRAME_ESCAPE ? static_cast<uint8_t>(~c) : c; }

uint8_t link_check(uint8_t type, uint8_t seq, uint8_t len, const uint8_t* data, size_t n) {
    uint8_t c = static_cast<uint8_t>(type ^ seq ^ len);
    for (size_t i = 0; i < n; ++i) c ^= data[i];
    return fold_check(c);
}

std::vector<uint8_t> link_frame(uint8_t type, uint8_t seq, const uint8_t* data, size_t count) {
    const uint8_t len = static_cast<uint8_t>(count & 0xFF);
    std::vector<uint8_t> f;
    f.reserve(LINK_MAX_FRAME);
    f.push_back(FRAME_START);
    f.push_back(type);
    f.push_back(link_check(type, seq, len, data, count));
    f.push_back(seq);
    f.push_back(len);
    size_t escaped = 0;
    for (size_t i = 0; i < count; ++i) {
        uint8_t b = data[i];
        if (link_needs_escape(b)) {
            if (escaped + 2 > LINK_MAX_DATA) break;
            f.push_back(FRAME_ESCAPE);
            f.push_back(static_cast<uint8_t>(~b));
            escaped += 2;
        } else {
            if (escaped + 1 > LINK_MAX_DATA) break;
            f.push_back(b);
            escaped += 1;
        }
    }
    f.push_back(FRAME_END);
    return f;
}

size_t link_frame_data(uint8_t seq, const uint8_t* data, size_t count, int packet_size, uint8_t* frame,
                       size_t* frame_size) {
    // The limit counts bytes after escaping. With room for 4, three plain bytes followed by one
    // needing escape stop at 3, as the pair would make 5.
    const int room = packet_size < 1 ? 1 : packet_size > LINK_MAX_DATA ? LINK_MAX_DATA : packet_size;
    uint8_t* out = frame + 5;
    uint8_t x = 0;
    size_t taken = 0;
    int escaped = 0;
    for (; taken < count; ++taken) {
        const uint8_t b = data[taken];
        if (link_needs_escape(b)) {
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
    // Known only now: the length counts bytes before escaping, and XOR's order does not matter, so
    // the header can join the check last.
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

int16_t link_parse_packet_size(const char* text) {
    // strtol sets errno on overflow but never clears it, so an old ERANGE would pass for a new
    // one.
    errno = 0;
    long v = strtol(text, nullptr, 10);
    // Text without digits parses as 0 and so also gets the maximum.
    if (errno == ERANGE || v < 1 || v > LINK_MAX_DATA) return LINK_MAX_DATA;
    return static_cast<int16_t>(v);
}
