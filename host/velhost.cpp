// velhost: the host end of a velterm line. It asks velterm for a local
// command (ESC [ v ... NUL) and, for transfers, speaks the packet protocol
// with the transfer tool that velterm starts on the PC:
//
//   velhost put [-t] [-v] [-p SIZE] [-w SECS] [-W PACKETS] [-d PCDIR] FILE...
//   velhost get [-t] [-v] [-w SECS] PCFILE...
//   velhost run COMMAND [ARG...]
//   velhost status TEXT
//
// Standard C++17 and POSIX only, so that it builds on any Unix host. The line
// is standard input and output; a terminal there is put in raw mode for the
// transfer and always put back, on signals too.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "terminfo.h"
#include "velhost_data.h"

namespace {

// --- Frames ------------------------------------------------------------------
constexpr uint8_t FRAME_START = 0xFE, FRAME_END = 0xFD, FRAME_ESCAPE = 0xFC;
enum : uint8_t {
    PKT_END = 1, PKT_NOSTART = 2, PKT_FILE = 3, PKT_DATA = 4,
    PKT_ACK = 10, PKT_RETRY = 11, PKT_REFUSE = 12, PKT_ABORT = 13,
    PKT_TIMEOUT = 0xF0,  // internal: nothing came in time (a RETRY that was silence)
};
constexpr int MAX_DATA = 250;
constexpr int MAX_RESENDS = 3;
constexpr size_t COMMAND_LIMIT = 129;
constexpr size_t ARGUMENT_LIMIT = 17;
constexpr int GREETING_WAIT = 60000;  // ms for the tool to start and greet

bool needs_escape(uint8_t b) { return b >= FRAME_ESCAPE && b <= FRAME_START; }

uint8_t check_byte(uint8_t type, uint8_t seq, uint8_t len, const uint8_t* d, size_t n) {
    uint8_t c = static_cast<uint8_t>(type ^ seq ^ len);
    for (size_t i = 0; i < n; ++i) c ^= d[i];
    return c >= FRAME_ESCAPE ? static_cast<uint8_t>(~c) : c;
}

std::vector<uint8_t> make_frame(uint8_t type, uint8_t seq, const uint8_t* d, size_t n) {
    std::vector<uint8_t> f{FRAME_START, type, check_byte(type, seq, static_cast<uint8_t>(n), d, n), seq,
                           static_cast<uint8_t>(n)};
    for (size_t i = 0; i < n; ++i) {
        if (needs_escape(d[i])) {
            f.push_back(FRAME_ESCAPE);
            f.push_back(static_cast<uint8_t>(~d[i]));
        } else {
            f.push_back(d[i]);
        }
    }
    f.push_back(FRAME_END);
    return f;
}

struct Packet {
    uint8_t type = 0, seq = 0, len = 0;
    uint8_t data[256] = {};
    std::string text() const {
        const char* p = reinterpret_cast<const char*>(data);
        return std::string(p, strnlen(p, len));
    }
};

// --- The terminal --------------------------------------------------------------
termios saved_tty;
volatile sig_atomic_t tty_saved = 0;

void restore_tty() {
    if (tty_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_tty);
}

extern "C" void on_signal(int sig) {
    restore_tty();
    signal(sig, SIG_DFL);
    raise(sig);
}

void raw_tty() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_tty) != 0) return;
    tty_saved = 1;
    atexit(restore_tty);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGABRT}) signal(s, on_signal);
    termios t = saved_tty;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
}

// --- The line ------------------------------------------------------------------
uint64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

bool line_write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

uint8_t in_buf[4096];
size_t in_pos = 0, in_len = 0;
bool line_closed = false;

// Next byte before the deadline (ms of now_ms(), 0 = wait for ever), or -1.
int line_byte(uint64_t deadline) {
    while (in_pos >= in_len) {
        if (line_closed) return -1;
        int timeout = -1;
        if (deadline) {
            uint64_t now = now_ms();
            if (now >= deadline) return -1;
            timeout = static_cast<int>(deadline - now);
        }
        pollfd p{STDIN_FILENO, POLLIN, 0};
        int r = poll(&p, 1, timeout);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        ssize_t n = read(STDIN_FILENO, in_buf, sizeof in_buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            line_closed = true;
            return -1;
        }
        in_pos = 0;
        in_len = static_cast<size_t>(n);
    }
    return in_buf[in_pos++];
}

