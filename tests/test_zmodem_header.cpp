// The ZMODEM hex headers velterm watches a line's output for: whole headers
// with a good CRC are found wherever the bytes are cut, anything else is
// given back as the text it was.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "term/zmodem.h"

namespace {

struct Scanned {
    std::string text;   // bytes given back
    int type = -1;      // the last header found
    int headers = 0;
};

Scanned scan(const std::string& bytes) {
    ZmodemScan s;
    Scanned out;
    for (char c : bytes) {
        const int t = zmodem_header_step(s, static_cast<uint8_t>(c), &out.text);
        if (t >= 0) {
            out.type = t;
            ++out.headers;
        }
    }
    out.text += s.held.size() < ZMODEM_HEX_HEADER ? s.held : std::string();
    return out;
}

TEST(ZmodemHeader, WritesHeadersAsLrzszDoes) {
    // What lrzsz's rz and sz put on the line at their start.
    EXPECT_EQ(zmodem_header_hex(ZMODEM_ZRINIT, 0x23u << 24), std::string("**\x18" "B0100000023be50"));
    EXPECT_EQ(zmodem_header_hex(ZMODEM_ZRQINIT, 0), std::string("**\x18" "B00000000000000"));
    EXPECT_EQ(zmodem_header_cancel(), std::string(10, '\x18') + std::string(10, '\b'));
}

TEST(ZmodemHeader, FindsHeadersAndGivesBackText) {
    const std::string rqinit = zmodem_header_hex(ZMODEM_ZRQINIT, 0);
    const std::string rinit = zmodem_header_hex(ZMODEM_ZRINIT, 0x23u << 24);
    std::string bad_crc = rinit;
    bad_crc.back() = bad_crc.back() == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string in;
        std::string text;
        int type;
    } cases[] = {
        {"sz's start after its rz command", "rz\r" + rqinit + "\r\x8a\x11", "rz\r\r\x8a\x11", ZMODEM_ZRQINIT},
        {"rz's start", rinit, "", ZMODEM_ZRINIT},
        {"stars before the header", "a***" + rqinit, "a***", ZMODEM_ZRQINIT},
        {"a wrong CRC is text", bad_crc, bad_crc, -1},
        {"stars and CAN alone", "**\x18x **B", "**\x18x **B", -1},
        {"a header cut short", rqinit.substr(0, 10) + "z", rqinit.substr(0, 10) + "z", -1},
        {"upper-case digits", "**\x18" "B0100000023BE50", "", ZMODEM_ZRINIT},
        {"plain text", "no stars here\r\n", "no stars here\r\n", -1},
    };
    for (const Case& c : cases) {
        const Scanned s = scan(c.in);
        EXPECT_EQ(s.text, c.text) << c.what;
        EXPECT_EQ(s.type, c.type) << c.what;
    }
}

TEST(ZmodemHeader, HeadersOneAfterAnother) {
    const std::string fin = zmodem_header_hex(ZMODEM_ZFIN, 0);
    const Scanned s = scan(fin + "OO" + fin);
    EXPECT_EQ(s.headers, 2);
    EXPECT_EQ(s.type, ZMODEM_ZFIN);
    EXPECT_EQ(s.text, "OO");
}

// Whatever the bytes, none is lost, doubled or moved: the bytes given back
// and the headers found, in order, are the input.
TEST(ZmodemHeader, EveryByteComesBackInOrder) {
    const std::string pieces[] = {"*", "**", "***", "\x18", "B", "**\x18" "B", "**\x18" "B01000000",
                                  zmodem_header_hex(ZMODEM_ZRINIT, 0x23u << 24), zmodem_header_hex(ZMODEM_ZFIN, 0),
                                  zmodem_header_hex(ZMODEM_ZRQINIT, 0), "0", "a", "\r\x8a\x11"};
    std::mt19937 rng(23);
    for (int run = 0; run < 2000; ++run) {
        std::string in;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            if (rng() % 4 == 0) in.push_back(static_cast<char>(rng() & 0xFF));
            else in += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
        }
        ZmodemScan s;
        std::string out;
        int headers = 0;
        for (char c : in) {
            std::string released;
            const int t = zmodem_header_step(s, static_cast<uint8_t>(c), &released);
            out += released;
            if (t >= 0) {
                ASSERT_EQ(s.held.size(), ZMODEM_HEX_HEADER);
                out += s.held;
                ++headers;
            }
        }
        if (s.held.size() < ZMODEM_HEX_HEADER) out += s.held;
        ASSERT_EQ(out, in) << "run " << run;
        // Each whole header in the input is found.
        int whole = 0;
        for (const std::string& h : {pieces[7], pieces[8], pieces[9]})
            for (size_t at = in.find(h); at != std::string::npos; at = in.find(h, at + h.size())) ++whole;
        EXPECT_GE(headers, whole) << "run " << run;
    }
}

}  // namespace
