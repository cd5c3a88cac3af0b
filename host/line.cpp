// The line (standard input and output) and the terminal on it: raw mode
// for the transfer, reading frames against a deadline, answers gathered
// into one write, and the user's request to stop.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "velhost.h"

volatile int line_cancelled = 0;
int line_answers_may_wait = 0;
bool line_checked = false;
bool line_closed = false;
void (*line_before_flush)() = nullptr;

namespace {

termios saved_tty;
volatile sig_atomic_t tty_saved = 0;
// The reply comes next: reads of one byte; and it came, with nothing read
// after it (what follows is the user's).
bool reply_next = false;
bool reply_taken = false;

extern "C" void on_fatal_signal(int sig) {
    if (tty_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_tty);
    signal(sig, SIG_DFL);
    raise(sig);
}

extern "C" void on_stop_signal(int) { line_cancelled = 1; }

void catch_signal(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait wakes up and sees the request
    sigaction(sig, &sa, nullptr);
}

uint8_t in_buf[65536];
size_t in_pos = 0, in_len = 0;
std::vector<uint8_t> answers;
int answers_queued = 0, answers_in_order = 0;  // since the last write (see line_answers_may_wait)

// Acknowledgements of packets taken in order wait while more of the line
// is already there to read, up to line_answers_may_wait of them.
bool answers_may_wait() {
    if (answers_queued == 0 || answers_queued != answers_in_order || answers_queued >= line_answers_may_wait)
        return false;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

constexpr int BYTE_CANCEL = -2;

// The next byte once the buffer is empty, read before the deadline (ms of
// now_ms(), 0 = wait for ever); -1 on time-out or a closed line,
// BYTE_CANCEL when asked to stop.
int line_refill(uint64_t deadline) {
    while (in_pos >= in_len) {
        if (line_cancelled) return BYTE_CANCEL;
        if (line_closed) return -1;
        if (!answers_may_wait()) {
            line_flush_answers();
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
        }
        ssize_t n = read(STDIN_FILENO, in_buf, reply_next ? 1 : sizeof in_buf);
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

// The next byte: from the buffer without a call, so a whole read's frames
// go through at the cost of a copy.
inline int line_byte(uint64_t deadline) { return in_pos < in_len ? in_buf[in_pos++] : line_refill(deadline); }

}  // namespace

uint64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

void tty_restore() {
    if (tty_saved) tcsetattr(STDIN_FILENO, reply_taken ? TCSADRAIN : TCSAFLUSH, &saved_tty);
}

void line_reply_next() { reply_next = true; }

void tty_raw() {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) catch_signal(s, on_stop_signal);
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_tty) != 0) return;
    tty_saved = 1;
    atexit(tty_restore);
    for (int s : {SIGQUIT, SIGPIPE, SIGABRT}) signal(s, on_fatal_signal);
    termios t = saved_tty;
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &t);
}

bool line_input_waiting() { return in_pos < in_len; }

bool line_write(const std::vector<uint8_t>& bytes) { return line_write(bytes.data(), bytes.size()); }

bool line_write(const uint8_t* bytes, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(STDOUT_FILENO, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void line_answer(uint8_t type, uint8_t seq, const std::string& text) {
    proto_frame_append(answers, line_checked, type, seq, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (answers.size() >= 4096) line_flush_answers();
}

void line_answer_in_order() { ++answers_in_order; }

void line_queue(std::vector<uint8_t>& frames) {
    if (!frames.empty()) ++answers_queued;
    answers.insert(answers.end(), frames.begin(), frames.end());
    frames.clear();
    if (answers.size() >= 4096) line_flush_answers();
}

void line_flush_answers() {
    answers_queued = answers_in_order = 0;
    if (answers.empty()) return;
    if (line_before_flush) line_before_flush();
    if (answers.empty()) return;
    line_write(answers);
    answers.clear();
}

void send_packet(uint8_t type, uint8_t seq, const uint8_t* d, size_t n) {
    line_flush_answers();
    std::vector<uint8_t> f;
    proto_frame_append(f, line_checked, type, seq, d, n);
    line_write(f);
}

void send_text(uint8_t type, const std::string& text) {
    send_packet(type, 0, reinterpret_cast<const uint8_t*>(text.data()),
                text.size() > PROTO_MAX_DATA / 2 ? PROTO_MAX_DATA / 2 : text.size());
}

bool is_reply(const Packet& p) { return p.type == PKT_END || p.type == PKT_NOSTART; }

namespace {
ProtoDecoder decoder;
}

// A frame cut by the deadline goes on at the next receive.
Packet line_receive(int ms) {
    const uint64_t deadline = ms > 0 ? now_ms() + static_cast<uint64_t>(ms) : 0;
    Packet p;
    for (;;) {
        const int b = line_byte(deadline);
        if (b < 0) {
            p.type = b == BYTE_CANCEL ? PKT_CANCEL : PKT_TIMEOUT;
            return p;
        }
        // Ctrl-C typed on a terminal velhost has in raw mode (between
        // frames: inside one it may be data).
        if (b == 0x03 && tty_saved && proto_decoder_idle(decoder)) line_cancelled = 1;
        const int r = proto_decode(decoder, static_cast<uint8_t>(b));
        // The rest of a frame's data already read goes in bulk.
        if (r == DEC_MORE) in_pos += proto_decode_run(decoder, in_buf + in_pos, in_len - in_pos);
        if (r == DEC_PACKET) {
            if (reply_next && is_reply(decoder.pkt) && in_pos >= in_len) reply_taken = true;
            return decoder.pkt;
        }
        if (r == DEC_DAMAGED) {
            p.type = PKT_RETRY;
            p.damaged = true;
            return p;
        }
    }
}

int line_scan_reply(bool* nostart, int ms) {
    const uint64_t deadline = ms > 0 ? now_ms() + static_cast<uint64_t>(ms) : 0;
    uint8_t w[7] = {};
    size_t seen = 0;
    for (;;) {
        int b = line_byte(deadline);
        if (b == BYTE_CANCEL) {
            // Asked again while waiting for the reply: stop waiting.
            return -1;
        }
        if (b < 0) return -1;
        // Ctrl-C typed on a raw terminal (velhost outside velterm).
        if (b == 0x03 && tty_saved) {
            line_cancelled = 1;
            return -1;
        }
        memmove(w, w + 1, sizeof w - 1);
        w[6] = static_cast<uint8_t>(b);
        if (++seen < sizeof w) continue;
        if (w[0] == FRAME_START && (w[1] == PKT_END || w[1] == PKT_NOSTART) && w[3] == 0 && w[4] == 1 &&
            w[6] == FRAME_END && proto_check(w[1], 0, 1, &w[5], 1) == w[2]) {
            *nostart = w[1] == PKT_NOSTART;
            if (reply_next && in_pos >= in_len) reply_taken = true;
            return w[5];
        }
    }
}
