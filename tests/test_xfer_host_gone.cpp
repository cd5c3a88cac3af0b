// A transfer tool whose host is gone: the test plays the host tool with
// frames of its own, stops in the middle of a transfer, and then reads the
// line as the shell that takes it over would, answering with a shell's
// text.
#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

#include "transfer/xfer.h"
#include "xfer_line.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A byte a shell or the terminal's line discipline acts on, also once its
// eighth bit is stripped (a shell's line editor in an 8-bit locale).
bool acts_in_a_shell(uint8_t b) {
    const uint8_t low = b & 0x7F;
    return low < 0x20 || low == 0x7F;
}

Bytes random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (uint8_t& c : b) c = static_cast<uint8_t>(rng() & 0xFF);
    return b;
}

// What a shell prints when the job in front of it was killed.
const std::string SHELL_TEXT = "Killed\r\n$ ";
const std::string MARK = "<after the tool>";

uint64_t place_of(const PeerPacket& p) {
    uint64_t at = 0;
    for (size_t i = 0; i < 8 && i < p.data.size(); ++i) at |= static_cast<uint64_t>(p.data[i]) << (8 * i);
    return at;
}

class HostGone : public ::testing::Test {
protected:
    void SetUp() override {
        line = XferLine::open();
        ASSERT_TRUE(line);
        dir = test_temp_dir();
    }
    FramePeer& host() { return line->host; }
    // The greeting offers the shell-safe form in a frame of the first; the
    // host takes it up.
    void greet() {
        PeerPacket g = host().receive_checked(10000);
        ASSERT_EQ(g.type, PKT_ACK) << line->tool_err();
        EXPECT_TRUE(g.checked);
        EXPECT_FALSE(g.safe);
        EXPECT_EQ(g.text(), PROTO_SAFE_OFFER);
    }
    // Once the tool has ended, a mark written from the PC's side: all the
    // tool sent is on the line before it. Gives what came before the mark.
    Bytes rest_of_line() {
        EXPECT_EQ(line->wait_tool(), XFER_EXIT_HOST_GONE) << line->tool_err();
        EXPECT_GT(drv_write(*line->client, 0, MARK.data(), MARK.size()), 0);
        std::string got;
        while (got.size() < MARK.size() || got.compare(got.size() - MARK.size(), MARK.size(), MARK) != 0) {
            const int b = host().get(10000);
            if (b < 0) {
                ADD_FAILURE() << "the mark never came";
                break;
            }
            got.push_back(static_cast<char>(b));
        }
        if (got.size() >= MARK.size()) got.resize(got.size() - MARK.size());
        return Bytes(got.begin(), got.end());
    }

    // A file offered to velrecv and three packets of 8000 bytes of it,
    // `between` sent raw before the second and the third; each answered.
    void send_three_pieces(const std::string& between) {
        // Binary, writable, name, size, mode and time: a part is kept for it.
        std::string header("\x00\x01", 2);
        header += std::string("f") + '\0' + "100000" + '\0' + "644" + '\0' + "1700000000" + '\0';
        host().send_checked(PKT_FILE, 0, Bytes(header.begin(), header.end()));
        PeerPacket a = host().receive_checked(10000);
        ASSERT_EQ(a.type, PKT_ACK) << line->tool_err();
        EXPECT_TRUE(a.safe);
        const Bytes data = random_bytes(3 * 8000, 9);
        for (uint8_t seq = 1; seq <= 3; ++seq) {
            if (seq > 1 && !between.empty()) host().send_raw(between);
            Bytes p(8, 0);
            const uint64_t at = (seq - 1) * 8000u;
            for (int i = 0; i < 8; ++i) p[static_cast<size_t>(i)] = static_cast<uint8_t>(at >> (8 * i));
            p.insert(p.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + 8000));
            host().send_checked(PKT_DATA, seq, p);
        }
        for (uint8_t seq = 1; seq <= 3;) {
            PeerPacket ack = host().receive_checked(10000);
            ASSERT_EQ(ack.type, PKT_ACK) << line->tool_err();
            EXPECT_TRUE(ack.safe);
            seq = static_cast<uint8_t>(ack.seq + 1);
        }
        ASSERT_TRUE(host().pending.empty());
    }

    std::unique_ptr<XferLine> line;
    std::string dir;
};