// One packet within `ms` milliseconds (0: no limit). PKT_TIMEOUT after silence,
// PKT_RETRY after a malformed frame. velterm's reply to a local command
// (type 1 or 2, one data byte) carries its data byte unescaped.
Packet receive(int ms) {
    Packet p;
    const uint64_t deadline = ms > 0 ? now_ms() + static_cast<uint64_t>(ms) : 0;
    auto timeout = [&] { p.type = PKT_TIMEOUT; return p; };
    auto malformed = [&](int bad) {
        while (bad != FRAME_END) {
            bad = line_byte(deadline);
            if (bad < 0) return timeout();
        }
        p.type = PKT_RETRY;
        return p;
    };
    int b;
    do {
        if ((b = line_byte(deadline)) < 0) return timeout();
    } while (b != FRAME_START);
    uint8_t h[4];
    for (uint8_t& x : h) {
        if ((b = line_byte(deadline)) < 0) return timeout();
        if (b >= FRAME_ESCAPE && b <= FRAME_START) return malformed(b);
        x = static_cast<uint8_t>(b);
    }
    p.type = h[0];
    p.seq = h[2];
    p.len = h[3];
    if (p.len > MAX_DATA) return malformed(0);
    const bool reply = (p.type == PKT_END || p.type == PKT_NOSTART) && p.seq == 0 && p.len == 1;
    for (int i = 0; i < p.len; ++i) {
        if ((b = line_byte(deadline)) < 0) return timeout();
        if (reply) {
            p.data[i] = static_cast<uint8_t>(b);
        } else if (b == FRAME_ESCAPE) {
            if ((b = line_byte(deadline)) < 0) return timeout();
            p.data[i] = static_cast<uint8_t>(~b);
        } else if (b == FRAME_END || b == FRAME_START) {
            return malformed(b);
        } else {
            p.data[i] = static_cast<uint8_t>(b);
        }
    }
    if ((b = line_byte(deadline)) < 0) return timeout();
    if (b != FRAME_END) return malformed(b);
    if (check_byte(p.type, p.seq, p.len, p.data, p.len) != h[1]) {
        p.type = PKT_RETRY;
        return p;
    }
    return p;
}

bool is_reply(const Packet& p) { return p.type == PKT_END || p.type == PKT_NOSTART; }

void send_packet(uint8_t type, uint8_t seq = 0, const uint8_t* d = nullptr, size_t n = 0) {
    line_write(make_frame(type, seq, d, n));
}
void send_text(uint8_t type, const std::string& text) {
    send_packet(type, 0, reinterpret_cast<const uint8_t*>(text.data()), text.size() > MAX_DATA / 2 ? MAX_DATA / 2 : text.size());
}

// --- The local command ---------------------------------------------------------
bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

// Checks that velterm will run the words as given: no blanks inside a word,
// no more words and characters than it takes.
bool command_fits(const std::vector<std::string>& words, std::string* command) {
    std::string c;
    for (const std::string& w : words) {
        if (w.empty()) {
            fprintf(stderr, "velhost: an empty word cannot be passed to the PC\n");
            return false;
        }
        for (char ch : w)
            if (is_blank(ch) || ch == '\0') {
                fprintf(stderr, "velhost: '%s': a word with blanks cannot be passed to the PC\n", w.c_str());
                return false;
            }
        if (!c.empty()) c += ' ';
        c += w;
    }
    if (words.size() > ARGUMENT_LIMIT) {
        fprintf(stderr, "velhost: at most %zu words can be passed to the PC\n", ARGUMENT_LIMIT);
        return false;
    }
    if (c.size() > COMMAND_LIMIT) {
        fprintf(stderr, "velhost: the PC command is longer than %zu characters\n", COMMAND_LIMIT);
        return false;
    }
    *command = c;
    return true;
}

