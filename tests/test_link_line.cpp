// The link in this process over a real driver line; the test is the host at
// the other end of the tcp line. The link's clock runs a hundred times
// faster than the real one, so its 30-second waits take 0.3 s.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "console/screen.h"
#include "console/terminal.h"
#include "xfer_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint64_t fast_now_ms() { return link_real_now_ms() * 100; }

// For measuring the link's own waits: time moves only when the link looks at
// the clock, so a slow machine cannot stretch them.
std::atomic<uint64_t> looked_ms{0};
uint64_t looking_now_ms() { return looked_ms += 100; }

class LinkLine : public ::testing::Test {
protected:
    void SetUp() override {
        line = XferLine::open();
        ASSERT_TRUE(line);
        link_state = LinkState{};
        link_use_driver(line->client.get());
        link_set_clock(LinkClock{fast_now_ms, 2});
    }
    void TearDown() override {
        link_use_driver(nullptr);
        link_set_clock(LinkClock{});
    }
    // Bytes from the host, given time to reach the line's ring.
    void from_host(const Bytes& bytes) {
        line->host.send_raw(bytes);
        settle();
    }
    void settle() {
        for (int i = 0; i < 200 && !drv_ready(*line->client, 0); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Bytes frame(uint8_t type, uint8_t seq = 0, const Bytes& data = {}) {
        return link_frame(type, seq, data.data(), data.size());
    }
    // Every frame the host has been sent so far: the driver answers a write
    // once its bytes are on the line, so none is still on the way.
    std::vector<PeerPacket> sent_frames() {
        EXPECT_TRUE(drv_sync(*line->client, 60000));
        std::vector<PeerPacket> out;
        for (PeerPacket p; (p = line->host.receive(200)).type != -1;) out.push_back(p);
        return out;
    }

    std::unique_ptr<XferLine> line;
};

TEST_F(LinkLine, BadCheckByteThenAGoodFrame) {
    Bytes bad = frame(PKT_DATA, 3, {1, 2, 3});
    bad[2] ^= 0x01;
    Bytes good = frame(PKT_DATA, 4, {9});
    bad.insert(bad.end(), good.begin(), good.end());
    from_host(bad);
    EXPECT_EQ(link_receive(5)->type, PKT_RETRY);
    EXPECT_EQ(link_state.error_count, 1u);
    Packet* p = link_receive(5);
    EXPECT_EQ(p->type, PKT_DATA);
    EXPECT_EQ(p->seq, 4);
    ASSERT_EQ(p->len, 1);
    EXPECT_EQ(p->data[0], 9);
}

TEST_F(LinkLine, StartByteInsideDataLosesBothFrames) {
    // The FEh opens a frame that is discarded with the broken one, up to its
    // FDh; the frame after that arrives.
    Bytes wire{0xFE, PKT_DATA, 0x00, 0x01, 0x03, 'a', 0xFE, PKT_ACK, PKT_ACK, 0x00, 0x00, 0xFD};
    Bytes end = frame(PKT_END);
    wire.insert(wire.end(), end.begin(), end.end());
    from_host(wire);
    EXPECT_EQ(link_receive(5)->type, PKT_RETRY);
    EXPECT_EQ(link_receive(5)->type, PKT_END);
    EXPECT_EQ(link_state.error_count, 1u);
}

TEST_F(LinkLine, MalformedHeadersAndLengths) {
    const std::pair<const char*, Bytes> cases[] = {
        {"FCh as type", {0xFE, 0xFC, 0x00, 0x00, 0x00, 0xFD}},
        {"length above 250", {0xFE, PKT_DATA, 0x00, 0x01, 0xFB, 'x', 'y', 0xFD}},
        {"no end byte", {0xFE, PKT_ACK, PKT_ACK, 0x00, 0x00, 'z', 0xFD}},
    };
    for (const auto& [what, wire] : cases) {
        Bytes w = wire;
        Bytes ack = frame(PKT_ACK);
        w.insert(w.end(), ack.begin(), ack.end());
        from_host(w);
        EXPECT_EQ(link_receive(5)->type, PKT_RETRY) << what;
        EXPECT_EQ(link_receive(5)->type, PKT_ACK) << what;
    }
    EXPECT_EQ(link_state.error_count, 3u);
}

TEST_F(LinkLine, EscapesAreTakenBack) {
    from_host(frame(PKT_DATA, 9, {0xFC, 0xFD, 0xFE, 0xFF, 0x00}));
    Packet* p = link_receive(5);
    ASSERT_EQ(p->type, PKT_DATA);
    EXPECT_EQ(Bytes(p->data, p->data + p->len), (Bytes{0xFC, 0xFD, 0xFE, 0xFF, 0x00}));
}

TEST_F(LinkLine, UnansweredFrameGoesOutFourTimes) {
    link_set_clock(LinkClock{looking_now_ms, 2});
    const uint64_t start = looking_now_ms();
    const uint8_t data[] = {'h', 'i'};
    Packet* p = link_send(PKT_FILE, data, 2, true);
    const double waited = static_cast<double>(looking_now_ms() - start) / 1000.0;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, PKT_RETRY);
    EXPECT_GE(waited, 120.0);
    EXPECT_LT(waited, 126.0);
    std::vector<PeerPacket> frames = sent_frames();
    ASSERT_EQ(frames.size(), 4u);
    for (const PeerPacket& f : frames) EXPECT_EQ(f.text(), "hi");
    EXPECT_EQ(link_state.error_count, 4u);
}

TEST_F(LinkLine, ResendKeepsTheSequenceNumber) {
    Bytes answers = frame(PKT_RETRY);
    Bytes ack = frame(PKT_ACK);
    answers.insert(answers.end(), ack.begin(), ack.end());
    from_host(answers);
    link_state.seq_counter = 127;
    const uint8_t b = 0x86;
    EXPECT_EQ(link_send(PKT_DATA, &b, 1, true), nullptr);
    std::vector<PeerPacket> frames = sent_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].seq, 127);
    EXPECT_EQ(frames[1].seq, 127);
    // The raw bytes of the seq-127 frame, and the wrap to 1.
    EXPECT_EQ(line->host.raw.substr(0, 7), std::string("\xFE\x04\x03\x7F\x01\x86\xFD", 7));
    EXPECT_EQ(link_send(PKT_DATA, &b, 1, false), nullptr);
    EXPECT_EQ(sent_frames().at(0).seq, 1);
}

