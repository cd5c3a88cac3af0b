// The telnet a client needs: IAC escaping both ways, subnegotiations taken
// whole across reads, NAWS with the line's size and the terminal type when asked, and a
// refusal for every other option.
#include "daemon.h"

namespace {

enum : uint8_t {
    SE = 240, SB = 250, WILL = 251, WONT = 252, DO = 253, DONT = 254, IAC = 255,
    OPT_BINARY = 0, OPT_ECHO = 1, OPT_SGA = 3, OPT_TTYPE = 24, OPT_NAWS = 31,
    TTYPE_IS = 0, TTYPE_SEND = 1,
};

// Kept in t.state between calls, so a read may end anywhere inside a command. S_OPT waits for the
// option byte after a verb, S_SB_IAC for the byte after an IAC met inside a subnegotiation.
enum { S_DATA, S_IAC, S_OPT, S_SB, S_SB_IAC };

// Bounds what a host can make us store. A longer subnegotiation is still consumed up to its IAC
// SE, but sb_overflow makes subnegotiation() ignore it whole.
constexpr size_t SB_MAX = 256;

// What we agree to do ourselves, and what we let the host do.
bool we_support(uint8_t o) { return o == OPT_BINARY || o == OPT_SGA || o == OPT_TTYPE || o == OPT_NAWS; }
// Echo is accepted only in this direction: WILL ECHO is answered DO, while DO ECHO gets WONT.
bool host_may(uint8_t o) { return o == OPT_BINARY || o == OPT_ECHO || o == OPT_SGA; }

void send3(std::string& out, uint8_t verb, uint8_t opt) {
    out += static_cast<char>(IAC);
    out += static_cast<char>(verb);
    out += static_cast<char>(opt);
}

// A byte of the subnegotiation's data: IAC doubled.
void sb_byte(std::string& out, uint8_t b) {
    out += static_cast<char>(b);
    if (b == IAC) out += static_cast<char>(IAC);
}

// Columns go first, then rows, each high byte first: 80 x 24 gives FF FA 1F 00 50 00 18 FF F0. The
// size passes through sb_byte because a byte of it can be 255: 255 columns go out as 00 FF FF.
void send_naws(const Telnet& t, std::string& out) {
    out += static_cast<char>(IAC);
    out += static_cast<char>(SB);
    out += static_cast<char>(OPT_NAWS);
    sb_byte(out, static_cast<uint8_t>(t.cols >> 8));
    sb_byte(out, static_cast<uint8_t>(t.cols));
    sb_byte(out, static_cast<uint8_t>(t.rows >> 8));
    sb_byte(out, static_cast<uint8_t>(t.rows));
    out += static_cast<char>(IAC);
    out += static_cast<char>(SE);
}

// Answers follow the rule that a request for the state already in force
// is not acknowledged, so two ends never loop.
void negotiate(Telnet& t, uint8_t verb, uint8_t opt, std::string& reply) {
    switch (verb) {
    case DO:
        if (!we_support(opt)) {
            send3(reply, WONT, opt);
        } else if (!t.us[opt]) {
            t.us[opt] = true;
            send3(reply, WILL, opt);
            // The host has no size yet, so it follows the WILL at once; later changes come from
            // telnet_resize.
            if (opt == OPT_NAWS) send_naws(t, reply);
        }
        break;
    case DONT:
        // An option we refused never had its flag set, so a DONT for it gets no answer.
        if (t.us[opt]) {
            t.us[opt] = false;
            send3(reply, WONT, opt);
        }
        break;
    case WILL:
        if (!host_may(opt)) {
            send3(reply, DONT, opt);
        } else if (!t.him[opt]) {
            t.him[opt] = true;
            send3(reply, DO, opt);
        }
        break;
    case WONT:
        if (t.him[opt]) {
            t.him[opt] = false;
            send3(reply, DONT, opt);
        }
        break;
    }
}

void subnegotiation(Telnet& t, std::string& reply) {
    // The option and its subcommand are both read below, so anything shorter is ignored.
    if (t.sb_overflow || t.sb.size() < 2) return;
    if (static_cast<uint8_t>(t.sb[0]) == OPT_TTYPE && static_cast<uint8_t>(t.sb[1]) == TTYPE_SEND && t.us[OPT_TTYPE]) {
        const uint8_t head[] = {IAC, SB, OPT_TTYPE, TTYPE_IS};
        reply.append(reinterpret_cast<const char*>(head), sizeof head);
        reply += t.term_name;
        reply += static_cast<char>(IAC);
        reply += static_cast<char>(SE);
    }
}

}  // namespace

