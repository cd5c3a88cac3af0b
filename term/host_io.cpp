// Host input and output on the shown line. Each line keeps its own input
// buffer, so bytes read ahead for one line are never shown on another.
#include "velterm.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <poll.h>
#include <utility>
#include <vector>

#include "../console/terminal.h"
#include "lines_internal.h"

namespace {

HostScript* script = nullptr;

// Large enough to take a full ring in one read: a line with a backlog
// (the driver refills the ring from its spool) is drained in few reads.
constexpr size_t HOST_BUFFER_BYTES = 65536;
// In a flood the shown line reads ahead of the emulation up to this much,
// so the ring is handed back to the driver as soon as it has bytes and a
// driver slow to refill it (a busy machine) does not leave the screen
// waiting: the ring alone covers a fraction of a millisecond. A backlog's
// catch-up leaves unfed the rows of a run that the history's worth of rows
// after them push out (catch_up.cpp): the further ahead the bytes are
// read, the more of them are never fed.
constexpr size_t READ_AHEAD_BYTES = size_t(4) << 20;

struct HostBuffer {
    // Not cleared: its pages are touched only as bytes come (a quiet line
    // costs no memory for it).
    std::unique_ptr<uint8_t[]> data = std::make_unique_for_overwrite<uint8_t[]>(HOST_BUFFER_BYTES);
    size_t size = HOST_BUFFER_BYTES;
    int32_t index = 0;
    int32_t count = 0;
    uint64_t taken = 0;   // bytes of the line taken from here since it was first read
    bool backlog = false; // the driver held more behind the ring at the last read
};

std::map<std::pair<const Driver*, int>, HostBuffer> buffers;

// A buffer of `size` bytes holding what was not yet taken, from its start.
void buffer_resize(HostBuffer& b, size_t size) {
    const size_t live = static_cast<size_t>(b.count - b.index);
    auto data = std::make_unique_for_overwrite<uint8_t[]>(size);
    std::memcpy(data.get(), b.data.get() + b.index, live);
    b.data = std::move(data);
    b.size = size;
    b.index = 0;
    b.count = static_cast<int32_t>(live);
}

// The driver keeps a backlog behind a full ring (its spool) and marks the
// ring stalled; a read hands it back, and the driver refills it at once.
bool ring_backlog(Driver& d, int line) {
    uint32_t size = 0;
    RingHeader* r = drv_ring(d, line, &size);
    return r && (__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & RING_STALLED);
}

// The buffer of the line read last: every host byte goes through here, so
// the map is searched only when the line changes. Map nodes stay put until
// they are erased.
struct {
    const Driver* d = nullptr;
    int line = -1;
    HostBuffer* buf = nullptr;
} last;

HostBuffer& buffer_of(const Driver* d, int line) {
    if (last.buf && last.d == d && last.line == line) return *last.buf;
    HostBuffer& b = buffers[{d, line}];
    last = {d, line, &b};
    return b;
}

// What velterm sends to a line (keys, pastes, replies, a command's reply
// frame) never waits: it is queued per line and goes to the driver as its
// socket takes it, on a connection of its own (the writer), so a host that
// does not read holds up only these writes, never the calls, wake-ups and
// reads of velterm's main connection. At most OUT_IN_FLIGHT requests of
// OUT_PIECE bytes are on their way at once (the driver answers a write
// once its bytes are on the line): a stuck host then costs a bounded
// amount in the driver, and the rest waits here, in order.
constexpr size_t OUT_PIECE = 4096;
constexpr size_t OUT_IN_FLIGHT = 16;
// Replies (DSR, DA) are dropped, and counted, while more than this waits:
// a host that asks and does not read gets no more than it can take.
constexpr size_t REPLY_BOUND = 4096;
// Keys and pastes kept for a line that takes nothing.
constexpr size_t OUT_LIMIT = size_t(64) << 20;

struct OutQueue {
    std::string bytes;
    size_t at = 0;   // bytes before it have gone to the driver
    size_t waiting() const { return bytes.size() - at; }
};

struct Writer {
    int vector = -1;
    std::unique_ptr<Driver> conn;   // null: not opened, or failed (the main connection serves)
    bool tried = false;
    std::map<int, OutQueue> lines;
};

std::map<const Driver*, Writer> writers;
uint64_t replies_dropped = 0;
std::map<std::pair<const Driver*, int>, uint64_t> replies_dropped_of;  // per line

Writer& writer_of(Driver& d) {
    Writer& w = writers[&d];
    if (w.vector != d.vector) w = Writer{}, w.vector = d.vector;
    if (!w.tried) {
        w.tried = true;
        w.conn = drv_open(d.vector);
    }
    return w;
}

// Sends what the writer's socket takes now; false when the connection broke
// (the queues are then given to the main connection on the next pass).
void pump(Driver& d, Writer& w) {
    Driver& c = w.conn ? *w.conn : d;
    if (c.sock < 0) {
        w.conn.reset();
        if (d.sock < 0) w.lines.clear();
        return;
    }
    for (auto it = w.lines.begin(); it != w.lines.end();) {
        OutQueue& q = it->second;
        if (c.pending.size() >= OUT_IN_FLIGHT) drv_take_replies(c);
        const size_t free = c.pending.size() < OUT_IN_FLIGHT ? OUT_IN_FLIGHT - c.pending.size() : 0;
        if (q.waiting() > 0 && free > 0) {
            const int n = drv_write_try(c, it->first, q.bytes.data() + q.at, std::min(q.waiting(), free * OUT_PIECE),
                                        OUT_PIECE);
            if (n < 0) {
                // A failed line (its bytes are lost as the driver says) or a
                // broken connection: this queue goes.
                q = OutQueue{};
                if (c.sock < 0 && w.conn) w.conn.reset();
            } else {
                q.at += static_cast<size_t>(n);
            }
        }
        if (q.at > 0 && (q.at == q.bytes.size() || q.at >= (size_t(1) << 20))) {
            q.bytes.erase(0, q.at);
            q.at = 0;
        }
        it = q.bytes.empty() ? w.lines.erase(it) : std::next(it);
    }
}

// The shown line's terminal, lent by the driver for pty lines: what velterm
// sends goes straight to it (no hop through the driver) whenever nothing
// is queued before it, here or in the driver (drv_write_lent).
struct Lent {
    const Driver* d = nullptr;
    int line = -1;
    DrvLend lend;
    std::chrono::steady_clock::time_point refused{};  // asked in vain: not again for a second
    bool was_refused = false;
    std::chrono::steady_clock::time_point read_refused{};  // reading refused (a backlog): not again for a while
    bool read_was_refused = false;
};
Lent lent;
bool lent_loop_waiting = false;  // the line loop polls the lent terminal itself
constexpr auto READ_RETRY = std::chrono::milliseconds(250);

bool pty_line(Driver& d, int line) {
    const uint8_t* p = drv_params(d, line);
    if (!p) return false;
    LineParamsHead head;
    std::memcpy(&head, p, sizeof head);
    const LineEntry* e = drv_line(d, line);
    return head.kind == KIND_PTY && e && __atomic_load_n(&e->state, __ATOMIC_ACQUIRE) != LINE_FREE;
}

void lent_forget() {
    // The driver reads the terminal again, after what we put into the ring.
    if (lent.lend.read && lent.d) drv_lend_read_end(*const_cast<Driver*>(lent.d), lent.lend);
    drv_lend_release(lent.lend);
    lent.d = nullptr;
    lent.line = -1;
    lent.was_refused = false;
    lent.read_was_refused = false;
}

// The shown line's terminal lent to the writer connection (asked for when
// not yet held); false when it is not.
bool lend_acquire(Driver& d, Writer& w, int line) {
    if (!w.conn || w.conn->sock < 0 || line != current_of(&d)) return false;
    Driver& c = *w.conn;
    if (lent.d != &d || lent.line != line) {
        lent_forget();
        lent.d = &d;
        lent.line = line;
    }
    if (lent.lend.fd < 0) {
        const auto now = std::chrono::steady_clock::now();
        if (lent.was_refused && now - lent.refused < std::chrono::seconds(1)) return false;
        if (!pty_line(d, line)) return false;
        if (!c.pending.empty()) drv_take_replies(c);
        if (!c.pending.empty() || !c.unsent.empty()) return false;
        int16_t err = 0;
        if (!drv_lend(c, line, &lent.lend, &err)) {
            lent.was_refused = true;
            lent.refused = now;
            return false;
        }
    }
    return true;
}

// Bytes written straight to the shown line (0: none, they take the queue).
size_t lent_write(Driver& d, Writer& w, int line, const void* bytes, size_t count) {
    if (!lend_acquire(d, w, line)) return 0;
    return drv_write_lent(*w.conn, lent.lend, bytes, count);
}

int queue_write(Driver* d, int line, const void* bytes, size_t count, bool reply) {
    if (!d || line < 0) return -1;
    if (count == 0) return 1;
    Writer& w = writer_of(*d);
    if (auto it = w.lines.find(line); it == w.lines.end() || it->second.waiting() == 0) {
        const size_t n = lent_write(*d, w, line, bytes, count);
        if (n == count) return 1;
        bytes = static_cast<const char*>(bytes) + n;
        count -= n;
    }
    OutQueue& q = w.lines[line];
    if (reply ? q.waiting() > REPLY_BOUND : q.waiting() + count > OUT_LIMIT) {
        if (reply) {
            ++replies_dropped;
            ++replies_dropped_of[{d, line}];
        }
        return reply ? 1 : -1;
    }
    q.bytes.append(static_cast<const char*>(bytes), count);
    pump(*d, w);
    return 1;
}

}  // namespace

