// The link proper: binding through the handoff file, driver reads and writes
// on the current line, the byte reader with its deadline, sending with
// resends, receiving, and the data accumulator.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "../console/events.h"
#include "../console/handback.h"
#include "../console/paths.h"
#include "../console/screen.h"
#include "../console/terminal.h"
#include "link.h"

LinkState link_state;
volatile sig_atomic_t break_count = 0;

namespace {

LinkClock clock_in_use{link_real_now_ms, -1};

// Why the last driver read gave nothing: the line is quiet, or it has
// failed (then only the deadline can end a wait).
bool last_read_failed = false;
// A wait that is only a nap: at most this long (0: none).
int nap_ms = 0;

uint32_t now_seconds() { return static_cast<uint32_t>(clock_in_use.now_ms() / 1000); }

int current_line() {
    if (!link_state.driver) return -1;
    DriverInfo* info = drv_info(*link_state.driver);
    return info ? info->current : -1;
}

bool deadline_passed() {
    if (link_state.deadline_ms != 0 && clock_in_use.now_ms() >= link_state.deadline_ms) return true;
    return link_state.deadline != 0 && now_seconds() > link_state.deadline;
}

// Milliseconds of sleep that cannot overshoot the deadline's passing (the
// first instant the clock reads a whole second later than it).
int sleep_budget() {
    int timeout = 1000;
    if (link_state.deadline != 0) {
        uint64_t end = (static_cast<uint64_t>(link_state.deadline) + 1) * 1000;
        uint64_t now = clock_in_use.now_ms();
        uint64_t left = end > now ? end - now : 1;
        timeout = left > 3'600'000 ? 3'600'000 : static_cast<int>(left);
    }
    if (link_state.deadline_ms != 0) {
        uint64_t now = clock_in_use.now_ms();
        uint64_t left = link_state.deadline_ms > now ? link_state.deadline_ms - now : 1;
        if (left < static_cast<uint64_t>(timeout)) timeout = static_cast<int>(left);
    }
    if (clock_in_use.max_sleep_ms >= 0 && timeout > clock_in_use.max_sleep_ms) timeout = clock_in_use.max_sleep_ms;
    if (nap_ms > 0 && timeout > nap_ms) timeout = nap_ms;
    return timeout;
}

// Esc on the terminal asks to stop, as Ctrl-C does. Every other key was
// typed for the host: velterm sends it there once the tool has ended.
void take_keys() {
    for (;;) {
        InputEvent ev;
        con_poll_event(ev);
        if (ev.type == EV_NONE) return;
        if (ev.type != EV_KEY) continue;
        if ((ev.code & 0xFF) == KEY_ESC) break_count = break_count + 1;
        else handback_key(ev);
    }
}

// The writer's socket to wake on while bytes wait for it (-1: none).
int writer_fd() {
    const LinkState& s = link_state;
    if (!s.writer || (s.unsent_out.empty() && s.writer->unsent.empty())) return -1;
    return drv_wait_fd(*s.writer);
}

// Sleeps until the line may have data, the deadline may have passed, the
// writer may take more, or the user pressed a key.
void wait_for_line() {
    Driver* d = link_state.driver;
    int line = current_line();
    int fd = d ? drv_wait_fd(*d) : -1;
    const bool keys = !con_is_headless();
    std::vector<pollfd> p;
    if (const int w = writer_fd(); w >= 0) p.push_back({w, POLLOUT | POLLIN, 0});
    if (!d || line < 0 || fd < 0 || last_read_failed) {
        if (keys) {
            con_idle_wait(p, sleep_budget());
            take_keys();
        } else {
            poll(p.data(), p.size(), sleep_budget());
        }
        link_pump_out();
        return;
    }
    if (drv_arm_wakeup(*d, line)) return;  // data came in meanwhile
    p.insert(p.begin(), {fd, POLLIN, 0});
    int r = keys ? con_idle_wait(p, sleep_budget()) : poll(p.data(), p.size(), sleep_budget());
    if (keys) take_keys();
    if (p.size() > 1 && p[1].revents) link_pump_out();
    if (r <= 0 || !p[0].revents) return;
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        // The driver is gone: sleep out the wait instead of spinning.
        last_read_failed = true;
        poll(nullptr, 0, sleep_budget());
        return;
    }
    drv_take_wakeups(*d);
}

}  // namespace

uint64_t link_real_now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1'000'000;
}

uint64_t link_now_ms() { return clock_in_use.now_ms(); }

void link_set_clock(const LinkClock& clock) {
    clock_in_use = clock;
    if (!clock_in_use.now_ms) clock_in_use.now_ms = link_real_now_ms;
}

extern "C" void on_break(int) {
    break_count = break_count + 1;
    signal(SIGINT, SIG_DFL);
}

