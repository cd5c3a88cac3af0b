// Frames of the link: escaping, the check byte, sequence numbers, and the
// end-to-end check of a file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velhost.h"

std::string Packet::text() const {
    const char* p = reinterpret_cast<const char*>(data);
    return std::string(p, strnlen(p, len));
}

bool frame_needs_escape(uint8_t b) { return b >= FRAME_ESCAPE && b <= FRAME_START; }

uint8_t frame_check(uint8_t type, uint8_t seq, uint8_t len, const uint8_t* d, size_t n) {
    uint8_t c = static_cast<uint8_t>(type ^ seq ^ len);
    for (size_t i = 0; i < n; ++i) c ^= d[i];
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

uint8_t frame_seq_next(uint8_t s) { return static_cast<uint8_t>(s >= 127 ? 1 : s + 1); }

int frame_seq_distance(uint8_t from, uint8_t to) { return ((to - from) % 127 + 127) % 127; }

uint32_t frame_crc32c(uint32_t crc, const uint8_t* p, size_t n) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
            table[i] = c;
        }
        made = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::string frame_check_text(unsigned long long size, uint32_t crc) {
    char buf[40];
    int n = snprintf(buf, sizeof buf, "%llu%c%08x", size, 0, static_cast<unsigned>(crc));
    std::string s(buf, static_cast<size_t>(n));
    s.push_back('\0');
    return s;
}

bool frame_parse_check(const Packet& p, unsigned long long* size, uint32_t* crc) {
    const std::string d(reinterpret_cast<const char*>(p.data), p.len);
    const size_t nul = d.find('\0');
    if (nul == std::string::npos || nul == 0 || nul + 9 > d.size()) return false;
    char* end = nullptr;
    const unsigned long long sz = strtoull(d.c_str(), &end, 10);
    if (end != d.c_str() + nul) return false;
    const std::string hex = d.substr(nul + 1, 8);
    const unsigned long c = strtoul(hex.c_str(), &end, 16);
    if (end != hex.c_str() + 8) return false;
    *size = sz;
    *crc = static_cast<uint32_t>(c);
    return true;
}
