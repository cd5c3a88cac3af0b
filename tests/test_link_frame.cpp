// Frames of the link and the local-command reply, byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "transfer/link.h"

namespace {

using Bytes = std::vector<uint8_t>;

// On the wire a frame is FEh, type, check byte, sequence number, data length, the escaped data and
// FDh. The length counts data bytes before escaping: 41h FEh has length 2 but travels as the three
// bytes 41h FCh 01h.
struct FrameCase {
    const char* what;
    uint8_t type;
    uint8_t seq;
    Bytes data;
    Bytes wire;
};

// The check byte is the XOR of type, sequence, length and unescaped data. For 41h FEh that is 04h
// ^ 01h ^ 02h ^ 41h ^ FEh = B8h. A result of FCh or above is complemented, since those values
// would clash with the framing bytes: 04h ^ 7Fh ^ 01h ^ 86h = FCh goes out as 03h.
TEST(LinkFrame, KnownFrames) {
    const FrameCase cases[] = {
        {"acknowledgement", PKT_ACK, 0, {}, {0xFE, 0x0A, 0x0A, 0x00, 0x00, 0xFD}},
        {"empty refusal", PKT_REFUSE, 0, {}, {0xFE, 0x0C, 0x0C, 0x00, 0x00, 0xFD}},
        {"empty abort", PKT_ABORT, 0, {}, {0xFE, 0x0D, 0x0D, 0x00, 0x00, 0xFD}},
        {"end", PKT_END, 0, {}, {0xFE, 0x01, 0x01, 0x00, 0x00, 0xFD}},
        {"41h FEh escaped", PKT_DATA, 1, {0x41, 0xFE}, {0xFE, 0x04, 0xB8, 0x01, 0x02, 0x41, 0xFC, 0x01, 0xFD}},
        {"check FCh complemented", PKT_DATA, 127, {0x86}, {0xFE, 0x04, 0x03, 0x7F, 0x01, 0x86, 0xFD}},
        {"every escape and FFh", PKT_DATA, 2, {0xFC, 0xFD, 0xFE, 0xFF},
         {0xFE, 0x04, 0x02, 0x02, 0x04, 0xFC, 0x03, 0xFC, 0x02, 0xFC, 0x01, 0xFF, 0xFD}},
        {"readme header", PKT_FILE, 0,
         {0x00, 0x01, 'r', 'e', 'a', 'd', 'm', 'e', '.', 't', 'x', 't', 0x00, '9', '9', '9', 0x00},
         {0xFE, 0x03, 0x66, 0x00, 0x11, 0x00, 0x01, 0x72, 0x65, 0x61, 0x64, 0x6D, 0x65, 0x2E, 0x74, 0x78, 0x74,
          0x00, 0x39, 0x39, 0x39, 0x00, 0xFD}},
    };
    for (const FrameCase& c : cases) {
        EXPECT_EQ(link_frame(c.type, c.seq, c.data.data(), c.data.size()), c.wire) << c.what;
        // Holds for whichever data is sent, because the check byte travels without an escape of
        // its own.
        EXPECT_LT(link_check(c.type, c.seq, static_cast<uint8_t>(c.data.size()), c.data.data(), c.data.size()),
                  0xFC)
            << c.what;
    }
}

TEST(LinkFrame, EscapedDataStopsAt250Bytes) {
    // 126 bytes FEh need 252 escaped bytes: only whole pairs that fit go out.
    Bytes data(126, 0xFE);
    Bytes f = link_frame(PKT_DATA, 1, data.data(), data.size());
    ASSERT_EQ(f.size(), 5u + 250u + 1u);
    EXPECT_EQ(f[4], 126);  // the length field still carries the count
    EXPECT_EQ(f.back(), FRAME_END);
    // The last data byte is the second half of an FCh 01h pair: 125 whole pairs fill the 250
    // bytes, and the 126th is left out rather than split.
    EXPECT_EQ(f[f.size() - 2], 0x01);
}

// A reply has the same header as a link frame. Type 01h carries the low byte of the result, and
// type 02h carries the errno value when the result is -1.
struct ReplyCase {
    int result;
    int err;
    Bytes wire;
};

// The check byte follows the link's rule even though the data is unescaped. Result FDh gives 01h ^
// 00h ^ 01h ^ FDh = FDh, which is complemented to 02h.
TEST(LinkFrame, LocalCommandReplies) {
    const ReplyCase cases[] = {
        {0, 0, {0xFE, 0x01, 0x00, 0x00, 0x01, 0x00, 0xFD}},
        {1, 0, {0xFE, 0x01, 0x01, 0x00, 0x01, 0x01, 0xFD}},
        {-1, ENOENT, {0xFE, 0x02, 0x01, 0x00, 0x01, 0x02, 0xFD}},
        {0xFE, 0, {0xFE, 0x01, 0x01, 0x00, 0x01, 0xFE, 0xFD}},
        {0xFF, 0, {0xFE, 0x01, 0x00, 0x00, 0x01, 0xFF, 0xFD}},
        {0xFD, 0, {0xFE, 0x01, 0x02, 0x00, 0x01, 0xFD, 0xFD}},   // data never escaped
        {0x1FF, 0, {0xFE, 0x01, 0x00, 0x00, 0x01, 0xFF, 0xFD}},  // the low byte only
    };
    for (const ReplyCase& c : cases) EXPECT_EQ(link_reply_frame(c.result, c.err), c.wire) << c.result;
}

// Leading blanks, a plus sign and trailing text are accepted as long as the number lies in 1 to
// 250. Zero, negative, too large, overflowing or non-numeric text falls back to 250.
TEST(LinkFrame, PacketSizeOption) {
    const std::pair<const char*, int> cases[] = {
        {"0", 250},   {"300", 250}, {"abc", 250}, {"100v", 100}, {"  7", 7},
        {"+12", 12},  {"-5", 250},  {"1", 1},     {"250", 250},  {"99999999999999999999", 250},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(link_parse_packet_size(text), want) << text;
}

// A window's data frame built in place takes what a packet of the size can
// hold and is the frame the link would make of those bytes.
TEST(LinkFrame, DataFramesBuiltInPlace) {
    struct Case {
        const char* what;
        Bytes data;
        int packet_size;
        // Source bytes consumed, not bytes written: 200 bytes FDh at size 250 give 125, since each
        // takes two on the wire. A packet size of 1 still takes one escaped byte, otherwise such a
        // file could never move on.
        size_t taken;
    };
    // 249 plain bytes leave room for one more, but the FEh needs two, so it waits for the next
    // packet and 'b' waits behind it.
    Bytes tail_escape(249, 'a');
    tail_escape.push_back(0xFE);
    tail_escape.push_back('b');
    const Case cases[] = {
        {"more than a packet", Bytes(300, 'x'), 250, 250},
        {"all escaped", Bytes(200, 0xFD), 250, 125},
        {"a pair that would pass the size waits", tail_escape, 250, 249},
        {"a smaller packet size", Bytes(300, 'x'), 100, 100},
        {"an escaped byte alone in a packet of one", Bytes{0xFC, 'x'}, 1, 1},
        {"a plain byte in a packet of one", Bytes{'x', 'y'}, 1, 1},
        {"the last bytes of a file", Bytes{'e', 'n', 'd'}, 250, 3},
        {"an empty file", Bytes{}, 250, 0},
    };
    for (const Case& c : cases) {
        uint8_t frame[LINK_MAX_FRAME];
        size_t size = 0;
        EXPECT_EQ(link_frame_data(9, c.data.data(), c.data.size(), c.packet_size, frame, &size), c.taken) << c.what;
        // Only the bytes reported as taken go into the comparison, so the count and the frame
        // contents have to agree.
        EXPECT_EQ(Bytes(frame, frame + size), link_frame(PKT_DATA, 9, c.data.data(), c.taken)) << c.what;
    }
}

// Bit by bit, as the polynomial defines it.
uint32_t crc32c_by_bits(const Bytes& b) {
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t x : b) {
        c ^= x;
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied only when a one is shifted out.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
    }
    return ~c;
}

TEST(LinkDigest, Crc32cOverWholeFilesAndPieces) {
    const std::string check = "123456789";
    // E3069283h is the published CRC-32C check value for these nine digits, which pins the
    // polynomial, bit order and final inversion independently of the bitwise version above.
    EXPECT_EQ(link_crc32c(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xE3069283u);
    EXPECT_EQ(link_crc32c(0, nullptr, 0), 0u);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    Bytes data(4099);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    const uint32_t whole = crc32c_by_bits(data);
    EXPECT_EQ(link_crc32c(0, data.data(), data.size()), whole);
    // Run on over pieces of every alignment, as packets of any length give.
    for (size_t piece : {1u, 3u, 7u, 8u, 9u, 250u, 4096u}) {
        // The running value starts at 0 and each result is passed straight back in, so the
        // function must undo and redo the inversions itself. The last piece may be short: 4099
        // bytes in pieces of 4096 end with one of 3.
        uint32_t c = 0;
        for (size_t at = 0; at < data.size(); at += piece)
            c = link_crc32c(c, data.data() + at, std::min(piece, data.size() - at));
        EXPECT_EQ(c, whole) << "pieces of " << piece;
    }
}

}  // namespace
