// Calls on the driver's socket: one request, one type-1 reply; type-2
// wake-ups met on the way are taken as they come.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "driver.h"
#include "drv_errors.h"

namespace {

// A call waits at most this long for its reply; a connect to a slow host
// is answered by the driver within its own, shorter time-out.
constexpr int REPLY_TIMEOUT_MS = 60000;

bool send_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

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

// The reply to a wake-up request sent without waiting. A refusal does not
// say which line it was for: every line is disarmed, so the next wait asks
// again and its read reports what is wrong.
void note_late_reply(Driver& d, const DrvMessage& m) {
    d.pending_replies--;
    if (m.ax != 0) d.wakeup_armed.assign(d.wakeup_armed.size(), false);
}

// The connection is broken: nothing more can be asked of this driver.
void drop_connection(Driver& d) {
    if (d.sock >= 0) close(d.sock);
    d.sock = -1;
    d.pending_replies = 0;
}

}  // namespace

DrvResult drv_call(Driver& d, uint16_t ax, uint16_t bx, uint16_t cx, const void* data, uint16_t len,
                   std::vector<uint8_t>* reply_data) {
    if (d.sock < 0) return {-1, DRV_ERR_NO_DRIVER};
    if (len > 0 && !data) return {-1, DRV_ERR_BAD_CALL};
    std::vector<uint8_t> req(sizeof(DrvRequest) + len);
    DrvRequest r{ax, bx, cx, len};
    std::memcpy(req.data(), &r, sizeof r);
    if (len) std::memcpy(req.data() + sizeof r, data, len);
    if (!send_all(d.sock, req.data(), req.size())) {
        drop_connection(d);
        return {-1, DRV_ERR_NO_DRIVER};
    }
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
        if (d.pending_replies > 0) {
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

DrvResult drv_disconnect(Driver& d, int line) {
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    return drv_call(d, DRV_DISCONNECT, static_cast<uint16_t>(line), 0);
}

int drv_write(Driver& d, int line, const void* data, size_t count) {
    if (line < 0 || line > 0xffff || count > DRV_MAX_WRITE) return -1;
    return drv_call(d, DRV_WRITE, static_cast<uint16_t>(line), static_cast<uint16_t>(count), data,
                    static_cast<uint16_t>(count))
        .ax;
}

DrvResult drv_command_mode(Driver& d, int line, int flag) {
    if (line < 0 || line > 0xffff) return {-1, DRV_ERR_BAD_LINE};
    return drv_call(d, DRV_COMMAND_MODE, static_cast<uint16_t>(line), flag ? 1 : 0);
}

bool drv_arm_wakeup(Driver& d, int line) {
    if (line < 0 || static_cast<size_t>(line) >= d.wakeup_armed.size()) return true;
    if (!d.wakeup_armed[line]) {
        if (d.sock < 0) return true;  // nothing to wait for: the caller's read reports it
        DrvRequest r{DRV_WAKEUP, static_cast<uint16_t>(line), 0, 0};
        uint8_t req[sizeof r];
        std::memcpy(req, &r, sizeof r);
        if (!send_all(d.sock, req, sizeof req)) {
            drop_connection(d);
            return true;
        }
        d.wakeup_armed[line] = true;
        d.pending_replies++;
    }
    // Looked at after the request went out: data that came before it is
    // seen here, data that comes after it brings the wake-up.
    return drv_ready(d, line);
}

int drv_wait_fd(const Driver& d) { return d.sock; }

void drv_take_wakeups(Driver& d) {
    std::vector<uint8_t> body;
    while (d.sock >= 0) {
        uint8_t probe;
        ssize_t n = recv(d.sock, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            // The driver has gone: every waiting line must look at its ring now.
            drop_connection(d);
            d.wakeup_armed.assign(d.wakeup_armed.size(), false);
            return;
        }
        // A message is under way; the rest follows at once.
        DrvMessage m{};
        if (!recv_message(d.sock, m, body, REPLY_TIMEOUT_MS)) {
            drop_connection(d);
            return;
        }
        if (m.type == DRV_MSG_WAKEUP) note_wakeup(d, m);
        else if (m.type == DRV_MSG_REPLY && d.pending_replies > 0) note_late_reply(d, m);
    }
}