void link_catch_breaks() {
    struct sigaction sa {};
    sa.sa_handler = on_break;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait wakes up and the tool looks at the count
    sigaction(SIGINT, &sa, nullptr);
    con_set_break_flag(&break_count);
}

void link_use_driver(Driver* d) {
    link_state.driver = d;
    last_read_failed = false;
}

int link_bind() {
    const std::string dir = tmp_dir();
    if (dir.empty()) return 1;
    const std::string path = path_join(dir, "velor.inf");
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 1;
    uint8_t b[3];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = read(fd, b + got, sizeof b - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got < sizeof b) return 1;
    const int vector = b[0] | (b[1] << 8);
    const uint8_t attr = b[2];
    if (vector < DRV_FIRST_VECTOR || vector > DRV_LAST_VECTOR) return 1;

    // drv_open tests the signature and makes the DRV_INFO call.
    std::unique_ptr<Driver> d = drv_open(vector);
    if (!d || !drv_info(*d)) return 1;
    link_state.owned = std::move(d);
    link_use_driver(link_state.owned.get());
    // Writes go on a connection of their own (none: on this one, waiting
    // as the driver asks).
    link_state.writer = drv_open(vector);
    // What a tool sent last (an abort, its last answers) reaches the line
    // before velterm's reply to the host can.
    atexit([] { link_finish(2000); });

    if (!con_open_terminal()) {
        con_open_headless();
    } else if (isatty(STDIN_FILENO)) {
        // Ctrl-C must stay a signal for the tools.
        termios t{};
        if (tcgetattr(STDIN_FILENO, &t) == 0 && !(t.c_lflag & ISIG)) {
            t.c_lflag |= ISIG;
            tcsetattr(STDIN_FILENO, TCSANOW, &t);
        }
    }
    con_video_setup(attr, attr);
    return 0;
}

int link_driver_write(const void* bytes, int count) {
    LinkState& s = link_state;
    Driver* d = s.driver;
    int line = current_line();
    if (!d || line < 0) return -1;
    if (count < 0) count = 0;
    if (!s.writer) return drv_write_nowait(*d, line, bytes, static_cast<size_t>(count));
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    s.unsent_out.insert(s.unsent_out.end(), b, b + count);
    link_pump_out();
    return s.writer ? count : -1;
}

void link_pump_out() {
    LinkState& s = link_state;
    const int line = current_line();
    if (s.holding) return;
    if (!s.writer || line < 0 || (s.unsent_out.empty() && s.writer->unsent.empty())) return;
    // As much as the socket takes now; the rest waits for the next turn.
    const int n = drv_write_try(*s.writer, line, s.unsent_out.data(), s.unsent_out.size());
    if (n < 0) {
        // The connection broke: what waits cannot go.
        s.unsent_out.clear();
        s.writer.reset();
        return;
    }
    s.unsent_out.erase(s.unsent_out.begin(), s.unsent_out.begin() + n);
}

void link_flush_out() {
    LinkState& s = link_state;
    if (s.holding) return;
    link_pump_out();
    if (s.out.empty()) return;
    if (s.before_flush) s.before_flush();
    s.answers_queued = s.answers_in_order = 0;
    if (s.out.empty()) return;
    link_driver_write(s.out.data(), static_cast<int>(s.out.size()));
    s.out.clear();
}

void link_drop_out() {
    LinkState& s = link_state;
    if (!s.out.empty() && s.before_flush) s.before_flush();
    s.out.clear();
    s.answers_queued = s.answers_in_order = 0;
    s.unsent_out.clear();
}

void link_greet() {
    const std::string offer = link_state.checked_frames ? PROTO_SAFE_OFFER : "";
    link_send(PKT_ACK, reinterpret_cast<const uint8_t*>(offer.data()), static_cast<int>(offer.size()), false);
}

void link_finish(int timeout_ms) {
    LinkState& s = link_state;
    link_flush_out();
    const uint64_t end = link_real_now_ms() + static_cast<uint64_t>(timeout_ms > 0 ? timeout_ms : 0);
    for (int w; (w = writer_fd()) >= 0 && link_real_now_ms() < end;) {
        pollfd p{w, POLLOUT | POLLIN, 0};
        poll(&p, 1, static_cast<int>(end - link_real_now_ms()));
        link_pump_out();
    }
    const uint64_t now = link_real_now_ms();
    const int left = now < end ? static_cast<int>(end - now) : 0;
    if (s.writer) drv_sync(*s.writer, left);
    if (s.driver) drv_sync(*s.driver, left);
}

int link_driver_read(void* buf, int room) {
    Driver* d = link_state.driver;
    int line = current_line();
    if (!d || line < 0 || room <= 0) {
        last_read_failed = true;
        return -1;
    }
    int16_t err = 0;
    int n = drv_read(*d, line, buf, static_cast<size_t>(room), &err);
    last_read_failed = n == 0 || (n < 0 && err != DRV_NOTHING_YET);
    return n;
}