TEST_F(LinkLine, RefusalEndsTheWaitAtOnce) {
    Bytes refuse = link_frame(PKT_REFUSE, 0, reinterpret_cast<const uint8_t*>("no"), 2);
    from_host(refuse);
    Packet* p = link_send(PKT_FILE, nullptr, 0, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, PKT_REFUSE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p->data), p->len), "no");
    EXPECT_EQ(sent_frames().size(), 1u);
}

TEST_F(LinkLine, SilenceEndsBetweenTheDeadlineAndOneSecondLater) {
    link_set_clock(LinkClock{looking_now_ms, 2});
    const uint64_t start = looking_now_ms();
    EXPECT_EQ(link_receive(30)->type, PKT_RETRY);
    const double waited = static_cast<double>(looking_now_ms() - start) / 1000.0;
    EXPECT_GE(waited, 30.0);
    EXPECT_LT(waited, 31.5);
    EXPECT_EQ(link_state.deadline, 0u);
}

TEST_F(LinkLine, AWindowsWaitEndsWhenItsMillisecondsHavePassed) {
    link_set_clock(LinkClock{looking_now_ms, 2});
    const uint64_t start = looking_now_ms();
    EXPECT_EQ(link_receive_ms(1500)->type, PKT_RETRY);
    EXPECT_TRUE(link_state.timed_out);
    const uint64_t waited = looking_now_ms() - start;
    EXPECT_GE(waited, 1500u);
    EXPECT_LT(waited, 1900u) << "not stretched to a whole second";
    EXPECT_EQ(link_state.deadline_ms, 0u);
    // An answer waiting is taken at once, and the deadline cleared with it.
    from_host(frame(PKT_ACK, 3));
    EXPECT_TRUE(link_input_waiting());
    Packet* p = link_receive_ms(1500);
    EXPECT_EQ(p->type, PKT_ACK);
    EXPECT_EQ(p->seq, 3);
    EXPECT_EQ(link_state.deadline_ms, 0u);
    EXPECT_FALSE(link_input_waiting());
}