void request_command(const std::string& command) {
    std::vector<uint8_t> req{0x1B, '[', 'v'};
    req.insert(req.end(), command.begin(), command.end());
    req.push_back(0);
    line_write(req);
}

// Waits for velterm's reply; -1 on silence or a closed line. *nostart is set
// for PKT_NOSTART.
int wait_reply(int ms, bool* nostart) {
    for (;;) {
        Packet p = receive(ms);
        if (p.type == PKT_TIMEOUT) return -1;
        if (is_reply(p)) {
            *nostart = p.type == PKT_NOSTART;
            return p.data[0];
        }
    }
}

void report_reply(int code, bool nostart, const char* tool) {
    if (code < 0) fprintf(stderr, "velhost: no answer from velterm\n");
    else if (nostart) fprintf(stderr, "velhost: %s could not be started on the PC: %s\n", tool, strerror(code));
    else if (code != 0) fprintf(stderr, "velhost: %s on the PC ended with exit code %d\n", tool, code);
}

// The end of a transfer: the terminal back, each file's outcome, the PC
// tool's status; the exit code is 0 only when all went well.
int finish_transfer(const std::vector<std::string>& outcome, int pc_code, bool pc_nostart, const char* tool,
                    bool all_ok) {
    restore_tty();
    for (const std::string& line : outcome) fprintf(stderr, "%s\n", line.c_str());
    if (pc_code != 0) {
        report_reply(pc_code, pc_nostart, tool);
        all_ok = false;
    }
    fprintf(stderr, "velhost: %s\n", all_ok ? "every file arrived" : "the transfer failed");
    return all_ok ? 0 : 1;
}

// --- Options --------------------------------------------------------------------
struct Options {
    bool text = false, verbose = false;
    int packet_size = MAX_DATA;
    // Data packets on their way at once. One at a time by default: the PC
    // side answers each in turn, so more pay only on a line whose round
    // trip is long against the receiver's work per packet.
    int window = 1;
    int wait = 30000;   // ms for an answer
    std::string pc_dir = ".";
    std::vector<std::string> files;
};

const char usage_text[] =
    "usage: velhost put [-t] [-v] [-p SIZE] [-w SECS] [-W PACKETS] [-d PCDIR] FILE...\n"
    "       velhost get [-t] [-v] [-w SECS] PCFILE...\n"
    "       velhost run COMMAND [ARG...]\n"
    "       velhost status TEXT\n"
    "       velhost terminfo      install the velterm terminal description in ~/.terminfo\n"
    "       velhost --help | --version\n";

// A usage error: what was wrong, then the usage, on standard error.
[[noreturn]] void usage(const std::string& what = "") {
    if (!what.empty()) fprintf(stderr, "velhost: %s\n", what.c_str());
    fputs(usage_text, stderr);
    exit(2);
}

[[noreturn]] void help() {
    fputs(usage_text, stdout);
    exit(0);
}

Options parse(int argc, char** argv, bool put) {
    Options o;
    int i = 2;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        std::string a = argv[i];
        if (a == "--") { ++i; break; }
        if (a == "--help" || a == "-h") help();
        if (a.rfind("--", 0) == 0) usage("unknown option '" + a + "'");
        auto value = [&]() -> std::string {
            if (a.size() > 2) return a.substr(2);
            if (i + 1 >= argc) usage("option " + a + " needs a value");
            return argv[++i];
        };
        switch (a[1]) {
        case 't': if (a.size() != 2) usage("bad option or value: " + a); o.text = true; break;
        case 'v': if (a.size() != 2) usage("bad option or value: " + a); o.verbose = true; break;
        case 'w': {
            // Seconds, fractions allowed.
            double w = strtod(value().c_str(), nullptr);
            if (!(w >= 0.05 && w <= 3600)) usage("bad option or value: " + a);
            o.wait = static_cast<int>(w * 1000);
            break;
        }
        case 'W': if (!put) usage("bad option or value: " + a); o.window = atoi(value().c_str()); if (o.window < 1 || o.window > 32) usage("bad option or value: " + a); break;
        case 'p': if (!put) usage("bad option or value: " + a); o.packet_size = atoi(value().c_str()); if (o.packet_size < 1 || o.packet_size > MAX_DATA) usage("bad option or value: " + a); break;
        case 'd': if (!put) usage("bad option or value: " + a); o.pc_dir = value(); break;
        default: usage("unknown option '" + a + "'");
        }
    }
    for (; i < argc; ++i) o.files.push_back(argv[i]);
    if (o.files.empty()) usage("no file named");
    return o;
}

