// Frames of the link and the local-command reply, byte for byte.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "transfer/link.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct FrameCase {
    const char* what;
    uint8_t type;
    uint8_t seq;
    Bytes data;
    Bytes wire;
};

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
    EXPECT_EQ(f[f.size() - 2], 0x01);
}

struct ReplyCase {
    int result;
    int err;
    Bytes wire;
};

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

TEST(LinkFrame, PacketSizeOption) {
    const std::pair<const char*, int> cases[] = {
        {"0", 250},   {"300", 250}, {"abc", 250}, {"100v", 100}, {"  7", 7},
        {"+12", 12},  {"-5", 250},  {"1", 1},     {"250", 250},  {"99999999999999999999", 250},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(link_parse_packet_size(text), want) << text;
}

}  // namespace