void link_set_deadline(int seconds) { link_state.deadline = seconds > 0 ? now_seconds() + static_cast<uint32_t>(seconds) : 0; }

int link_get_byte() {
    LinkState& s = link_state;
    if (s.rindex < s.rcount) return s.rbuf[s.rindex++];
    bool napped = false;
    for (;;) {
        // Looked at for every read, so a line that keeps talking without
        // ever sending a frame still ends in a time-out.
        if (deadline_passed() || break_count != 0) return -1;
        int n = link_driver_read(s.rbuf, LINK_READ_BYTES);
        if (n > 0) {
            s.rcount = n > LINK_READ_BYTES ? LINK_READ_BYTES : n;
            s.rindex = 1;
            return s.rbuf[0];
        }
        s.rcount = s.rindex = 0;
        // A few answers may wait for what is already on its way, for one
        // short nap (see answers_may_wait).
        if (!napped && s.answers_queued > 0 && s.answers_queued == s.answers_in_order &&
            s.answers_queued < s.answers_may_wait && !s.holding) {
            napped = true;
            nap_ms = LINK_ANSWER_NAP_MS;
            wait_for_line();
            nap_ms = 0;
            continue;
        }
        // Nothing more has come: the answers gathered so far go out before
        // the wait.
        link_flush_out();
        if (deadline_passed() || break_count != 0) return -1;
        wait_for_line();
    }
}

namespace {

Packet* retry_packet(bool timed_out = true) {
    link_state.timed_out = timed_out;
    link_state.damaged = !timed_out;
    link_state.deadline = 0;
    link_state.deadline_ms = 0;
    link_state.error_count++;
    link_state.in.type = PKT_RETRY;
    link_state.in.damaged = !timed_out;
    link_state.in.len = 0;
    return &link_state.in;
}

// A receive against the deadline already armed. A frame cut by the
// deadline goes on at the next receive.
Packet* receive_frame() {
    LinkState& s = link_state;
    s.timed_out = s.damaged = false;
    // The caller's deadline, put back when a suspicion of a shell ends.
    const uint32_t deadline = s.deadline;
    const uint64_t deadline_ms = s.deadline_ms;
    for (;;) {
        if (s.holding) {
            // Quiet since the last byte of the suspect text: a shell has
            // printed its prompt. The caller's own timer may end the
            // receive first; the hold then lasts into the next one.
            const uint64_t quiet = s.hold_last_ms + LINK_SHELL_QUIET_MS;
            s.deadline = 0;
            s.deadline_ms = deadline_ms != 0 && deadline_ms < quiet ? deadline_ms : quiet;
        }
        const int b = link_get_byte();
        if (b < 0) {
            if (s.holding && break_count == 0 && link_now_ms() >= s.hold_last_ms + LINK_SHELL_QUIET_MS) {
                link_drop_out();
                s.on_peer_gone();
            }
            if (break_count != 0) s.holding = false;
            return retry_packet();
        }
        if (s.holding) {
            s.hold_last_ms = link_now_ms();
            if (b == FRAME_START || b == FRAME_END) {
                // The rest of a frame the line damaged: the host is there.
                s.holding = false;
                s.deadline = deadline;
                s.deadline_ms = deadline_ms;
                link_flush_out();
            } else if (++s.hold_bytes > LINK_SHELL_TEXT_MAX) {
                link_drop_out();
                s.on_peer_gone();
            }
        }
        if (proto_safe_frames && proto_decoder_foreign(s.decoder, static_cast<uint8_t>(b))) {
            if (s.on_peer_gone) {
                if (!s.holding) {
                    s.holding = true;
                    s.hold_bytes = 0;
                }
                s.hold_last_ms = link_now_ms();
                continue;
            }
            link_drop_out();
            s.deadline = 0;
            s.deadline_ms = 0;
            s.in.type = PKT_FOREIGN;
            s.in.len = 0;
            return &s.in;
        }
        const int r = proto_decode(s.decoder, static_cast<uint8_t>(b));
        // The rest of a frame's data already read goes in bulk.
        if (r == DEC_MORE && !s.holding)
            s.rindex += static_cast<int>(proto_decode_run(s.decoder, s.rbuf + s.rindex, static_cast<size_t>(s.rcount - s.rindex)));
        if (r == DEC_DAMAGED) return retry_packet(false);
        if (r == DEC_PACKET) {
            s.deadline = 0;
            s.deadline_ms = 0;
            // The host answers in the shell-safe form once it has seen
            // our offer: from now on this end speaks it too.
            if (s.decoder.pkt.checked && s.decoder.safe) proto_safe_frames = true;
            return &s.decoder.pkt;
        }
    }
}

}  // namespace

