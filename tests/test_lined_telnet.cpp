// The telnet filter on its own: what the host's bytes become, what we
// answer, and what we send, fed in pieces as reads would bring them.
#include <gtest/gtest.h>

#include "daemon.h"

namespace {

// Bytes are given as ints, so values above 127 and NULs in the middle survive; a plain string
// literal would end at its first NUL.
std::string B(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}

constexpr int IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

struct Result {
    std::string data, reply;
};

// Feeds the pieces one after another into one filter.
Result feed(Telnet& t, const std::vector<std::string>& pieces) {
    // One Result gathers the output of every piece, so expected strings are totals and don't show
    // which piece produced a byte.
    Result r;
    // What must carry over a split, such as an IAC ending one piece, can only live in t, since
    // each call sees just its own bytes.
    for (auto& p : pieces) telnet_receive(t, reinterpret_cast<const uint8_t*>(p.data()), p.size(), r.data, r.reply);
    return r;
}

TEST(LinedTelnet, ReceivedBytes) {
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        // The window size in the NAWS reply is two 16-bit numbers, high byte first: 0 80 0 24
        // means 80 columns by 24 rows.
        std::string data, reply;
    } cases[] = {
        {"plain data", {"hello"}, "hello", ""},
        {"doubled IAC is one data byte, even split", {B({'a', IAC}), B({IAC, 'b'})}, B({'a', IAC, 'b'}), ""},
        {"CR NUL is CR; CR LF stays", {B({'\r', 0, 'x', '\r', '\n'})}, "\rx\r\n", ""},
        {"CR NUL split across reads", {"\r", B({0, 'y'})}, "\ry", ""},
        {"NUL alone is data", {B({'a', 0})}, B({'a', 0}), ""},
        {"commands without options vanish", {B({'a', IAC, 241, IAC, 249, 'b'})}, "ab", ""},
        {"unknown DO refused", {B({IAC, DO, 99})}, "", B({IAC, WONT, 99})},
        {"unknown WILL refused", {B({IAC, WILL, 99})}, "", B({IAC, DONT, 99})},
        {"DONT/WONT of what is off: no answer", {B({IAC, DONT, 99, IAC, WONT, 99})}, "", ""},
        {"echo and suppress-go-ahead accepted", {B({IAC, WILL, 1, IAC, WILL, 3})}, "", B({IAC, DO, 1, IAC, DO, 3})},
        {"NAWS agreed and sent",
         {B({IAC, DO, 31})},
         "",
         B({IAC, WILL, 31, IAC, SB, 31, 0, 80, 0, 24, IAC, SE})},
        {"terminal type on request, split inside the subnegotiation",
         {B({IAC, DO, 24, IAC, SB}), B({24, 1, IAC}), B({SE, 'z'})},
         "z",
         B({IAC, WILL, 24}) + B({IAC, SB, 24, 0}) + "VELTERM" + B({IAC, SE})},
        {"terminal type not asked for before it is agreed", {B({IAC, SB, 24, 1, IAC, SE})}, "", ""},
        {"a subnegotiation with IAC IAC inside", {B({IAC, SB, 44, IAC, IAC, 1, IAC, SE, 'k'})}, "k", ""},
        {"a broken subnegotiation ends at the next command",
         {B({IAC, SB, 44, 1, IAC, DO, 99, 'm'})},
         "m",
         B({IAC, WONT, 99})},
        {"asking twice gets one answer", {B({IAC, WILL, 1}), B({IAC, WILL, 1})}, "", B({IAC, DO, 1})},
        {"turning an agreed option off is acknowledged",
         {B({IAC, WILL, 1, IAC, WONT, 1})},
         "",
         B({IAC, DO, 1, IAC, DONT, 1})},
    };
    for (auto& c : cases) {
        // A new filter for each case, because agreed options are remembered: echo accepted in one
        // case would go unanswered in the next.
        Telnet t;
        telnet_reset(t);
        Result r = feed(t, c.pieces);
        EXPECT_EQ(r.data, c.data) << c.what;
        EXPECT_EQ(r.reply, c.reply) << c.what;
    }
}

TEST(LinedTelnet, SentBytesAndBinaryMode) {
    // One filter serves the whole test, so order matters: the CR NUL check must run before binary
    // mode is agreed.
    Telnet t;
    telnet_reset(t);
    auto enc = [&](const std::string& in) {
        std::string out;
        telnet_encode(t, reinterpret_cast<const uint8_t*>(in.data()), in.size(), out);
        return out;
    };
    EXPECT_EQ(enc(B({'a', IAC, 'b'})), B({'a', IAC, IAC, 'b'}));
    // A CR at the end of the buffer gets its NUL within the same call, without waiting to see
    // whether an LF follows.
    EXPECT_EQ(enc("x\r"), B({'x', '\r', 0}));
    EXPECT_EQ(enc("x\r\ny"), "x\r\ny");
    // Once both ends agree on binary, CR goes as it is, in and out.
    Result r = feed(t, {B({IAC, DO, 0, IAC, WILL, 0})});
    EXPECT_EQ(r.reply, B({IAC, WILL, 0, IAC, DO, 0}));
    // Binary mode lifts only the CR padding; IAC is still doubled.
    EXPECT_EQ(enc(B({'\r', IAC})), B({'\r', IAC, IAC}));
    r = feed(t, {B({'\r', 0})});
    // Without binary mode these two bytes would come out as a lone CR.
    EXPECT_EQ(r.data, B({'\r', 0}));
}

}  // namespace