std::string base_of(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

// A file's bytes with one byte of look-ahead.
struct FileBytes {
    int fd = -1;
    uint8_t buf[65536];
    size_t pos = 0, len = 0;
    bool ended = false, error = false;
    int peek() {
        while (pos >= len) {
            if (ended) return -1;
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ended = true;
                error = n < 0;
                return -1;
            }
            pos = 0;
            len = static_cast<size_t>(n);
        }
        return buf[pos];
    }
};

// --- put ------------------------------------------------------------------------
struct Sender {
    int wait;
    uint8_t seq_counter = 1;

    uint8_t next_seq() {
        if (seq_counter >= 128) seq_counter = 1;
        return seq_counter++;
    }
    // Sends a packet and waits for its answer, sending it again after
    // silence or a damaged answer, at most three times more.
    Packet exchange(uint8_t type, const uint8_t* d, size_t n) {
        const uint8_t seq = type == PKT_DATA ? next_seq() : 0;
        return exchange_frame(make_frame(type, seq, d, n));
    }
    // waited_out: the frame has gone before and its answer did not come.
    Packet exchange_frame(const std::vector<uint8_t>& frame, bool waited_out = false) {
        Packet p;
        bool timed_out = waited_out;
        for (int sends = 0; sends <= MAX_RESENDS; ++sends) {
            line_write(frame);
            p = receive(wait);
            if (p.type == PKT_TIMEOUT) timed_out = true;
            if (p.type != PKT_RETRY && p.type != PKT_TIMEOUT) break;
            if (line_closed) return p;
        }
        if (timed_out && p.type == PKT_ACK) {
            Packet late = drain();
            if (late.type != PKT_TIMEOUT) return late;
        }
        return p;
    }
    // The answer that did not come in time may still come, and the answers
    // carry no number: one taken for the next packet's would let a lost
    // packet pass. Lets late answers arrive and drops them; gives the first
    // packet that is no acknowledgement, refusal or damaged frame, or
    // PKT_TIMEOUT once the line is quiet.
    Packet drain() {
        for (;;) {
            Packet late = receive(wait);
            if (late.type == PKT_TIMEOUT) return late;
            if (late.type != PKT_ACK && late.type != PKT_RETRY && late.type != PKT_REFUSE) return late;
        }
    }
};

// The data packets of one file, up to `window` of them on the way at once.
// The receiver answers every frame it takes in order, so answers pair with
// packets in order while nothing is lost. A packet that the receiver would
// take whatever came before it goes alone: the first of a file (any number
// is taken then) and number 1 (after 127, a later number looks like a
// repeat). Anything but an acknowledgement stops the window: the line is
// left to go quiet, and the packets not yet acknowledged go again one by one.
struct DataPacket {
    std::vector<uint8_t> frame;
    size_t bytes;
    bool alone;
};

