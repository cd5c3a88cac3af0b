// The protocol engine's sender and receiver joined in this process by a
// scripted line: which frames are lost or damaged is chosen per case, and
// what went again is looked at frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "host/proto/proto.h"

namespace {

enum class Fate { pass, drop, damage };

// A data frame as it was sent: its number and place in the file.
struct Sent {
    uint8_t seq;
    uint64_t offset;
    size_t len;
};

struct Script {
    // The data frame at this place in the file, at its nth sending (0: the
    // first), and the nth answer frame overall.
    std::map<std::pair<uint64_t, int>, Fate> data;
    std::map<int, Fate> answers;
    // How the two ends acknowledge: by place (-P), by number (a stand of
    // numbers, 16 bytes), or by number with a receiver whose answers carry
    // no stand (an older one).
    enum Stand { wide, numbers, none } stand = wide;
};

struct Outcome {
    std::vector<Sent> sent;
    std::string received;
    uint32_t resent_packets = 0;
    bool done = false;
};

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// The frames in `bytes` decoded (damaged ones as damaged packets).
std::vector<Packet> decode(ProtoDecoder& d, const std::vector<uint8_t>& bytes) {
    std::vector<Packet> out;
    for (uint8_t b : bytes) {
        const int r = proto_decode(d, b);
        if (r == DEC_PACKET) out.push_back(d.pkt);
        if (r == DEC_DAMAGED) {
            out.emplace_back();
            out.back().type = PKT_RETRY;
            out.back().damaged = true;
        }
    }
    return out;
}

// Applies a fate to one frame: the bytes it puts on the line.
void put(std::vector<uint8_t>& line, const Packet& p, Fate fate) {
    if (fate == Fate::drop) return;
    std::vector<uint8_t> f;
    proto_frame_checked(f, p.type, p.seq, p.data, p.len);
    if (fate == Fate::damage) f[f.size() / 2] ^= 0x10;
    line.insert(line.end(), f.begin(), f.end());
}

Outcome transfer(const std::string& file, int window, int packet_size, const Script& script) {
    Outcome run;
    ProtoSender s;
    s.window = window;
    s.numbered = s.checked = true;
    s.placed = script.stand == Script::wide;
    s.packet_size = packet_size;
    s.wait_ms = s.overdue_cap_ms = 500;
    ProtoReceiver r;
    r.window = window;
    r.checked = true;
    r.placed = s.placed;
    uint64_t now = 1000;
    proto_send_begin(s, now);
    proto_recv_file(r);
    ProtoDecoder to_receiver, to_sender, answers_in;
    std::map<uint64_t, int> sendings;
    int answer_count = 0;
    size_t at = 0;
    bool ended = false;
    for (int step = 0; step < 100000; ++step) {
        ++now;
        while (!ended && proto_send_room(s)) {
            const size_t took = proto_send_data(s, reinterpret_cast<const uint8_t*>(file.data()) + at,
                                                file.size() - at, now);
            at += took;
            ended = at == file.size();
        }
        if (ended && proto_send_idle(s)) {
            run.done = true;
            break;
        }
        // Sender to receiver.
        std::vector<uint8_t> line;
        for (const Packet& p : decode(to_receiver, s.out)) {
            uint64_t off = 0;
            for (int i = 0; i < 8; ++i) off |= static_cast<uint64_t>(p.data[i]) << (8 * i);
            run.sent.push_back({p.seq, off, p.len - 8u});
            const int nth = sendings[off]++;
            const auto f = script.data.find({off, nth});
            put(line, p, f == script.data.end() ? Fate::pass : f->second);
        }
        s.out.clear();
        for (const Packet& p : decode(to_sender, line)) {
            if (p.damaged) {
                proto_recv_damaged(r, true);
            } else if (proto_recv_data(r, p) == PR_TAKE) {
                run.received.append(reinterpret_cast<const char*>(r.take), r.take_len);
            }
        }
        // Receiver to sender.
        std::vector<uint8_t> back;
        for (Packet p : decode(answers_in, r.out)) {
            if (script.stand == Script::none) p.len = 0;
            const auto f = script.answers.find(answer_count++);
            put(back, p, f == script.answers.end() ? Fate::pass : f->second);
        }
        r.out.clear();
        ProtoDecoder d;
        const std::vector<Packet> got = decode(d, back);
        for (const Packet& p : got) proto_send_answer(s, p, now);
        if (got.empty() && s.out.empty()) {
            // Nothing on the line: the sender's timer.
            now = std::max(now, proto_send_due(s));
            if (proto_send_timeout(s, now) != PS_GOING) break;
        }
    }
    run.resent_packets = s.resent_packets;
    return run;
}

// The places in the file of the data frames sent more than once, each as
// often as it went again.
std::multiset<uint64_t> again(const Outcome& run) {
    std::multiset<uint64_t> seen, twice;
    for (const Sent& f : run.sent) {
        if (seen.count(f.offset)) twice.insert(f.offset);
        seen.insert(f.offset);
    }
    return twice;
}

TEST(ProtoWindow, OnlyTheMissingPacketsGoAgain) {
    const std::string file = random_bytes(40 * 1000, 3);
    struct Case {
        const char* what;
        Script script;
        std::multiset<uint64_t> resent;
    };
    const Case cases[] = {
        {"a packet lost", {{{{3000, 0}, Fate::drop}}, {}, Script::wide}, {3000}},
        {"a packet damaged", {{{{5000, 0}, Fate::damage}}, {}, Script::wide}, {5000}},
        {"two packets lost apart", {{{{3000, 0}, Fate::drop}, {{6000, 0}, Fate::drop}}, {}, Script::wide}, {3000, 6000}},
        {"a packet lost and its resend too",
         {{{{3000, 0}, Fate::drop}, {{3000, 1}, Fate::drop}}, {}, Script::wide},
         {3000, 3000}},
        {"the file's last packet lost", {{{{39000, 0}, Fate::drop}}, {}, Script::wide}, {39000}},
        {"answers lost in the stream", {{}, {{4, Fate::drop}, {5, Fate::damage}, {9, Fate::drop}}, Script::wide}, {}},
    };
    for (const Script::Stand stand : {Script::wide, Script::numbers})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (stand == Script::wide ? ", by place" : ", by number"));
        Script script = c.script;
        script.stand = stand;
        const Outcome run = transfer(file, 8, 1000, script);
        ASSERT_TRUE(run.done);
        EXPECT_TRUE(run.received == file) << "the file differs";
        // In a full window a packet sent again goes twice (nothing after
        // it could tell of its loss).
        const std::multiset<uint64_t> twice = again(run);
        EXPECT_EQ(std::set<uint64_t>(twice.begin(), twice.end()), std::set<uint64_t>(c.resent.begin(), c.resent.end()));
        EXPECT_LE(twice.size(), 2 * c.resent.size());
        EXPECT_EQ(run.resent_packets, c.resent.size());
        // Sent again as it was: the same number and size.
        std::map<uint64_t, Sent> first;
        for (const Sent& f : run.sent) {
            const auto it = first.emplace(f.offset, f).first;
            EXPECT_EQ(it->second.seq, f.seq) << "at " << f.offset;
            EXPECT_EQ(it->second.len, f.len) << "at " << f.offset;
        }
    }
}

