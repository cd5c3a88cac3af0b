// Calls on the driver's socket: one request, one type-1 reply; type-2
// wake-ups met on the way are taken as they come.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "driver.h"
#include "drv_errors.h"

namespace {

// A call waits at most this long for its reply; a connect to a slow host
// is answered by the driver within its own, shorter time-out.
constexpr int REPLY_TIMEOUT_MS = 60000;

// Reads exactly n bytes, waiting at most timeout_ms for each piece.
bool recv_all(int fd, uint8_t* p, size_t n, int timeout_ms) {
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        int r = poll(&pfd, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t got = recv(fd, p, n, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// One whole message; its data (if any) into `data`.
bool recv_message(int fd, DrvMessage& m, std::vector<uint8_t>& data, int timeout_ms) {
    uint8_t head[sizeof(DrvMessage)];
    if (!recv_all(fd, head, sizeof head, timeout_ms)) return false;
    std::memcpy(&m, head, sizeof m);
    data.resize(m.len);
    return m.len == 0 || recv_all(fd, data.data(), m.len, timeout_ms);
}

void note_wakeup(Driver& d, const DrvMessage& m) {
    if (m.ax >= 0 && static_cast<size_t>(m.ax) < d.wakeup_armed.size()) d.wakeup_armed[m.ax] = false;
}

// The reply to a call sent without waiting. A refused wake-up does not say
// which line it was for: every line is disarmed, so the next wait asks
// again and its read reports what is wrong. A failed write is kept for the
// next write to report.
void note_late_reply(Driver& d, const DrvMessage& m) {
    const uint16_t ax = d.pending.front();
    d.pending.pop_front();
    if (ax == DRV_WAKEUP && m.ax != 0) d.wakeup_armed.assign(d.wakeup_armed.size(), false);
    if (ax == DRV_WRITE && m.ax < 0 && d.write_error == 0) d.write_error = m.bx ? m.bx : static_cast<int16_t>(DRV_ERR_LOST);
}

// The connection is broken: nothing more can be asked of this driver.
void drop_connection(Driver& d) {
    if (d.sock >= 0) close(d.sock);
    d.sock = -1;
    d.pending.clear();
    d.unsent.clear();
}

// One message met while no reply of our own is due: a wake-up, or the
// reply of a call sent without waiting.
void take_message(Driver& d, const DrvMessage& m) {
    if (m.type == DRV_MSG_WAKEUP) note_wakeup(d, m);
    else if (m.type == DRV_MSG_REPLY && !d.pending.empty()) note_late_reply(d, m);
}

// Takes the messages already on the socket without blocking; false when
// the connection is broken (then dropped). A read that does not fill the
// buffer took all there was: no second read to hear "nothing more".
bool take_waiting(Driver& d) {
    std::vector<uint8_t> body;
    while (d.sock >= 0) {
        uint8_t buf[512];
        ssize_t n = recv(d.sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) {
            // The driver has gone: every waiting line must look at its ring now.
            drop_connection(d);
            d.wakeup_armed.assign(d.wakeup_armed.size(), false);
            return false;
        }
        const size_t got = static_cast<size_t>(n);
        for (size_t at = 0; at < got;) {
            // A message cut by the buffer's end: its rest follows at once.
            uint8_t head[sizeof(DrvMessage)];
            const size_t have = std::min(got - at, sizeof head);
            std::memcpy(head, buf + at, have);
            if (have < sizeof head && !recv_all(d.sock, head + have, sizeof head - have, REPLY_TIMEOUT_MS)) {
                drop_connection(d);
                return false;
            }
            at += have;
            DrvMessage m{};
            std::memcpy(&m, head, sizeof m);
            const size_t in_buf = std::min<size_t>(got - at, m.len);
            body.assign(buf + at, buf + at + in_buf);
            at += in_buf;
            if (in_buf < m.len) {
                body.resize(m.len);
                if (!recv_all(d.sock, body.data() + in_buf, m.len - in_buf, REPLY_TIMEOUT_MS)) {
                    drop_connection(d);
                    return false;
                }
            }
            take_message(d, m);
        }
        if (got < sizeof buf) return true;
    }
    return false;
}

// Sends one request whole. While the driver does not take it (it stops
// reading a client that sends faster than a line writes), the replies it
// sends meanwhile are taken, so neither side can wait for the other for
// ever. False (connection dropped) when the driver is gone or takes nothing
// for REPLY_TIMEOUT_MS.
bool send_request(Driver& d, const uint8_t* p, size_t n) {
    if (!d.unsent.empty()) {
        // The rest of a request drv_write_try began goes first.
        std::vector<uint8_t> rest = std::move(d.unsent);
        d.unsent.clear();
        if (!send_request(d, rest.data(), rest.size())) return false;
    }
    while (n > 0) {
        if (d.sock < 0) return false;
        ssize_t w = send(d.sock, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            drop_connection(d);
            return false;
        }
        pollfd pfd{d.sock, POLLIN | POLLOUT, 0};
        int r = poll(&pfd, 1, REPLY_TIMEOUT_MS);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (pfd.revents & (POLLERR | POLLNVAL))) {
            drop_connection(d);
            return false;
        }
        if ((pfd.revents & (POLLIN | POLLHUP)) && !take_waiting(d)) return false;
    }
    return true;
}

// The request bytes of one call.
std::vector<uint8_t> request_bytes(uint16_t ax, uint16_t bx, uint16_t cx, const void* data, uint16_t len) {
    std::vector<uint8_t> req(sizeof(DrvRequest) + len);
    DrvRequest r{ax, bx, cx, len};
    std::memcpy(req.data(), &r, sizeof r);
    if (len) std::memcpy(req.data() + sizeof r, data, len);
    return req;
}

// A failed write sent without waiting, reported once.
bool take_write_error(Driver& d) {
    if (d.write_error == 0) return false;
    d.write_error = 0;
    return true;
}

}  // namespace

DrvResult drv_call(Driver& d, uint16_t ax, uint16_t bx, uint16_t cx, const void* data, uint16_t len,
                   std::vector<uint8_t>* reply_data) {
    if (d.sock < 0) return {-1, DRV_ERR_NO_DRIVER};
    if (len > 0 && !data) return {-1, DRV_ERR_BAD_CALL};
    const std::vector<uint8_t> req = request_bytes(ax, bx, cx, data, len);
    if (!send_request(d, req.data(), req.size())) return {-1, DRV_ERR_NO_DRIVER};
    std::vector<uint8_t> body;
    for (;;) {
        DrvMessage m{};
        if (!recv_message(d.sock, m, body, REPLY_TIMEOUT_MS)) {
            drop_connection(d);
            return {-1, DRV_ERR_NO_DRIVER};
        }
        if (m.type == DRV_MSG_WAKEUP) {
            note_wakeup(d, m);
            continue;
        }
        if (m.type != DRV_MSG_REPLY) continue;
        if (!d.pending.empty()) {
            note_late_reply(d, m);
            continue;
        }
        if (reply_data) *reply_data = std::move(body);
        return {m.ax, m.bx};
    }
}

DrvResult drv_connect(Driver& d, int line) {
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    return drv_call(d, DRV_CONNECT, static_cast<uint16_t>(line), 0);
}

DrvResult drv_connect(Driver& d, int line, std::string* why) {
    if (why) why->clear();
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    std::vector<uint8_t> text;
    DrvResult r = drv_call(d, DRV_CONNECT, static_cast<uint16_t>(line), 0, nullptr, 0, &text);
    if (why && r.ax != 0) why->assign(text.begin(), text.end());
    return r;
}

DrvResult drv_break(Driver& d, int line) {
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    return drv_call(d, DRV_BREAK, static_cast<uint16_t>(line), 0);
}

DrvResult drv_busy(Driver& d, int line, std::string* job) {
    if (job) job->clear();
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    std::vector<uint8_t> text;
    DrvResult r = drv_call(d, DRV_BUSY, static_cast<uint16_t>(line), 0, nullptr, 0, &text);
    if (job && r.ax == 1) job->assign(text.begin(), text.end());
    return r;
}

DrvResult drv_disconnect(Driver& d, int line) {
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    return drv_call(d, DRV_DISCONNECT, static_cast<uint16_t>(line), 0);
}

int drv_write(Driver& d, int line, const void* data, size_t count) {
    if (line < 0 || line > 0xffff || count > DRV_MAX_WRITE) return -1;
    if (take_write_error(d)) return -1;
    return drv_call(d, DRV_WRITE, static_cast<uint16_t>(line), static_cast<uint16_t>(count), data,
                    static_cast<uint16_t>(count))
        .ax;
}

int drv_write_nowait(Driver& d, int line, const void* data, size_t count) {
    if (line < 0 || line > 0xffff || d.sock < 0) return -1;
    if (take_write_error(d)) return -1;
    if (count == 0) return 0;
    // Replies already here are taken first, so they never pile up behind a
    // client that only writes.
    if (!take_waiting(d) || take_write_error(d)) return -1;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < count;) {
        const uint16_t piece = static_cast<uint16_t>(count - done < DRV_MAX_WRITE ? count - done : DRV_MAX_WRITE);
        const std::vector<uint8_t> req = request_bytes(DRV_WRITE, static_cast<uint16_t>(line), piece, p + done, piece);
        // Counted before it goes: a reply can only follow the request.
        d.pending.push_back(DRV_WRITE);
        if (!send_request(d, req.data(), req.size())) return -1;
        done += piece;
    }
    return static_cast<int>(count);
}

namespace {

// Sends what is left of a request taken in part; true when nothing is left.
bool send_unsent(Driver& d, bool* broken) {
    while (!d.unsent.empty()) {
        ssize_t w = send(d.sock, d.unsent.data(), d.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            d.unsent.erase(d.unsent.begin(), d.unsent.begin() + w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        drop_connection(d);
        *broken = true;
        return false;
    }
    return true;
}

}  // namespace

bool drv_take_replies(Driver& d) { return d.sock >= 0 && take_waiting(d); }

int drv_write_try(Driver& d, int line, const void* data, size_t count, size_t piece) {
    if (line < 0 || line > 0xffff || d.sock < 0) return -1;
    if (!take_waiting(d) || take_write_error(d)) return -1;
    if (piece == 0 || piece > DRV_MAX_WRITE) piece = DRV_MAX_WRITE;
    bool broken = false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        if (!send_unsent(d, &broken)) break;
        const uint16_t n = static_cast<uint16_t>(count - done < piece ? count - done : piece);
        std::vector<uint8_t> req = request_bytes(DRV_WRITE, static_cast<uint16_t>(line), n, p + done, n);
        d.pending.push_back(DRV_WRITE);
        done += n;
        d.unsent = std::move(req);
    }
    if (!broken) send_unsent(d, &broken);
    return broken ? -1 : static_cast<int>(done);
}

bool drv_sync(Driver& d, int timeout_ms) {
    const auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    const int64_t until = now() + timeout_ms;
    while (!d.pending.empty() && d.sock >= 0) {
        const int64_t left = until - now();
        if (left <= 0) return false;  // a slow line, not a broken connection: the replies come later
        pollfd pfd{d.sock, POLLIN, 0};
        int r = poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r > 0) take_waiting(d);
    }
    return d.sock >= 0 && !take_write_error(d);
}

DrvResult drv_command_mode(Driver& d, int line, int flag) {
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    return drv_call(d, DRV_COMMAND_MODE, static_cast<uint16_t>(line), flag ? 1 : 0);
}

DrvResult drv_keep(Driver& d, int line, const std::string& target, std::string* said) {
    if (said) said->clear();
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    if (target.size() > DRV_MAX_WRITE) return {-1, DRV_ERR_BAD_CALL};
    std::vector<uint8_t> reply;
    DrvResult r = drv_call(d, DRV_KEEP, static_cast<uint16_t>(line), 0, target.data(),
                           static_cast<uint16_t>(target.size()), &reply);
    if (said) said->assign(reply.begin(), reply.end());
    return r;
}

namespace {

bool size_request(int line, int rows, int cols, uint8_t (&data)[4]) {
    if (line < 0 || line > 0xffff || rows < 1 || cols < 1 || rows > LINE_MAX_SIZE || cols > LINE_MAX_SIZE)
        return false;
    const uint16_t r = static_cast<uint16_t>(rows), c = static_cast<uint16_t>(cols);
    std::memcpy(data, &r, 2);
    std::memcpy(data + 2, &c, 2);
    return true;
}

}  // namespace

DrvResult drv_size(Driver& d, int line, int rows, int cols) {
    uint8_t data[4];
    if (!size_request(line, rows, cols, data)) return {-1, DRV_ERR_BAD_CALL};
    return drv_call(d, DRV_SIZE, static_cast<uint16_t>(line), 0, data, sizeof data);
}

bool drv_size_nowait(Driver& d, int line, int rows, int cols) {
    uint8_t data[4];
    if (d.sock < 0 || !size_request(line, rows, cols, data)) return false;
    const std::vector<uint8_t> req = request_bytes(DRV_SIZE, static_cast<uint16_t>(line), 0, data, sizeof data);
    d.pending.push_back(DRV_SIZE);
    return send_request(d, req.data(), req.size());
}

DrvResult drv_log(Driver& d, int line, int how, const std::string& file, std::string* said) {
    if (said) said->clear();
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    if (file.size() > DRV_MAX_WRITE) return {-1, DRV_ERR_BAD_CALL};
    std::vector<uint8_t> reply;
    DrvResult r = drv_call(d, DRV_LOG, static_cast<uint16_t>(line), how ? 1 : 0, file.data(),
                           static_cast<uint16_t>(file.size()), &reply);
    if (said) said->assign(reply.begin(), reply.end());
    return r;
}

DrvResult drv_serial(Driver& d, int line, const std::string& target, std::string* said) {
    if (said) said->clear();
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    if (target.size() > DRV_MAX_WRITE) return {-1, DRV_ERR_BAD_CALL};
    std::vector<uint8_t> reply;
    DrvResult r = drv_call(d, DRV_SERIAL, static_cast<uint16_t>(line), 0, target.data(),
                           static_cast<uint16_t>(target.size()), &reply);
    if (said) said->assign(reply.begin(), reply.end());
    return r;
}

DrvResult drv_reload(Driver& d, std::string* said) {
    if (said) said->clear();
    std::vector<uint8_t> reply;
    DrvResult r = drv_call(d, DRV_RELOAD, 0, 0, nullptr, 0, &reply);
    if (said) said->assign(reply.begin(), reply.end());
    return r;
}

bool drv_arm_wakeup(Driver& d, int line) {
    if (line < 0 || line > 0xffff) return true;
    // The driver may have grown its table (a re-read line table) since
    // this binding was made.
    if (static_cast<size_t>(line) >= d.wakeup_armed.size()) {
        const DriverInfo* info = drv_info(d);
        if (!info || line >= info->line_count) return true;
        d.wakeup_armed.resize(info->line_count, false);
    }
    if (!d.wakeup_armed[line]) {
        if (d.sock < 0) return true;  // nothing to wait for: the caller's read reports it
        uint32_t size = 0;
        RingHeader* r = d.token ? drv_ring(d, line, &size) : nullptr;
        // Standing waiter: the bit is the whole arm. The second look at the
        // token closes the race with a client that takes the ring over
        // meanwhile (the driver turns a bit it finds at the hand-over into
        // a wake-up armed for us; otherwise we ask by a call below).
        bool standing = r && __atomic_load_n(&r->waiter, __ATOMIC_ACQUIRE) == d.token;
        if (standing) {
            __atomic_fetch_or(&r->flags, RING_WAITING, __ATOMIC_SEQ_CST);
            standing = __atomic_load_n(&r->waiter, __ATOMIC_SEQ_CST) == d.token;
            if (standing && drv_ready(d, line)) {
                // Data came first: the caller reads instead of sleeping, and
                // arms again before it does (a wake-up already under way is
                // only a spare one).
                __atomic_fetch_and(&r->flags, ~RING_WAITING, __ATOMIC_SEQ_CST);
                return true;
            }
        }
        if (!standing) {
            const uint32_t token = d.token;
            const std::vector<uint8_t> req =
                request_bytes(DRV_WAKEUP, static_cast<uint16_t>(line), token ? 1 : 0, &token, token ? sizeof token : 0);
            d.pending.push_back(DRV_WAKEUP);
            if (!send_request(d, req.data(), req.size())) return true;
        }
        d.wakeup_armed[line] = true;
    }
    // Looked at after the request went out (or the bit was set): data that
    // came before it is seen here, data that comes after it brings the
    // wake-up.
    return drv_ready(d, line);
}

int drv_wait_fd(const Driver& d) { return d.sock; }

bool drv_room_nowait(Driver& d, int line) {
    if (line < 0 || line > 0xffff || d.sock < 0) return false;
    const std::vector<uint8_t> req = request_bytes(DRV_ROOM, static_cast<uint16_t>(line), 0, nullptr, 0);
    d.pending.push_back(DRV_ROOM);
    return send_request(d, req.data(), req.size());
}

void drv_take_wakeups(Driver& d) { take_waiting(d); }