// velsend sends only what the host's answers allowed (a window, and at
// most one round of it again), every byte of it harmless in a shell, and
// stops at the shell's text: it ends at once, saying the host is gone.
TEST_F(HostGone, VelsendStopsAtTheShellsTextWithinItsCredit) {
    const Bytes data = random_bytes(2 << 20, 7);
    write_file(dir + "/big", std::string(data.begin(), data.end()));
    line->start_tool("velsend", {"-w8", "-c", "-x8192", "big"}, dir);
    greet();
    host().send_checked(PKT_ACK);
    PeerPacket h = host().receive_checked(10000);
    ASSERT_EQ(h.type, PKT_FILE);
    EXPECT_TRUE(h.safe) << "the tool answers in the form the host spoke";
    host().send_checked(PKT_ACK);
    // The run's first packet goes alone; its acknowledgement opens the
    // window of eight.
    PeerPacket first = host().receive_checked(10000);
    ASSERT_EQ(first.type, PKT_DATA);
    host().send_checked(PKT_ACK, first.seq);
    uint64_t sent_end = place_of(first) + first.data.size() - 8;
    for (int i = 0; i < 8; ++i) {
        PeerPacket p = host().receive_checked(10000);
        ASSERT_EQ(p.type, PKT_DATA);
        EXPECT_TRUE(p.safe);
        sent_end = std::max(sent_end, place_of(p) + p.data.size() - 8);
    }
    // The window is full and the host is gone; its shell speaks.
    Bytes after(host().pending.begin(), host().pending.end());
    host().pending.clear();
    host().send_raw(SHELL_TEXT);
    const Bytes rest = rest_of_line();
    after.insert(after.end(), rest.begin(), rest.end());
    EXPECT_NE(line->tool_err().find("the host is gone"), std::string::npos) << line->tool_err();
    for (uint8_t b : after) ASSERT_FALSE(acts_in_a_shell(b)) << "byte " << int{b} << " reached the shell";
    // Only packets sent again: no new data without the host's answer.
    ProtoDecoder d;
    for (uint8_t b : after) {
        if (proto_decode(d, b) != DEC_PACKET) continue;
        EXPECT_EQ(d.pkt.type, PKT_DATA);
        uint64_t at = 0;
        for (int i = 0; i < 8; ++i) at |= static_cast<uint64_t>(d.pkt.data[i]) << (8 * i);
        EXPECT_LE(at + d.pkt.len - 8, sent_end) << "data beyond the host's credit";
    }
    EXPECT_LE(after.size(), 2 * 8 * (8192 + 2048)) << "more than a window again";
}

// velrecv answers only what came, stops at the shell's text at once (not
// after its wait) without a byte more, and keeps what it took checked for
// a resume.
TEST_F(HostGone, VelrecvStopsAtTheShellsTextAndKeepsThePart) {
    line->start_tool("velrecv", {"-w8", "-c", "-x8192", dir});
    greet();
    ASSERT_NO_FATAL_FAILURE(send_three_pieces(""));
    host().send_raw(SHELL_TEXT);
    EXPECT_EQ(rest_of_line(), Bytes{}) << "nothing after the host was gone";
    EXPECT_NE(line->tool_err().find("the host is gone"), std::string::npos) << line->tool_err();
    struct stat st {};
    ASSERT_EQ(stat((dir + "/.velrecv-part.f").c_str(), &st), 0) << line->tool_err();
    EXPECT_EQ(st.st_size, 3 * 8000);
}

// A line end or ESC the line made out of a frame's bytes looks like a
// shell's text only until the host's next frame: velrecv holds its answers
// meanwhile and then goes on, and still stops at a real shell's text.
TEST_F(HostGone, LineEndsTheLineMadeBetweenFramesStopNothing) {
    line->start_tool("velrecv", {"-w8", "-c", "-x8192", dir});
    greet();
    ASSERT_NO_FATAL_FAILURE(send_three_pieces(std::string("\r\x1b\n", 3)));
    host().send_raw(SHELL_TEXT);
    EXPECT_EQ(rest_of_line(), Bytes{}) << "nothing after the host was gone";
    struct stat st {};
    ASSERT_EQ(stat((dir + "/.velrecv-part.f").c_str(), &st), 0) << line->tool_err();
    EXPECT_EQ(st.st_size, 3 * 8000) << "every packet taken";
}

}  // namespace