// Every field returns to its default, the size and term_name as well as the agreed options and a
// half-read command.
void telnet_reset(Telnet& t) { t = Telnet{}; }

// The size is stored first because send_naws reads it from t. Until NAWS is agreed it is only
// kept, and negotiate sends it when the host's DO arrives.
void telnet_resize(Telnet& t, uint16_t rows, uint16_t cols, std::string& out) {
    t.rows = rows;
    t.cols = cols;
    if (t.us[OPT_NAWS]) send_naws(t, out);
}

// Appends the host's payload to data and our answers to reply. FF FF yields one FF in data; FF FD
// 18 (DO TTYPE) yields FF FB 18 in reply the first time.
void telnet_receive(Telnet& t, const uint8_t* p, size_t n, std::string& data, std::string& reply) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        switch (t.state) {
        case S_DATA:
            if (c == IAC) {
                t.state = S_IAC;
                break;
            }
            // Outside binary mode a bare CR travels as CR NUL, and the NUL is dropped here.
            // after_cr lives in t, so the pair is recognised even when split between two reads.
            if (t.after_cr && c == 0 && !t.him[OPT_BINARY]) {
                t.after_cr = false;
                break;
            }
            t.after_cr = c == '\r';
            data += static_cast<char>(c);
            break;
        case S_IAC:
            // The default for commands without an operand; the verb and SB branches below override
            // it.
            t.state = S_DATA;
            if (c == IAC) {
                t.after_cr = false;
                data += static_cast<char>(IAC);
            } else if (c == WILL || c == WONT || c == DO || c == DONT) {
                t.verb = c;
                t.state = S_OPT;
            } else if (c == SB) {
                t.sb.clear();
                t.sb_overflow = false;
                t.state = S_SB;
            }
            // Other commands (NOP, GA, AYT, ...) carry nothing for us.
            break;
        case S_OPT:
            negotiate(t, t.verb, c, reply);
            t.state = S_DATA;
            break;
        case S_SB:
            if (c == IAC) t.state = S_SB_IAC;
            else if (t.sb.size() < SB_MAX) t.sb += static_cast<char>(c);
            else t.sb_overflow = true;
            break;
        case S_SB_IAC:
            if (c == SE) {
                subnegotiation(t, reply);
                t.state = S_DATA;
            } else if (c == IAC) {
                if (t.sb.size() < SB_MAX) t.sb += static_cast<char>(IAC);
                else t.sb_overflow = true;
                t.state = S_SB;
            } else {
                // A broken subnegotiation: drop it and read c as a command.
                t.state = S_IAC;
                // The loop's ++i returns to the same byte, now read in S_IAC. At i = 0 the
                // unsigned index wraps and comes back to 0.
                --i;
            }
            break;
        }
    }
}

void telnet_encode(const Telnet& t, const uint8_t* p, size_t n, std::string& out) {
    // Our sending direction counts here (us); telnet_receive looks at him for the other one.
    bool binary = t.us[OPT_BINARY];
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        out += static_cast<char>(c);
        // Doubled in binary mode too. Below, a CR gets a NUL unless LF follows it in this buffer;
        // a CR in last place counts as bare.
        if (c == IAC) out += static_cast<char>(IAC);
        else if (c == '\r' && !binary && (i + 1 >= n || p[i + 1] != '\n')) out += '\0';
    }
}