Packet send_data(Sender& s, FileBytes& in, int packet_size, int window, long long* sent) {
    std::deque<DataPacket> flight;  // sent, not yet acknowledged; oldest first
    bool first = true, ended = false;
    Packet a;
    a.type = PKT_ACK;
    for (;;) {
        while (!ended && !in.error && flight.size() < static_cast<size_t>(window)) {
            if (!flight.empty() && flight.front().alone) break;
            const bool alone = first || s.seq_counter >= 128;
            if (alone && !flight.empty()) break;
            std::vector<uint8_t> acc;
            int escaped_size = 0;
            for (int c; (c = in.peek()) >= 0;) {
                int cost = needs_escape(static_cast<uint8_t>(c)) ? 2 : 1;
                if (!acc.empty() && escaped_size + cost > packet_size) break;
                acc.push_back(static_cast<uint8_t>(c));
                in.pos++;
                escaped_size += cost;
            }
            if (in.error) break;
            first = false;
            flight.push_back(DataPacket{make_frame(PKT_DATA, s.next_seq(), acc.data(), acc.size()), acc.size(), alone});
            line_write(flight.back().frame);
            if (in.peek() < 0) ended = true;
        }
        if (flight.empty()) {
            if (in.error) a.type = PKT_REFUSE;
            return a;
        }
        a = receive(s.wait);
        if (a.type == PKT_ACK) {
            *sent += static_cast<long long>(flight.front().bytes);
            flight.pop_front();
            continue;
        }
        if (a.type != PKT_RETRY && a.type != PKT_TIMEOUT && a.type != PKT_REFUSE) return a;
        if (flight.size() == 1) {
            // Alone on the way: as with one packet at a time.
            if (a.type == PKT_REFUSE) return a;
            a = s.exchange_frame(flight.front().frame, a.type == PKT_TIMEOUT);
            if (a.type != PKT_ACK) return a;
            *sent += static_cast<long long>(flight.front().bytes);
            flight.pop_front();
            continue;
        }
        Packet late = s.drain();
        if (late.type != PKT_TIMEOUT) return late;
        while (!flight.empty()) {
            a = s.exchange_frame(flight.front().frame, false);
            if (a.type != PKT_ACK) return a;
            *sent += static_cast<long long>(flight.front().bytes);
            flight.pop_front();
        }
    }
}

int cmd_put(const Options& o) {
    std::string command;
    std::vector<std::string> words{"velrecv", "-d"};
    if (o.verbose) words.push_back("-v");
    words.push_back(o.pc_dir);
    if (!command_fits(words, &command)) return 2;
    for (const std::string& f : o.files)
        if (base_of(f).empty() || base_of(f) == "/" || base_of(f) == "." || base_of(f) == "..") {
            fprintf(stderr, "velhost: %s: names no file\n", f.c_str());
            return 2;
        }

    raw_tty();
    request_command(command);
    Packet g = receive(GREETING_WAIT);
    for (int tries = 0; g.type == PKT_RETRY && tries < MAX_RESENDS; ++tries) g = receive(GREETING_WAIT);
    if (g.type != PKT_ACK) {
        bool nostart = false;
        int code = is_reply(g) ? g.data[0] : -1;
        nostart = g.type == PKT_NOSTART;
        if (g.type == PKT_ABORT) {
            restore_tty();
            fprintf(stderr, "velhost: the PC gave up: %s\n", g.text().c_str());
            code = wait_reply(o.wait, &nostart);
        }
        restore_tty();
        if (g.type == PKT_TIMEOUT) fprintf(stderr, "velhost: velrecv did not answer on the PC\n");
        else report_reply(code, nostart, "velrecv");
        return 1;
    }

    Sender s{o.wait};
    std::vector<std::string> outcome;
    bool all_ok = true;
    bool over = false;        // the transfer as a whole has ended
    bool ended_by_pc = false; // velterm's reply has already come
    int pc_code = -1;
    bool pc_nostart = false;

    for (const std::string& path : o.files) {
        if (over) {
            outcome.push_back(path + ": not sent");
            all_ok = false;
            continue;
        }
        int fd = open(path.c_str(), O_RDONLY);
        struct stat st{};
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            outcome.push_back(path + ": cannot read it, skipped");
            all_ok = false;
            if (fd >= 0) close(fd);
            continue;
        }
        std::string header;
        header += static_cast<char>(o.text ? 1 : 0);
        header += static_cast<char>(access(path.c_str(), W_OK) == 0 ? 1 : 0);
        header += base_of(path);
        header += '\0';
        header += std::to_string(static_cast<long long>(st.st_size));
        header += '\0';
        size_t escaped = 0;
        for (unsigned char c : header) escaped += needs_escape(c) ? 2 : 1;
        if (escaped > MAX_DATA) {
            outcome.push_back(path + ": name too long, skipped");
            all_ok = false;
            close(fd);
            continue;
        }
        Packet a = s.exchange(PKT_FILE, reinterpret_cast<const uint8_t*>(header.data()), header.size());
        std::string result;
        long long sent = 0;
        if (a.type == PKT_ACK) {
            FileBytes in;
            in.fd = fd;
            a = send_data(s, in, o.packet_size, o.window, &sent);
            if (in.error) {
                // The PC keeps what it has; tell it the file is not whole.
                send_text(PKT_REFUSE, "read error on the host");
                receive(o.wait);
                result = path + ": read error on the host, the file is incomplete on the PC";
                a.type = PKT_REFUSE;
            } else if (a.type == PKT_ACK) {
                if (o.text || sent == static_cast<long long>(st.st_size)) {
                    result = path + ": sent, " + std::to_string(sent) + " bytes";
                } else {
                    result = path + ": changed while it was sent";
                    all_ok = false;
                }
            }
        }
        close(fd);
        if (a.type == PKT_ACK) {
            outcome.push_back(result);
            continue;
        }
        all_ok = false;
        if (!result.empty()) {
            outcome.push_back(result);
        } else if (a.type == PKT_REFUSE) {
            std::string why = a.text();
            outcome.push_back(path + ": refused by the PC" + (why.empty() ? "" : ": " + why));
        } else if (a.type == PKT_ABORT) {
            outcome.push_back(path + ": the PC gave up" + (a.text().empty() ? "" : ": " + a.text()));
            over = true;
        } else if (is_reply(a)) {
            outcome.push_back(path + ": velrecv ended on the PC");
            ended_by_pc = true;
            pc_code = a.data[0];
            pc_nostart = a.type == PKT_NOSTART;
            over = true;
        } else {
            outcome.push_back(path + ": the PC does not answer");
            send_packet(PKT_ABORT);
            over = true;
        }
    }

    if (!ended_by_pc) {
        for (int sends = 0; sends <= MAX_RESENDS && pc_code < 0; ++sends) {
            send_packet(PKT_END);
            for (;;) {
                Packet p = receive(o.wait);
                if (p.type == PKT_TIMEOUT) break;
                if (is_reply(p)) {
                    pc_code = p.data[0];
                    pc_nostart = p.type == PKT_NOSTART;
                    break;
                }
            }
        }
    }
    return finish_transfer(outcome, pc_code, pc_nostart, "velrecv", all_ok);
}

