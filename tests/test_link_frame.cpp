// Frames of the link and the local-command reply, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "transfer/link.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The wire bytes read, in order, start FEh, type, check, sequence number, length, escaped data and
// end FDh. The length counts the data before escaping, so two data bytes that go out as three
// still give 02h.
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
        // The check is the exclusive or of type, sequence number, length and unescaped data. For
        // data 41h FEh with sequence number 1 that is 04h ^ 01h ^ 02h ^ 41h ^ FEh = B8h. A data
        // byte of FCh, FDh or FEh goes out as FCh and its complement, so FEh becomes FCh 01h,
        // while FFh goes out as it is.
        EXPECT_EQ(link_frame(c.type, c.seq, c.data.data(), c.data.size()), c.wire) << c.what;
        // The check byte is sent without an escape, so it has to stay below the marker bytes. A
        // result of FCh or more is complemented: 04h ^ 7Fh ^ 01h ^ 86h gives FCh, which is sent as
        // 03h.
        EXPECT_LT(link_check(c.type, c.seq, static_cast<uint8_t>(c.data.size()), c.data.data(), c.data.size()),
                  0xFC)
            << c.what;
    }
}

TEST(LinkFrame, EscapedDataStopsAt250Bytes) {
    // 126 bytes FEh need 252 escaped bytes: only whole pairs that fit go out.
    Bytes data(126, 0xFE);
    Bytes f = link_frame(PKT_DATA, 1, data.data(), data.size());
    // Five bytes come before the data (start, type, check, sequence number, length) and one after
    // it. The 250 between them are 125 whole pairs, so the 126th FEh is not in the frame.
    ASSERT_EQ(f.size(), 5u + 250u + 1u);
    EXPECT_EQ(f[4], 126);  // the length field still carries the count
    EXPECT_EQ(f.back(), FRAME_END);
    // The last byte before the end is the second half of a pair, the complement of FEh, which
    // shows that the cut does not fall between an escape and its byte.
    EXPECT_EQ(f[f.size() - 2], 0x01);
}

// A result of -1 gives a frame of type 02h whose one data byte is the error number. The other
// results here give type 01h with the low byte of the result, and err plays no part.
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
    // The check follows the same rule as in other frames although the data byte is not escaped.
    // For a result of FEh it is 01h ^ 00h ^ 01h ^ FEh = FEh, complemented to 01h, and the data
    // byte still goes out as a bare FEh.
    for (const ReplyCase& c : cases) EXPECT_EQ(link_reply_frame(c.result, c.err), c.wire) << c.result;
}

TEST(LinkFrame, PacketSizeOption) {
    // Leading blanks and a plus sign are accepted and reading stops at the first character that is
    // no digit, so "100v" gives 100. A value outside 1 to 250, a text without a number and a
    // number too large for an int all give 250.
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
        size_t taken;
    };
    // 249 plain bytes leave room for one more, but the FEh needs two. Filling stops there, and the
    // 'b' behind it is not pulled forward into the free place, since that would change the order
    // of the file.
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
        // The return value counts bytes taken from the input, not bytes written: 200 bytes FDh
        // give 125, because each fills two of the 250 places. A packet size of 1 still takes an
        // escaped byte, as a pair that could not go out at all would stop the file there.
        EXPECT_EQ(link_frame_data(9, c.data.data(), c.data.size(), c.packet_size, frame, &size), c.taken) << c.what;
        // Only the first size bytes of the buffer were filled. They must equal the frame made from
        // just the bytes taken, so the length field and the check cover those and not the whole
        // input.
        EXPECT_EQ(Bytes(frame, frame + size), link_frame(PKT_DATA, 9, c.data.data(), c.taken)) << c.what;
    }
}

// Bit by bit, as the polynomial defines it.
uint32_t crc32c_by_bits(const Bytes& b) {
    // The register starts as all ones and is inverted at the end, so empty input gives 0, the same
    // value the test expects from the link for no data.
    uint32_t c = 0xFFFFFFFFu;
    for (uint8_t x : b) {
        c ^= x;
        // The register shifts to the right, which calls for the bit-reversed polynomial. 0u - (c &
        // 1) is all ones when the low bit is set and zero otherwise, so the polynomial is applied
        // without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1)));
    }
    return ~c;
}