// The window keeps moving past a gap: packets after a lost one go out
// before it is sent again.
TEST(ProtoWindow, TheWindowMovesOnPastAGap) {
    const std::string file = random_bytes(64 * 1000, 4);
    const Outcome run = transfer(file, 8, 1000, {{{{3000, 0}, Fate::drop}}, {}, Script::wide});
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.received == file);
    size_t first = 0, again_at = 0;
    for (size_t i = 0; i < run.sent.size(); ++i) {
        if (run.sent[i].offset == 3000 && !first) first = i + 1;
        else if (run.sent[i].offset == 3000) again_at = i;
    }
    ASSERT_GT(again_at, 0u);
    EXPECT_GT(run.sent.size(), again_at + 1) << "nothing new after the resend";
    EXPECT_GE(again_at - first, 1u) << "the packet after the gap did not go first";
}

// A receiver whose answers carry no stand is sent everything after the
// gap again (go-back), and the file still arrives whole.
TEST(ProtoWindow, AReceiverWithoutAStandGetsTheWindowAgain) {
    const std::string file = random_bytes(40 * 1000, 5);
    Script script{{{{3000, 0}, Fate::drop}}, {}, Script::none};
    const Outcome run = transfer(file, 8, 1000, script);
    ASSERT_TRUE(run.done);
    EXPECT_TRUE(run.received == file);
    EXPECT_GT(again(run).size(), 1u);
}

// Through many losses of every kind, at windows 1, 8, 64 and the wide
// window, with receivers that answer as this one does and as older ones
// did (a stand of numbers only, or none).
TEST(ProtoWindow, EveryFileArrivesThroughRandomLosses) {
    const std::pair<Script::Stand, const char*> stands[] = {
        {Script::wide, "wide stand"}, {Script::numbers, "stand of numbers"}, {Script::none, "no stand"}};
    for (const auto& [stand, name] : stands) {
        for (int window : {1, 8, 64, PROTO_WIDE_WINDOW}) {
            // By number the window is at most 64; a receiver without a
            // stand is served go-back-N, which a full window of 64 under
            // these losses does not get through in the steps given.
            if (window > PROTO_MAX_WINDOW && stand != Script::wide) continue;
            if (window == PROTO_MAX_WINDOW && stand == Script::none) continue;
            for (unsigned seed : {1u, 2u, 3u}) {
                SCOPED_TRACE(std::string(name) + ", window " + std::to_string(window) + " seed " + std::to_string(seed));
                const std::string file = random_bytes(300 * 1000, seed);
                std::mt19937 rng(seed);
                Script script;
                script.stand = stand;
                for (uint64_t off = 0; off < file.size(); off += 64)
                    for (int nth = 0; nth < 4; ++nth)
                        if (rng() % 10 == 0) script.data[{off, nth}] = rng() % 2 ? Fate::drop : Fate::damage;
                for (int n = 0; n < 20000; ++n)
                    if (rng() % 20 == 0) script.answers[n] = rng() % 2 ? Fate::drop : Fate::damage;
                const Outcome run = transfer(file, window, window > PROTO_MAX_WINDOW ? 1024 : 4096, script);
                ASSERT_TRUE(run.done);
                EXPECT_TRUE(run.received == file) << "the file differs";
            }
        }
    }
}