std::atomic<uint64_t> ticks{0};
uint64_t ticking_now_ms() { return ticks += 1000; }  // a second per look

TEST_F(LinkLine, BabblingLineStillTimesOut) {
    // Noise without a frame start, far more than a 5-second wait could read
    // on this clock: the deadline must be looked at while bytes keep coming.
    from_host(Bytes(60000, 'x'));
    link_set_clock(LinkClock{ticking_now_ms, 2});
    EXPECT_EQ(link_receive(5)->type, PKT_RETRY);
    EXPECT_EQ(link_state.error_count, 1u);
    EXPECT_TRUE(drv_ready(*line->client, 0)) << "the noise was read to its end";
}

// Answers every data packet with an acknowledgement, for the accumulator
// tests; returns the data packets seen.
class LinkData : public LinkLine {
protected:
    std::vector<PeerPacket> send_file_bytes(const Bytes& file) {
        std::atomic<bool> stop{false};
        std::vector<PeerPacket> seen;
        std::thread host([&] {
            while (!stop) {
                PeerPacket p = line->host.receive(50);
                if (p.type == PKT_DATA) {
                    seen.push_back(p);
                    line->host.send(PKT_ACK);
                }
            }
        });
        link_reset_data();
        for (uint8_t b : file) {
            int sent = 0;
            EXPECT_EQ(link_put_data_byte(b, &sent), nullptr);
        }
        EXPECT_EQ(link_flush_data(), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
        host.join();
        return seen;
    }
};

TEST_F(LinkData, PacketsFillThePacketSize) {
    struct Case {
        const char* what;
        int packet_size;
        Bytes file;
        std::vector<size_t> lengths;
    };
    const Case cases[] = {
        {"600 plain bytes", 250, Bytes(600, 'a'), {250, 250, 100}},
        {"250 bytes FEh", 250, Bytes(250, 0xFE), {125, 125}},
        {"empty file", 250, {}, {0}},
        {"size 1, escapes alone", 1, {0xFC, 'a', 0xFD, 0xFE}, {0, 1, 1, 1, 1}},
        {"size 1, plain", 1, {'a', 'b'}, {1, 1}},
    };
    for (const Case& c : cases) {
        link_state.packet_size = static_cast<int16_t>(c.packet_size);
        std::vector<PeerPacket> seen = send_file_bytes(c.file);
        std::vector<size_t> lengths;
        Bytes joined;
        for (const PeerPacket& p : seen) {
            lengths.push_back(p.data.size());
            joined.insert(joined.end(), p.data.begin(), p.data.end());
        }
        EXPECT_EQ(lengths, c.lengths) << c.what;
        EXPECT_EQ(joined, c.file) << c.what;
    }
}

TEST_F(LinkData, AnswerOtherThanAckStopsTheByte) {
    from_host(link_frame(PKT_ABORT, 0, nullptr, 0));
    link_state.packet_size = 2;
    link_reset_data();
    int sent = 0;
    EXPECT_EQ(link_put_data_byte('a', &sent), nullptr);
    EXPECT_EQ(link_put_data_byte('b', &sent), nullptr);
    EXPECT_EQ(sent, 0);
    Packet* p = link_put_data_byte('c', &sent);
    EXPECT_EQ(sent, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, PKT_ABORT);
    EXPECT_EQ(link_state.acc_count, 2);  // 'c' was not added
}

}  // namespace