// --- get ------------------------------------------------------------------------
bool safe_name(const std::string& n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos;
}

struct Incoming {
    std::string name;
    int fd = -1;
    bool text = false;
    long long announced = 0, received = 0;
    bool failed = false;
    std::string why;
};

int cmd_get(const Options& o) {
    std::vector<std::string> words{"velsend"};
    if (o.text) words.push_back("-t");
    if (o.verbose) words.push_back("-v");
    for (const std::string& f : o.files) words.push_back(f);
    std::string command;
    if (!command_fits(words, &command)) return 2;

    raw_tty();
    request_command(command);
    Packet g = receive(GREETING_WAIT);
    for (int tries = 0; g.type == PKT_RETRY && tries < MAX_RESENDS; ++tries) g = receive(GREETING_WAIT);
    if (g.type != PKT_ACK) {
        restore_tty();
        if (g.type == PKT_TIMEOUT) fprintf(stderr, "velhost: velsend did not answer on the PC\n");
        else if (is_reply(g)) report_reply(g.data[0], g.type == PKT_NOSTART, "velsend");
        else fprintf(stderr, "velhost: unexpected answer from velsend\n");
        return 1;
    }
    send_packet(PKT_ACK);

    std::vector<std::string> outcome;
    size_t whole = 0;
    bool all_ok = true;
    Incoming cur;
    bool have_file = false;
    bool data_since_header = false;
    std::string last_header;
    uint8_t last_seq = 0xFF;
    int pc_code = -1;
    bool pc_nostart = false;
    // velsend gives up on a packet after four waits of 30 s.
    const int silence_limit = (MAX_RESENDS + 1) * 30000 + 10000;
    int silent = 0;
    // velsend takes any acknowledgement as the answer to what it sent last.
    // A retry request it reads only after sending the next packet makes it
    // send that packet twice; acknowledging both copies would leave a spare
    // acknowledgement that could pass for a later packet that was lost. So
    // the first copy of a packet that came after a retry request goes
    // unanswered, once (should the first answer have been lost, velsend
    // sends again and is answered).
    bool retry_asked = false, copy_may_follow = false;
    auto ask_again = [&] {
        send_packet(PKT_RETRY);
        retry_asked = true;
    };
    auto new_packet = [&] {
        copy_may_follow = retry_asked;
        retry_asked = false;
    };
    auto answer_copy = [&] {
        retry_asked = false;
        if (copy_may_follow) copy_may_follow = false;
        else send_packet(PKT_ACK);
    };

    auto finish = [&](bool pc_ok) {
        if (!have_file) return;
        if (cur.fd >= 0 && close(cur.fd) != 0 && !cur.failed) {
            cur.failed = true;
            cur.why = strerror(errno);
        }
        cur.fd = -1;
        have_file = false;
        bool ok = !cur.failed && pc_ok && (cur.text || cur.received == cur.announced);
        if (ok) {
            ++whole;
            outcome.push_back(cur.name + ": received, " + std::to_string(cur.received) + " bytes");
        } else {
            all_ok = false;
            outcome.push_back(cur.name + ": incomplete" + (cur.why.empty() ? "" : " (" + cur.why + ")"));
        }
    };

    bool refused_last = false;  // the last packet taken was a refusal
    std::set<std::string> stored;  // names written in this run
    for (;;) {
        Packet p = receive(o.wait);
        if (p.type != PKT_TIMEOUT && p.type != PKT_RETRY && p.type != PKT_REFUSE) refused_last = false;
        if (p.type == PKT_TIMEOUT) {
            silent += o.wait;
            if (silent < silence_limit) {
                // A frame may have lost a start or end byte, leaving both
                // sides waiting: ask for it again. A packet that was not
                // lost comes twice and the copy is recognised.
                ask_again();
                continue;
            }
            finish(false);
            outcome.push_back("velhost: velsend went silent");
            all_ok = false;
            break;
        }
        silent = 0;
        if (p.type == PKT_RETRY) {
            // A damaged frame: ask for it again at once rather than let the
            // sender wait out its time-out.
            ask_again();
            continue;
        }
        if (is_reply(p)) {
            pc_code = p.data[0];
            pc_nostart = p.type == PKT_NOSTART;
            finish(pc_code == 0 && !pc_nostart);
            break;
        }
        switch (p.type) {
        case PKT_FILE: {
            std::string header(reinterpret_cast<const char*>(p.data), p.len);
            if (have_file && !data_since_header && header == last_header) {
                answer_copy();  // a resend: our acknowledgement was lost, or we asked for it
                break;
            }
            new_packet();
            finish(true);
            last_header = header;
            data_since_header = false;
            last_seq = 0xFF;
            cur = Incoming{};
            size_t nlen = p.len > 2 ? strnlen(header.data() + 2, p.len - 2) : 0;
            cur.name = p.len > 2 ? header.substr(2, nlen) : "";
            cur.text = p.len > 0 && p.data[0] != 0;
            if (2 + nlen + 1 < p.len) cur.announced = atoll(header.c_str() + 2 + nlen + 1);
            if (!safe_name(cur.name)) {
                outcome.push_back("'" + cur.name + "': not a plain file name, refused");
                all_ok = false;
                send_text(PKT_REFUSE, "the host takes plain file names only");
                break;
            }
            // Files from different PC directories may share a base name;
            // the second must not overwrite the first.
            if (!stored.insert(cur.name).second) {
                outcome.push_back(cur.name + ": a file of that name came already, refused");
                all_ok = false;
                send_text(PKT_REFUSE, "the host has a file of that name from this transfer");
                break;
            }
            cur.fd = open(cur.name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (cur.fd < 0) {
                outcome.push_back(cur.name + ": cannot create it: " + strerror(errno));
                all_ok = false;
                send_text(PKT_REFUSE, "the host cannot create the file");
                break;
            }
            have_file = true;
            send_packet(PKT_ACK);
            break;
        }
        case PKT_DATA:
            data_since_header = true;
            if (!have_file) {
                send_text(PKT_REFUSE, "no file is open on the host");
            } else if (last_seq == 0xFF || p.seq == last_seq + 1 || (last_seq == 127 && p.seq == 1)) {
                new_packet();
                last_seq = p.seq;
                size_t done = 0;
                while (done < p.len) {
                    ssize_t n = write(cur.fd, p.data + done, p.len - done);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) break;
                    done += static_cast<size_t>(n);
                }
                if (done < p.len) {
                    cur.failed = true;
                    cur.why = std::string("cannot write: ") + strerror(errno);
                    finish(false);
                    send_text(PKT_REFUSE, "the host cannot write the file");
                } else {
                    cur.received += p.len;
                    send_packet(PKT_ACK);
                }
            } else if (p.seq > last_seq) {
                cur.failed = true;
                cur.why = "packets missing";
                finish(false);
                send_packet(PKT_REFUSE);
            } else {
                answer_copy();
            }
            break;
        case PKT_REFUSE:
            // velsend could not read the next file. A refusal carries no
            // number: one right behind another after a retry request is
            // taken for its copy.
            if (refused_last && copy_may_follow) {
                answer_copy();
                break;
            }
            new_packet();
            refused_last = true;
            finish(true);
            all_ok = false;
            outcome.push_back("a file could not be read on the PC" + (p.text().empty() ? "" : ": " + p.text()));
            data_since_header = false;
            last_header.clear();
            send_packet(PKT_ACK);
            break;
        case PKT_ABORT:
            if (have_file) {
                cur.failed = true;
                cur.why = "the PC gave up";
            }
            finish(false);
            all_ok = false;
            break;
        default:
            ask_again();
            break;
        }
    }
    return finish_transfer(outcome, pc_code, pc_nostart, "velsend", all_ok && whole == o.files.size());
}

