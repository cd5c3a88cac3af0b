// Frames of the link: escaping, the check byte, sequence numbers, and the
// end-to-end check of a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velhost.h"

// Builds the link's frames, steps their sequence numbers, and writes and reads the size and CRC
// that close a file. Both frame builders send start, type, check, sequence and length unescaped,
// then escaped data and the end byte. Length and check count the data before escaping.
std::string Packet::text() const {
    const char* p = reinterpret_cast<const char*>(data);
    return std::string(p, strnlen(p, len));
}

uint8_t frame_check(uint8_t type, uint8_t seq, uint8_t len, const uint8_t* d, size_t n) {
    uint8_t c = static_cast<uint8_t>(type ^ seq ^ len);
    for (size_t i = 0; i < n; ++i) c ^= d[i];
    // The check goes out unescaped, so a value from FRAME_ESCAPE up is complemented.
    return c >= FRAME_ESCAPE ? static_cast<uint8_t>(~c) : c;
}

std::vector<uint8_t> frame_make(uint8_t type, uint8_t seq, const uint8_t* d, size_t n) {
    std::vector<uint8_t> f{FRAME_START, type, frame_check(type, seq, static_cast<uint8_t>(n), d, n), seq,
                           static_cast<uint8_t>(n)};
    for (size_t i = 0; i < n; ++i) {
        if (frame_needs_escape(d[i])) {
            f.push_back(FRAME_ESCAPE);
            f.push_back(static_cast<uint8_t>(~d[i]));
        } else {
            f.push_back(d[i]);
        }
    }
    f.push_back(FRAME_END);
    return f;
}

// Takes as many bytes as fit packet_size once escaped and returns how many, so the caller goes on
// from there. With room 4, two plain bytes and one escaped fill it: 3 are taken.
size_t frame_data(uint8_t seq, const uint8_t* d, size_t n, int packet_size, uint8_t* frame, size_t* frame_size) {
    const int room = packet_size < 1 ? 1 : packet_size > MAX_DATA ? MAX_DATA : packet_size;
    uint8_t* out = frame + 5;
    uint8_t x = 0;
    size_t taken = 0;
    int escaped = 0;
    for (; taken < n; ++taken) {
        const uint8_t b = d[taken];
        if (frame_needs_escape(b)) {
            // The first byte goes in even when its pair exceeds a room of 1; otherwise nothing
            // would be taken and the caller could not advance.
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
    // Worked out last, as the length is known only after the loop; it must agree with frame_check.
    const uint8_t c = static_cast<uint8_t>(PKT_DATA ^ seq ^ len ^ x);
    frame[0] = FRAME_START;
    frame[1] = PKT_DATA;
    frame[2] = c >= FRAME_ESCAPE ? static_cast<uint8_t>(~c) : c;
    frame[3] = seq;
    frame[4] = len;
    *out++ = FRAME_END;
    *frame_size = static_cast<size_t>(out - frame);
    return taken;
}

// Runs 1 to 127 and back to 1, so 0 is never produced.
uint8_t frame_seq_next(uint8_t s) { return static_cast<uint8_t>(s >= 127 ? 1 : s + 1); }

// Steps forward round the ring of 127: from 126 to 2 is -124, which becomes 3. Adding 127 is
// needed because the remainder of a negative number is negative.
int frame_seq_distance(uint8_t from, uint8_t to) { return ((to - from) % 127 + 127) % 127; }

namespace {

// Eight tables: eight bytes a step (slicing by 8), as whole files go
// through it.
struct Crc32cTable {
    // t[k] carries a byte's effect past k further zero bytes.
    uint32_t t[8][256];
    Crc32cTable() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
            t[0][i] = c;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
    }
};

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

// Start with 0 and pass each result back in to continue over the next piece; the complements on
// entry and exit cancel between calls.
uint32_t frame_crc32c(uint32_t crc, const uint8_t* p, size_t n) {
    static const Crc32cTable table;
    const auto& t = table.t;
    crc = ~crc;
    for (; n >= 8; p += 8, n -= 8) {
        // The running CRC affects only the first four bytes; the earliest has seven after it,
        // hence t[7].
        const uint32_t lo = crc ^ le32(p), hi = le32(p + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; n > 0; ++p, --n) crc = t[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string frame_check_text(unsigned long long size, uint32_t crc) {
    char buf[40];
    int n = snprintf(buf, sizeof buf, "%llu%c%08x", size, 0, static_cast<unsigned>(crc));
    // Built by length because the text holds a NUL: size 5 and CRC 1a give "5", NUL, "0000001a",
    // NUL.
    std::string s(buf, static_cast<size_t>(n));
    s.push_back('\0');
    return s;
}

bool frame_parse_check(const Packet& p, unsigned long long* size, uint32_t* crc) {
    const std::string d(reinterpret_cast<const char*>(p.data), p.len);
    const size_t nul = d.find('\0');
    // Needs at least one size byte, the NUL and eight more; the closing NUL may be absent.
    if (nul == std::string::npos || nul == 0 || nul + 9 > d.size()) return false;
    char* end = nullptr;
    const unsigned long long sz = strtoull(d.c_str(), &end, 10);
    // The number must end exactly at the NUL, so "12x" is rejected.
    if (end != d.c_str() + nul) return false;
    const std::string hex = d.substr(nul + 1, 8);
    const unsigned long c = strtoul(hex.c_str(), &end, 16);
    if (end != hex.c_str() + 8) return false;
    *size = sz;
    *crc = static_cast<uint32_t>(c);
    return true;
}