TEST(LinkDigest, Crc32cOverWholeFilesAndPieces) {
    const std::string check = "123456789";
    // E3069283h is the published check value of CRC-32C for these nine digits. It ties the link's
    // sum to the standard, where the comparisons below only tie it to the bitwise function above.
    EXPECT_EQ(link_crc32c(0, reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xE3069283u);
    EXPECT_EQ(link_crc32c(0, nullptr, 0), 0u);
    std::mt19937 rng(5);
    // 4099 is 8 * 512 + 3, so code that works in steps of eight bytes has three left to finish
    // singly. The fixed seed gives the same bytes on each run.
    Bytes data(4099);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    const uint32_t whole = crc32c_by_bits(data);
    EXPECT_EQ(link_crc32c(0, data.data(), data.size()), whole);
    EXPECT_EQ(proto_crc32c_sliced(0, data.data(), data.size()), whole);
    // Run on over pieces of every alignment, as packets of any length give,
    // the processor's way (where it has one) and the tables' alike.
    for (size_t piece : {1u, 3u, 7u, 8u, 9u, 250u, 4096u}) {
        // Each call takes the previous result as its first argument, and 0 begins a new sum. The
        // inversion at both ends is therefore undone and redone inside the functions, and a caller
        // must not invert between pieces.
        uint32_t c = 0, t = 0;
        for (size_t at = 0; at < data.size(); at += piece) {
            // The minimum keeps the last piece inside the data: pieces of 4096 leave one of 3
            // bytes, and pieces of 250 leave one of 99.
            c = link_crc32c(c, data.data() + at, std::min(piece, data.size() - at));
            t = proto_crc32c_sliced(t, data.data() + at, std::min(piece, data.size() - at));
        }
        EXPECT_EQ(c, whole) << "pieces of " << piece;
        EXPECT_EQ(t, whole) << "pieces of " << piece;
    }
}

// A checked frame as the wire form defines it, byte by byte: the form's
// type byte, then seq, length, data and CRC-32C escaped one at a time.
Bytes checked_by_hand(bool safe, uint8_t type, uint8_t seq, const Bytes& data) {
    // The low five bits hold the type and the high bits tell the form, so type 04h becomes A4h in
    // the safe form and 84h in the other. The length takes two bytes, high byte first: 3000 is 0Bh
    // B8h.
    const uint8_t head[4] = {static_cast<uint8_t>((type & 0x1F) | (safe ? 0xA0 : 0x80)), seq,
                             static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    // The type byte is left out of the body because it goes on the line unescaped. It is put back
    // in front for the sum, which covers it too.
    Bytes body(head + 1, head + 4);
    body.insert(body.end(), data.begin(), data.end());
    Bytes all(head, head + 1);
    all.insert(all.end(), body.begin(), body.end());
    // The sum is taken before escaping, so a reader has to undo the escapes before it can compare.
    // Its four bytes follow the data low byte first, the opposite order to the length, and are
    // escaped like the rest of the body.
    const uint32_t crc = crc32c_by_bits(all);
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    Bytes f{FRAME_START, head[0]};
    for (uint8_t b : body) {
        const bool esc = safe ? proto_safe_escape(b) : link_needs_escape(b);
        if (esc) {
            f.push_back(FRAME_ESCAPE);
            // The two forms change an escaped byte differently: FCh would become BCh in the safe
            // form and 03h in the other.
            f.push_back(static_cast<uint8_t>(safe ? b ^ 0x40 : ~b));
        } else {
            f.push_back(b);
        }
    }
    f.push_back(FRAME_END);
    return f;
}

struct Decoded {
    int result;
    uint8_t type, seq;
    Bytes data;
    bool operator==(const Decoded& o) const {
        return result == o.result && type == o.type && seq == o.seq && data == o.data;
    }
};

Decoded decoded(const ProtoDecoder& d, int r) {
    // After damage the packet's fields have no agreed content, so they are blanked. Two decoders
    // then match if they report damage at the same place among the results.
    if (r == DEC_DAMAGED) return {r, 0, 0, {}};
    // The data is copied because the packet is part of the decoder, which goes on to read the next
    // frame.
    return {r, d.pkt.type, d.pkt.seq, Bytes(d.pkt.data, d.pkt.data + d.pkt.len)};
}

// What the line's bytes decode to, one byte at a time or, in pieces of a
// size, with the bulk path between bytes as the programs use it.
std::vector<Decoded> decode_all(const Bytes& line, size_t piece) {
    // One decoder serves the whole line, so a frame or an escape pair cut by the end of a piece is
    // carried on in the next.
    ProtoDecoder d;
    std::vector<Decoded> out;
    for (size_t at = 0; at < line.size(); at += piece) {
        const uint8_t* p = line.data() + at;
        const size_t n = std::min(piece, line.size() - at);
        for (size_t i = 0; i < n;) {
            const int r = proto_decode(d, p[i++]);
            // Pieces of one byte keep clear of the bulk path and so serve as the reference.
            // Otherwise the bulk path runs only while a frame is unfinished, and its count of
            // bytes used moves i on. That count may be zero, since the byte decoder takes at least
            // one byte each time round.
            if (r != DEC_MORE) out.push_back(decoded(d, r));
            else if (piece > 1) i += proto_decode_run(d, p + i, n - i);
        }
    }
    return out;
}

// Checked frames in both forms are the wire form byte for byte, and the
// bulk decoder reads every line, whole or damaged, exactly as the byte
// decoder does, however the reads cut it.
TEST(LinkFrame, CheckedFramesBuiltAndReadInBulk) {
    std::mt19937 rng(11);
    auto random = [&](size_t n) {
        Bytes b(n);
        for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    Bytes text;
    // Whole lines of 26 bytes are added until 3000 is reached, which makes 116 lines or 3016
    // bytes.
    for (const char* w = "a line of text\tand a tab\r\n"; text.size() < 3000;) text.insert(text.end(), w, w + strlen(w));
    struct Data {
        const char* what;
        Bytes bytes;
    };
    const Data datas[] = {
        {"empty", {}},
        {"random", random(PROTO_BIG_DATA)},
        {"text", text},
        {"every escape", {0xFC, 0xFD, 0xFE, 0xFF, 0x00, 0x1F, 0x7F, 0x80, 0x9F, 0xA0, 0x20, 0x7E}},
        {"escapes only", Bytes(100, 0xFC)},
        {"short", {'h', 'i'}},
    };
    for (bool safe : {false, true}) {
        // This global chooses the form for the frame builders, so it must be set before any frame
        // of the round is made.
        proto_safe_frames = safe;
        for (const Data& c : datas) {
            Bytes wire;
            proto_frame_checked(wire, PKT_DATA, 7, c.bytes.data(), c.bytes.size());
            EXPECT_EQ(wire, checked_by_hand(safe, PKT_DATA, 7, c.bytes)) << c.what << " safe " << safe;
            // The same in two pieces.
            const size_t cut = c.bytes.size() / 3;
            Bytes parts;
            proto_frame_checked_parts(parts, PKT_DATA, 7, c.bytes.data(), cut, c.bytes.data() + cut, c.bytes.size() - cut);
            EXPECT_EQ(parts, wire) << c.what;
            const std::vector<Decoded> one = decode_all(wire, 1);
            ASSERT_EQ(one.size(), 1u) << c.what;
            EXPECT_EQ(one[0].result, DEC_PACKET);
            EXPECT_EQ(one[0].data, c.bytes) << c.what;
        }
        // Lines of frames, damaged in every way a line damages them.
        const Bytes a = random(3000), b = text, e = random(40);
        Bytes fa, fb, fe;
        proto_frame_checked(fa, PKT_DATA, 1, a.data(), a.size());
        proto_frame_checked(fb, PKT_DATA, 2, b.data(), b.size());
        proto_frame_checked(fe, PKT_ACK, 3, e.data(), e.size());
        auto join = [](std::initializer_list<Bytes> l) {
            Bytes out;
            for (const Bytes& x : l) out.insert(out.end(), x.begin(), x.end());
            return out;
        };
        // The frame comes in by value, so damaging it leaves fa and fb whole for the other lines.
        auto changed = [](Bytes f, size_t at, uint8_t to) {
            f[at] = to;
            return f;
        };
        auto cut_at = [](Bytes f, size_t n) {
            f.resize(n);
            return f;
        };
        const Data lines[] = {
            {"three frames", join({fa, fb, fe})},
            {"a bit flipped", join({changed(fa, 900, fa[900] ^ 0x04), fb})},
            {"a control byte inside", join({changed(fa, 1200, '\n'), fb})},
            {"a start byte inside", join({changed(fb, 500, FRAME_START), fe})},
            {"an end byte inside", join({changed(fa, 77, FRAME_END), fb})},
            {"an escape before the end", join({changed(fa, fa.size() - 2, FRAME_ESCAPE), fb})},
            {"an escape before a start", join({changed(fb, 300, FRAME_ESCAPE), fe})},
            {"the end lost", join({cut_at(fa, fa.size() - 1), fb, fe})},
            {"cut short", join({cut_at(fa, 2000), fe})},
            {"a byte lost", join({cut_at(fa, 1500), Bytes(fa.begin() + 1501, fa.end()), fe})},
            {"a byte more", join({cut_at(fb, 1000), Bytes{'x'}, Bytes(fb.begin() + 1000, fb.end()), fe})},
            {"noise between", join({fe, random(300), fb})},
            {"escape pairs doubled", join({Bytes{FRAME_START, fa[1], FRAME_ESCAPE, FRAME_ESCAPE, FRAME_ESCAPE}, fe})},
        };
        for (const Data& c : lines) {
            // What a damaged line should decode to is not written down here. The byte decoder's
            // results are the measure, and the bulk path has to give the same ones in the same
            // order.
            const std::vector<Decoded> want = decode_all(c.bytes, 1);
            // The sizes around 16 and 31 shift where a read ends against the frame, and 100000 is
            // longer than any of the lines, so each comes as a single read.
            for (size_t piece : {2u, 3u, 15u, 16u, 17u, 31u, 4096u, 100000u})
                EXPECT_EQ(decode_all(c.bytes, piece), want) << c.what << ", safe " << safe << ", reads of " << piece;
        }
        // Agreement alone would also hold if both ways lost the same frame, so the undamaged line
        // is counted too.
        EXPECT_EQ(decode_all(lines[0].bytes, 16).size(), 3u);
    }
    // The flag outlives this test, so it is put back for the tests that follow in the same
    // process.
    proto_safe_frames = false;
}

}  // namespace