// --- run and status ---------------------------------------------------------------
// Waits for the reply alone, by its seven bytes: whatever else the line
// carries meanwhile cannot hide it.
int scan_reply(bool* nostart) {
    uint8_t w[7] = {};
    size_t seen = 0;
    for (;;) {
        int b = line_byte(0);
        if (b < 0) return -1;
        memmove(w, w + 1, sizeof w - 1);
        w[6] = static_cast<uint8_t>(b);
        if (++seen < sizeof w) continue;
        if (w[0] == FRAME_START && (w[1] == PKT_END || w[1] == PKT_NOSTART) && w[3] == 0 && w[4] == 1 &&
            w[6] == FRAME_END && check_byte(w[1], 0, 1, &w[5], 1) == w[2]) {
            *nostart = w[1] == PKT_NOSTART;
            return w[5];
        }
    }
}

int cmd_run(int argc, char** argv) {
    std::vector<std::string> words(argv + 2, argv + argc);
    std::string command;
    if (!words.empty() && !command_fits(words, &command)) return 2;
    raw_tty();
    request_command(command);
    bool nostart = false;
    int code = scan_reply(&nostart);
    restore_tty();
    if (code < 0) {
        fprintf(stderr, "velhost: the line closed before the command ended\n");
        return 1;
    }
    if (nostart) {
        fprintf(stderr, "velhost: the command could not be started on the PC: %s\n", strerror(code));
        return 127;
    }
    return code;
}

int cmd_status(int argc, char** argv) {
    if (argc != 3) usage("status takes one TEXT");
    std::vector<uint8_t> req{0x1B, '[', 'w'};
    for (const char* p = argv[2]; *p; ++p) req.push_back(static_cast<uint8_t>(*p));
    req.push_back(0);
    return line_write(req) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) usage("a command is needed");
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h") help();
    if (cmd == "--version" || cmd == "-V") {
        printf("velhost (velor) %s\n", VELHOST_VERSION);
        return 0;
    }
    if (cmd == "terminfo") {
        if (argc != 2) usage("terminfo takes no arguments");
        return terminfo_install();
    }
    terminfo_check();
    if (cmd == "put") return cmd_put(parse(argc, argv, true));
    if (cmd == "get") return cmd_get(parse(argc, argv, false));
    if (cmd == "run") return cmd_run(argc, argv);
    if (cmd == "status") return cmd_status(argc, argv);
    usage((cmd[0] == '-' ? "unknown option '" : "unknown command '") + cmd + "'");
}