void link_queue(std::vector<uint8_t>& frames) {
    LinkState& s = link_state;
    if (frames.empty()) return;
    s.out.insert(s.out.end(), frames.begin(), frames.end());
    frames.clear();
    ++s.answers_queued;
    if (!s.batching || s.out.size() >= DRV_MAX_WRITE) link_flush_out();
}

Packet* link_exchange(ProtoSender& sender) {
    for (;;) {
        link_queue(sender.out);
        if (proto_send_idle(sender)) return nullptr;
        link_flush_out();
        const uint64_t now = link_now_ms(), due = proto_send_due(sender);
        Packet* p = link_receive_ms(due > now ? static_cast<int>(due - now) : 1);
        if (break_count != 0) return p;
        const bool silence = p->type == PKT_RETRY && link_state.timed_out;
        const int r = silence ? proto_send_timeout(sender, link_now_ms()) : proto_send_answer(sender, *p, link_now_ms());
        if (r != PS_GOING) return p;
    }
}

Packet* link_receive(int seconds) {
    link_state.deadline_ms = 0;
    link_set_deadline(seconds);
    return receive_frame();
}

Packet* link_receive_ms(int ms) {
    link_state.deadline = 0;
    link_state.deadline_ms = link_now_ms() + static_cast<uint64_t>(ms > 0 ? ms : 1);
    return receive_frame();
}

bool link_input_waiting() {
    const LinkState& s = link_state;
    if (s.rindex < s.rcount) return true;
    const int line = current_line();
    return s.driver && line >= 0 && drv_ready(*s.driver, line) && !last_read_failed;
}

Packet* link_send(uint8_t type, const uint8_t* data, int count, bool wait) {
    LinkState& s = link_state;
    if (count < 0) count = 0;
    // One packet alone, resent on silence or a damaged answer: the engine's
    // sender with a window of one.
    ProtoSender one;
    one.checked = s.checked_frames;
    one.wait_ms = LINK_ACK_WAIT * 1000;
    one.packet_size = s.checked_frames ? PROTO_BIG_DATA : LINK_MAX_DATA;
    one.seq_counter = static_cast<uint8_t>(s.seq_counter);
    if (s.checked_frames) one.silent_resends = 1;
    proto_send_begin(one, link_now_ms());
    if (type == PKT_DATA) {
        // The data as given: a classic frame holds at most 250 escaped bytes.
        proto_send_data(one, data, static_cast<size_t>(count), link_now_ms());
        s.seq_counter = one.seq_counter;
    } else {
        proto_send_control(one, type, data, static_cast<size_t>(count), link_now_ms());
    }
    if (!wait) {
        link_queue(one.out);
        return nullptr;
    }
    if (s.batching) {
        link_queue(one.out);
        link_flush_out();
    }
    return link_exchange(one);
}

void link_drain(int quiet_seconds, int limit_seconds) {
    link_flush_out();
    // The request that led here has been served; only a new one cuts this short.
    break_count = 0;
    const uint64_t end = link_now_ms() + static_cast<uint64_t>(limit_seconds) * 1000;
    while (link_now_ms() < end) {
        const Packet* p = link_receive(quiet_seconds);
        if (break_count != 0 || (p->type == PKT_RETRY && link_state.timed_out)) break;
        if (p->type == PKT_END || p->type == PKT_ABORT) break;
    }
    link_state.rindex = link_state.rcount = 0;
}

void link_answer(uint8_t type, uint8_t seq) {
    std::vector<uint8_t> frame;
    proto_frame_append(frame, link_state.checked_frames, type, seq, nullptr, 0);
    link_queue(frame);
}

void link_reply(uint8_t type, uint8_t seq, const std::string& text) {
    std::vector<uint8_t> frame;
    const bool checked = link_state.checked_frames;
    proto_frame_append(frame, checked, type, checked ? seq : 0, reinterpret_cast<const uint8_t*>(text.data()),
                       text.size());
    link_queue(frame);
}

void link_reset_data() {
    link_state.acc_count = 0;
    link_state.acc_escaped = 0;
}

Packet* link_put_data_byte(uint8_t b, int* sent) {
    LinkState& s = link_state;
    if (sent) *sent = 0;
    const int cost = link_needs_escape(b) ? 2 : 1;
    if (s.acc_escaped + cost > s.packet_size || s.acc_escaped + cost > LINK_MAX_DATA) {
        if (sent) *sent = 1;
        if (Packet* p = link_send(PKT_DATA, s.acc, s.acc_count, true)) return p;
        link_reset_data();
    }
    s.acc[s.acc_count++] = b;
    s.acc_escaped += cost;
    return nullptr;
}

Packet* link_flush_data() { return link_send(PKT_DATA, link_state.acc, link_state.acc_count, true); }