void host_out_pump() {
    for (auto& [d, w] : writers)
        if (!w.lines.empty()) pump(*const_cast<Driver*>(d), w);
}

int host_out_fd(const Driver* d) {
    auto it = writers.find(d);
    if (it == writers.end() || it->second.lines.empty() || !it->second.conn) return -1;
    return it->second.conn->sock;
}

uint64_t host_replies_dropped() { return replies_dropped; }

uint64_t host_replies_dropped(const Driver* d, int line) {
    const auto it = replies_dropped_of.find({d, line});
    return it == replies_dropped_of.end() ? 0 : it->second;
}

size_t host_out_flush(int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        host_out_pump();
        // Each connection with bytes still to hand over: woken by room on
        // its socket or by the replies that let more requests go.
        std::vector<pollfd> fds;
        for (auto& [d, w] : writers) {
            Driver& c = w.conn ? *w.conn : *const_cast<Driver*>(d);
            if ((w.lines.empty() && c.unsent.empty()) || c.sock < 0) continue;
            fds.push_back({c.sock, static_cast<short>(POLLIN | (c.unsent.empty() ? 0 : POLLOUT)), 0});
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (fds.empty() || left <= 0) break;
        if (poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (auto& [d, w] : writers)
            if (w.conn && !w.conn->pending.empty()) drv_take_replies(*w.conn);
    }
    size_t dropped = 0;
    for (auto& [d, w] : writers) {
        for (auto& [line, q] : w.lines) dropped += q.waiting();
        if (w.conn && !w.conn->unsent.empty()) dropped += w.conn->unsent.size();
    }
    return dropped;
}

void host_lent_read_take(Driver& d, int line) {
    if (lent.d == &d && lent.line == line && lent.lend.read) return;
    if (lent.d == &d && lent.line == line && lent.read_was_refused &&
        std::chrono::steady_clock::now() - lent.read_refused < READ_RETRY)
        return;
    if (!lend_acquire(d, writer_of(d), line)) return;
    int16_t err = 0;
    if (!drv_lend_read(d, lent.lend, &err)) {
        lent.read_was_refused = true;
        lent.read_refused = std::chrono::steady_clock::now();
    }
}

void host_lent_read_end() {
    if (lent.lend.read && lent.d) drv_lend_read_end(*const_cast<Driver*>(lent.d), lent.lend);
}

void host_lent_read_flood() {
    host_lent_read_end();
    // The flood's pauses are no typist's: the driver keeps reading it for a while.
    lent.read_was_refused = true;
    lent.read_refused = std::chrono::steady_clock::now();
}

int host_lent_read_fd(bool idle) {
    if (!lent.lend.read || !lent.d || (idle && lent_loop_waiting)) return -1;
    const int fd = drv_lend_read_fd(*const_cast<Driver*>(lent.d), lent.lend);
    // No room in the ring (a box waits, or the driver is behind with the
    // log), or taken back: the driver reads on, spooling what the ring
    // cannot take.
    if (fd < 0) host_lent_read_end();
    return fd;
}

int host_lent_read_fill(bool idle) {
    if (!lent.lend.read || !lent.d || (idle && lent_loop_waiting)) return -1;
    return drv_lend_read_fill(*const_cast<Driver*>(lent.d), lent.lend);
}

void host_lent_read_loop_wait(bool on) { lent_loop_waiting = on; }

void host_lent_read_sync() {
    if (lent.lend.read && lent.d) drv_lend_read_sync(*const_cast<Driver*>(lent.d), lent.lend);
}

void host_lent_read_tell() {
    if (lent.lend.read && lent.d) drv_lend_read_tell(*const_cast<Driver*>(lent.d), lent.lend);
}

void host_lend_check() {
    if (lent.lend.fd < 0) return;
    auto it = writers.find(lent.d);
    // A line that ended or was connected anew: its terminal is let go at
    // once, so a lent descriptor never keeps an ended pty alive.
    if (it == writers.end() || !it->second.conn || !drv_lend_holds(*it->second.conn, lent.lend) ||
        current_of(const_cast<Driver*>(lent.d)) != lent.line)
        lent_forget();
}

size_t host_out_waiting(const Driver* d, int line) {
    auto w = writers.find(d);
    if (w == writers.end()) return 0;
    auto q = w->second.lines.find(line);
    return q == w->second.lines.end() ? 0 : q->second.waiting();
}

void host_io_use_script(HostScript* s) { script = s; }

uint32_t host_commands_option() {
    if (script) return script->commands;
    if (!vt.cur_driver) return COMMANDS_NONE;
    const int line = current_of(vt.cur_driver);
    if (line < 0) return COMMANDS_NONE;
    return drv_options(*vt.cur_driver, line).commands;
}

std::string host_enter_bytes() {
    uint32_t newline = NEWLINE_CR;
    if (script) newline = script->newline;
    else if (vt.cur_driver && current_of(vt.cur_driver) >= 0)
        newline = drv_options(*vt.cur_driver, current_of(vt.cur_driver)).newline;
    switch (newline) {
    case NEWLINE_CRLF: return "\r\n";
    case NEWLINE_LF: return "\n";
    default: return "\r";
    }
}

void host_buffer_drop(Driver* d, int line) {
    if (lent.d == d && lent.line == line) lent_forget();
    view_forget(d, line);
    if (auto w = writers.find(d); w != writers.end()) w->second.lines.erase(line);
    if (last.d == d && last.line == line) last = {};
    buffers.erase({d, line});
    term_emu_drop(d, line);
    lines_drop(d, line);
}

bool host_buffer_pending(Driver* d, int line) {
    auto it = buffers.find({d, line});
    return it != buffers.end() && it->second.index < it->second.count;
}

int host_buffered(const uint8_t** bytes) {
    if (script) {
        if (script->pos >= script->input.size()) return 0;
        *bytes = reinterpret_cast<const uint8_t*>(script->input.data()) + script->pos;
        return static_cast<int>(script->input.size() - script->pos);
    }
    if ( !last.buf || last.d != vt.cur_driver || last.buf->index >= last.buf->count ||
        last.line != current_of(vt.cur_driver))
        return 0;
    *bytes = last.buf->data.get() + last.buf->index;
    return last.buf->count - last.buf->index;
}

void host_take(int n) {
    if (script) {
        script->pos += static_cast<size_t>(n);
        return;
    }
    last.buf->index = last.buf->index + n;
    last.buf->taken += static_cast<uint64_t>(n);
}

uint64_t host_position() {
    if (script) return script->pos;
    return last.buf ? last.buf->taken : 0;
}

int host_fill() {
    if (script) return script->pos < script->input.size() ? 1 : 0;
    // A flood never lets the loop sleep: writes waiting go on from here.
    if (!writers.empty()) host_out_pump();
    Driver* d = vt.cur_driver;
    if (!d) return -1;
    const int line = current_of(d);
    if (line < 0) return -1;
    HostBuffer& b = buffer_of(d, line);
    if (b.index < b.count) return 1;
    int16_t err = 0;
    b.backlog = ring_backlog(*d, line);
    const int n = drv_read(*d, line, b.data.get(), b.size, &err);
    if (n > 0) {
        b.index = 0;
        b.count = n;
        // The host's output after a local command: it is back, and the
        // keys typed meanwhile go to it now.
        held_keys_release();
        return 1;
    }
    b.index = b.count = 0;
    if (n == 0 || err != DRV_NOTHING_YET) return -1;
    return 0;
}

void host_read_ahead() {
    if (script) return;
    Driver* d = vt.cur_driver;
    const int line = d ? current_of(d) : -1;
    if (line < 0) return;
    HostBuffer& b = buffer_of(d, line);
    const size_t ahead = static_cast<size_t>(b.count - b.index);
    if (ahead >= READ_AHEAD_BYTES || b.index >= b.count || !drv_ready(*d, line)) return;
    // Room at the end: what is not yet taken moves to the front once it is
    // the smaller part, else the buffer grows; at its largest it is read
    // again once that much is taken (never a copy of it per read).
    if (b.size - static_cast<size_t>(b.count) < HOST_BUFFER_BYTES) {
        if (static_cast<size_t>(b.index) >= ahead) {
            std::memmove(b.data.get(), b.data.get() + b.index, ahead);
            b.index = 0;
            b.count = static_cast<int32_t>(ahead);
        } else if (b.size >= READ_AHEAD_BYTES + HOST_BUFFER_BYTES) {
            return;
        } else {
            buffer_resize(b, std::min(b.size * 2, READ_AHEAD_BYTES + HOST_BUFFER_BYTES));
        }
    }
    int16_t err = 0;
    b.backlog = ring_backlog(*d, line);
    const int n = drv_read(*d, line, b.data.get() + b.count, b.size - static_cast<size_t>(b.count), &err);
    // A failed line is found by the next fill, once the bytes before are taken.
    if (n > 0) b.count += n;
}

bool host_wait_ahead(int timeout_ms) {
    if (script) return false;
    Driver* d = vt.cur_driver;
    const int line = d ? current_of(d) : -1;
    if (line < 0) return false;
    HostBuffer& b = buffer_of(d, line);
    if (!b.backlog || b.index >= b.count) return false;
    const int32_t before = b.count;
    if (!drv_ready(*d, line) && !drv_arm_wakeup(*d, line)) {
        pollfd p{drv_wait_fd(*d), POLLIN, 0};
        if (p.fd < 0 || poll(&p, 1, timeout_ms) <= 0) return false;
        drv_take_wakeups(*d);
    }
    host_read_ahead();
    return buffer_of(d, line).count > before;
}

void host_trim() {
    for (auto& [key, b] : buffers) {
        if (b.size <= HOST_BUFFER_BYTES || b.count - b.index > static_cast<int32_t>(HOST_BUFFER_BYTES)) continue;
        buffer_resize(b, HOST_BUFFER_BYTES);
    }
}

int host_read_line(Driver* d, int line, const uint8_t** bytes) {
    HostBuffer& b = buffer_of(d, line);
    if (b.index >= b.count) {
        int16_t err = 0;
        const int n = drv_read(*d, line, b.data.get(), b.size, &err);
        b.index = 0;
        b.count = n > 0 ? n : 0;
        if (n == 0 || (n < 0 && err != DRV_NOTHING_YET)) return -1;
        if (n < 0) return 0;
    }
    *bytes = b.data.get() + b.index;
    return b.count - b.index;
}

void host_take_line(Driver* d, int line, int n) {
    HostBuffer& b = buffer_of(d, line);
    b.index += n;
    b.taken += static_cast<uint64_t>(n);
}

int host_write_line(Driver* d, int line, const void* bytes, size_t count) {
    return queue_write(d, line, bytes, count, false);
}

int host_reply_line(Driver* d, int line, const void* bytes, size_t count) {
    return queue_write(d, line, bytes, count, true);
}

int host_write(const void* bytes, size_t count) {
    if (script) {
        script->writes++;
        script->output.append(static_cast<const char*>(bytes), count);
        return 1;
    }
    const int r = queue_write(vt.cur_driver, vt.cur_driver ? current_of(vt.cur_driver) : -1, bytes, count, false);
    if (r == 1) view_echo(bytes, count);
    return r;
}

int host_reply(const void* bytes, size_t count) {
    if (script) return host_write(bytes, count);
    return queue_write(vt.cur_driver, vt.cur_driver ? current_of(vt.cur_driver) : -1, bytes, count, true);
}