// A control packet between own programs (header, check) that is lost goes
// again after a few round trips, not after the whole wait; the answer to a
// copy of an earlier one never passes for its own.
TEST(ProtoWindow, ALostControlPacketGoesAgainWithinRoundTrips) {
    ProtoSender s;
    s.window = 8;
    s.numbered = s.checked = true;
    s.packet_size = 1000;
    s.wait_ms = s.overdue_cap_ms = 30000;
    ProtoReceiver r;
    r.window = 8;
    r.checked = true;
    uint64_t now = 1000;
    ProtoDecoder to_receiver, to_sender;
    const auto deliver = [&](std::vector<uint8_t>& bytes, ProtoDecoder& d) {
        std::vector<Packet> got = decode(d, bytes);
        bytes.clear();
        return got;
    };
    // A round trip measured on a data packet.
    proto_send_begin(s, now);
    const uint8_t data[10] = {};
    proto_send_data(s, data, sizeof data, now);
    for (const Packet& p : deliver(s.out, to_receiver)) proto_recv_data(r, p);
    now += 5;
    for (const Packet& p : deliver(r.out, to_sender)) proto_send_answer(s, p, now);
    ASSERT_TRUE(proto_send_idle(s));

    const std::string check = proto_check_text(10, 0);
    proto_send_control(s, PKT_CHECK, reinterpret_cast<const uint8_t*>(check.data()), check.size(), now);
    const uint64_t sent = now;
    s.out.clear();  // lost
    EXPECT_LT(proto_send_due(s) - sent, 1000u) << "the check waits out the whole wait";
    now = proto_send_due(s);
    ASSERT_EQ(proto_send_timeout(s, now), PS_GOING);
    const std::vector<Packet> again = deliver(s.out, to_receiver);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].type, PKT_CHECK);
    EXPECT_GE(again[0].seq, 128) << "a control packet goes with a number of its own";

    // Its copy is answered twice; the second answer comes while the next
    // header waits, and does not pass for the header's.
    std::vector<uint8_t> answers;
    proto_frame_checked(answers, PKT_ACK, again[0].seq, nullptr, 0);
    proto_frame_checked(answers, PKT_ACK, again[0].seq, nullptr, 0);
    std::vector<Packet> back = deliver(answers, to_sender);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(proto_send_answer(s, back[0], ++now), PS_GOING);
    EXPECT_TRUE(proto_send_idle(s));
    const std::string header = std::string("\0\1b\0", 4) + "10";
    proto_send_control(s, PKT_FILE, reinterpret_cast<const uint8_t*>(header.data()), header.size(), now);
    const std::vector<Packet> h = deliver(s.out, to_receiver);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_NE(h[0].seq, again[0].seq);
    EXPECT_EQ(proto_send_answer(s, back[1], ++now), PS_GOING);
    EXPECT_FALSE(proto_send_idle(s)) << "the check's answer was taken for the header's";
    // An answer from a receiver that gives control answers number 0 is
    // taken, as before.
    std::vector<uint8_t> old;
    proto_frame_checked(old, PKT_ACK, 0, nullptr, 0);
    for (const Packet& p : deliver(old, to_sender)) EXPECT_EQ(proto_send_answer(s, p, ++now), PS_GOING);
    EXPECT_TRUE(proto_send_idle(s));
}

TEST(ProtoWindow, TheResumeOfferIsBuiltAndReadOnce) {
    uint64_t have = 0;
    uint32_t crc = 0;
    const std::string offer = proto_header_ack("/pc/a", 12345, 0xdeadbeef);
    ASSERT_TRUE(proto_parse_resume(reinterpret_cast<const uint8_t*>(offer.data()), offer.size(), &have, &crc));
    EXPECT_EQ(have, 12345u);
    EXPECT_EQ(crc, 0xdeadbeefu);
    EXPECT_EQ(offer.substr(0, offer.find('\0')), "/pc/a");
    const std::string no_path = proto_header_ack("", 7, 1);
    EXPECT_EQ(no_path, std::string("\0" "7\0" "00000001\0", 12));
    const std::string none[] = {
        proto_header_ack("/pc/a"), proto_header_ack(""), std::string("\0x\0" "00000001\0", 12),
        std::string("\0" "7\0" "0001\0", 8), std::string("\0" "0\0" "00000001\0", 12),
    };
    for (const std::string& n : none)
        EXPECT_FALSE(proto_parse_resume(reinterpret_cast<const uint8_t*>(n.data()), n.size(), &have, &crc));
}

}  // namespace
