// ZMODEM hex headers as lrzsz writes them: "**", ZDLE, 'B', then type,
// four flag bytes and a CRC-16 (the XMODEM polynomial, over type and
// flags), each byte as two lower-case hex digits. Only a header whose CRC
// is right counts, so text that merely looks like one is shown as text.
#include "zmodem.h"

namespace {

constexpr uint8_t ZPAD = '*', ZDLE = 0x18, ZHEX = 'B';

uint16_t crc16_step(uint16_t crc, uint8_t b) {
    crc = static_cast<uint16_t>(crc ^ (b << 8));
    for (int i = 0; i < 8; ++i) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    return crc;
}

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte that would extend `held` by one.
bool fits(const std::string& held, uint8_t b) {
    const size_t n = held.size();
    if (n < 2) return b == ZPAD;
    if (n == 2) return b == ZDLE;
    if (n == 3) return b == ZHEX;
    return hex_value(b) >= 0;
}

// Type of a whole header with a good CRC, else -1.
int header_type(const std::string& h) {
    uint8_t bytes[7];
    for (int i = 0; i < 7; ++i)
        bytes[i] = static_cast<uint8_t>(hex_value(static_cast<uint8_t>(h[4 + 2 * i])) << 4 |
                                        hex_value(static_cast<uint8_t>(h[5 + 2 * i])));
    uint16_t crc = 0;
    for (uint8_t b : bytes) crc = crc16_step(crc, b);
    return crc == 0 ? bytes[0] : -1;
}

void release(std::string* released, const std::string& bytes) {
    if (released) released->append(bytes);
}

}  // namespace

int zmodem_header_step(ZmodemScan& s, uint8_t b, std::string* released) {
    if (s.held.size() >= ZMODEM_HEX_HEADER) s.held.clear();   // a header given last time
    if (fits(s.held, b)) {
        s.held.push_back(static_cast<char>(b));
        if (s.held.size() < ZMODEM_HEX_HEADER) return -1;
        const int type = header_type(s.held);
        if (type >= 0) return type;
        release(released, s.held);
        s.held.clear();
        return -1;
    }
    // "**" and one more star: the first star is text, the other two may
    // still begin a header.
    if (s.held.size() == 2 && b == ZPAD) {
        release(released, std::string(1, '*'));
        return -1;
    }
    release(released, s.held);
    s.held.clear();
    if (b == ZPAD) s.held.push_back('*');
    else if (released) released->push_back(static_cast<char>(b));
    return -1;
}

std::string zmodem_header_hex(int type, uint32_t flags) {
    const uint8_t bytes[5] = {static_cast<uint8_t>(type), static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                              static_cast<uint8_t>(flags >> 16), static_cast<uint8_t>(flags >> 24)};
    uint16_t crc = 0;
    for (uint8_t b : bytes) crc = crc16_step(crc, b);
    static const char digits[] = "0123456789abcdef";
    std::string h = "**\x18" "B";
    auto put = [&h](uint8_t v) {
        h.push_back(digits[v >> 4]);
        h.push_back(digits[v & 15]);
    };
    for (uint8_t b : bytes) put(b);
    put(static_cast<uint8_t>(crc >> 8));
    put(static_cast<uint8_t>(crc & 0xFF));
    return h;
}

std::string zmodem_header_cancel() { return std::string(10, '\x18') + std::string(10, '\b'); }
