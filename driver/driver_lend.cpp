// A pty line's terminal lent to this client (DRV_LEND): keys go straight
// to the line instead of through the driver, one process hop fewer, while
// the driver's own queue for the line keeps its turn.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "driver.h"
#include "drv_errors.h"

namespace {

constexpr int LEND_TIMEOUT_MS = 60000;

bool wait_readable(int fd) {
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, LEND_TIMEOUT_MS);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// Reads exactly n bytes; a descriptor that comes with them is kept in *fd
// (one at most: another is closed).
bool recv_with_fd(int sock, uint8_t* p, size_t n, int* fd) {
    while (n > 0) {
        if (!wait_readable(sock)) return false;
        iovec io{p, n};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr m{};
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(sock, &m, MSG_CMSG_CLOEXEC);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int got_fd;
                std::memcpy(&got_fd, CMSG_DATA(c) + i * sizeof(int), sizeof got_fd);
                if (*fd < 0) *fd = got_fd;
                else close(got_fd);
            }
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Tells the driver that bytes it held back for our write may go now: a
// write of nothing, whose reply is taken later like any other.
void poke(Driver& d, int line) {
    const DrvRequest rq{DRV_WRITE, static_cast<uint16_t>(line), 0, 0};
    const auto* p = reinterpret_cast<const uint8_t*>(&rq);
    d.pending.push_back(DRV_WRITE);
    ssize_t n;
    do n = send(d.sock, p, sizeof rq, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) n = 0;
    // What the socket did not take goes first with the next request.
    d.unsent.insert(d.unsent.end(), p + n, p + sizeof rq);
}

// A DRV_LEND_READ that has no reply (cx 0, 2), sent whole now: the driver
// must hear it even when nothing else is sent after it. What the socket
// holds back is waited for (taking the driver's messages meanwhile, so
// neither side waits on the other). False when the connection is broken.
bool tell(Driver& d, const DrvLend& lend, uint16_t cx) {
    if (d.sock < 0) return false;
    uint8_t bytes[sizeof(DrvRequest) + sizeof lend.number];
    const DrvRequest rq{DRV_LEND_READ, static_cast<uint16_t>(lend.line), cx, sizeof lend.number};
    std::memcpy(bytes, &rq, sizeof rq);
    std::memcpy(bytes + sizeof rq, &lend.number, sizeof lend.number);
    d.unsent.insert(d.unsent.end(), bytes, bytes + sizeof bytes);
    while (!d.unsent.empty()) {
        const ssize_t w = send(d.sock, d.unsent.data(), d.unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            d.unsent.erase(d.unsent.begin(), d.unsent.begin() + w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        pollfd p{d.sock, POLLIN | POLLOUT, 0};
        const int r = poll(&p, 1, LEND_TIMEOUT_MS);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0 || (p.revents & (POLLERR | POLLNVAL))) return false;
        if ((p.revents & (POLLIN | POLLHUP)) && !drv_take_replies(d)) return false;
    }
    return true;
}

// Room in the ring for our bytes: neither past the consumer's tail nor over
// a byte the driver has not yet taken for the log (fed_head). 0 when full,
// -1 when the ring's words make no sense.
int64_t read_room(RingHeader* r, uint32_t size, LineStatus* s) {
    const uint32_t head = __atomic_load_n(&r->head, __ATOMIC_SEQ_CST);
    const uint32_t tail = __atomic_load_n(&r->tail, __ATOMIC_SEQ_CST);
    const uint32_t fed = __atomic_load_n(&s->fed_head, __ATOMIC_SEQ_CST);
    const uint32_t used = std::max(head - tail, head - fed);
    if (used > size) return -1;
    return size - used;
}

}  // namespace

DrvLend::~DrvLend() { drv_lend_release(*this); }

void drv_lend_release(DrvLend& lend) {
    if (lend.fd >= 0) close(lend.fd);
    lend.fd = -1;
    lend.number = 0;
    lend.line = -1;
    lend.read = false;
    lend.fed_due = false;
}

bool drv_lend_read(Driver& d, DrvLend& lend, int16_t* err) {
    if (err) *err = 0;
    if (lend.read) return true;
    if (!drv_lend_holds(d, lend)) {
        if (err) *err = DRV_ERR_NOT_CONNECTED;
        return false;
    }
    const DrvResult r = drv_call(d, DRV_LEND_READ, static_cast<uint16_t>(lend.line), 1, &lend.number,
                                 sizeof lend.number);
    if (r.ax != 0) {
        if (err) *err = r.bx ? r.bx : static_cast<int16_t>(DRV_ERR_NOT_SUPPORTED);
        return false;
    }
    lend.read = true;
    lend.fed_due = false;
    return true;
}

void drv_lend_read_end(Driver& d, DrvLend& lend) {
    if (!lend.read) return;
    lend.read = false;
    lend.fed_due = false;
    // The driver takes what we put into the ring when it takes the terminal back.
    tell(d, lend, 0);
}

int drv_lend_read_fill(Driver& d, DrvLend& lend) {
    if (!lend.read || lend.fd < 0) return -1;
    LineStatus* s = drv_line_status(d, lend.line);
    uint32_t size = 0;
    RingHeader* r = drv_ring(d, lend.line, &size);
    if (!s || !r) {
        drv_lend_read_end(d, lend);
        return -1;
    }
    // Our mark first, then the driver's word: it clears read_lent before it
    // looks at our mark, so either it waits for us or we see it took back.
    uint32_t idle = 0;
    if (!__atomic_compare_exchange_n(&s->reading, &idle, lend.number, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
        drv_lend_read_end(d, lend);
        return -1;
    }
    ssize_t n = -1;
    int e = 0;
    const int64_t room = __atomic_load_n(&s->read_lent, __ATOMIC_SEQ_CST) == lend.number ? read_room(r, size, s) : -1;
    if (room > 0) {
        const uint32_t head = __atomic_load_n(&r->head, __ATOMIC_RELAXED);
        const uint32_t at = head & (size - 1);
        uint8_t* data = reinterpret_cast<uint8_t*>(r + 1);
        const size_t want = std::min<size_t>(static_cast<size_t>(room), size - at);
        do n = read(lend.fd, data + at, want);
        while (n < 0 && errno == EINTR);
        e = errno;
        if (n > 0) __atomic_store_n(&r->head, head + static_cast<uint32_t>(n), __ATOMIC_SEQ_CST);
    }
    uint32_t ours = lend.number;
    __atomic_compare_exchange_n(&s->reading, &ours, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    if (n > 0) lend.fed_due = true;
    if (__atomic_load_n(&s->read_lent, __ATOMIC_SEQ_CST) != lend.number) {
        // Taken back, perhaps while we read: the driver waits for this word.
        lend.read = false;
        lend.fed_due = false;
        tell(d, lend, 0);
        return n > 0 ? static_cast<int>(n) : -1;
    }
    if (n > 0) return static_cast<int>(n);
    if (room > 0 && n < 0 && (e == EAGAIN || e == EWOULDBLOCK)) return 0;
    // No room (the driver spools what comes next), the program's end (the
    // driver reads it and marks the line) or an error: the driver reads on.
    drv_lend_read_end(d, lend);
    return -1;
}

bool drv_lend_read_tell(Driver& d, DrvLend& lend) {
    if (!lend.fed_due) return true;
    lend.fed_due = false;
    LineStatus* s = drv_line_status(d, lend.line);
    if (!s) return false;
    if (__atomic_exchange_n(&s->fed_asked, 1, __ATOMIC_SEQ_CST) != 0) return true;  // it will look anyway
    if (tell(d, lend, 2)) return true;
    drv_lend_read_end(d, lend);
    return false;
}

void drv_lend_read_sync(Driver& d, DrvLend& lend) {
    if (!lend.read) return;
    lend.fed_due = false;
    drv_call(d, DRV_LEND_READ, static_cast<uint16_t>(lend.line), 3, &lend.number, sizeof lend.number);
}

int drv_lend_read_fd(Driver& d, const DrvLend& lend) {
    if (!lend.read || lend.fd < 0) return -1;
    LineStatus* s = drv_line_status(d, lend.line);
    uint32_t size = 0;
    RingHeader* r = drv_ring(d, lend.line, &size);
    if (!s || !r || __atomic_load_n(&s->read_lent, __ATOMIC_SEQ_CST) != lend.number) return -1;
    return read_room(r, size, s) > 0 ? lend.fd : -1;
}

bool drv_lend(Driver& d, int line, DrvLend* lend, int16_t* err) {
    drv_lend_release(*lend);
    int16_t e = 0;
    if (err) *err = 0;
    const auto fail = [&](int16_t code) {
        if (err) *err = code;
        return false;
    };
    if (line < 0 || line > 0xffff) return fail(DRV_ERR_BAD_LINE);
    if (d.sock < 0) return fail(DRV_ERR_NO_DRIVER);
    // The reply must be the next message: a late one would come first.
    if (!d.pending.empty() || !d.unsent.empty()) return fail(DRV_ERR_NOT_SUPPORTED);
    const DrvRequest rq{DRV_LEND, static_cast<uint16_t>(line), 0, 0};
    if (send(d.sock, &rq, sizeof rq, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof rq)) {
        close(d.sock);
        d.sock = -1;
        return fail(DRV_ERR_NO_DRIVER);
    }
    for (;;) {
        int fd = -1;
        uint8_t head[sizeof(DrvMessage)];
        DrvMessage m{};
        uint8_t data[DRV_MAX_WRITE];
        bool ok = recv_with_fd(d.sock, head, sizeof head, &fd);
        if (ok) std::memcpy(&m, head, sizeof m);
        ok = ok && m.len <= sizeof data && recv_with_fd(d.sock, data, m.len, &fd);
        if (!ok) {
            if (fd >= 0) close(fd);
            close(d.sock);
            d.sock = -1;
            return fail(DRV_ERR_NO_DRIVER);
        }
        if (m.type == DRV_MSG_WAKEUP) {
            if (fd >= 0) close(fd);
            if (m.ax >= 0 && static_cast<size_t>(m.ax) < d.wakeup_armed.size()) d.wakeup_armed[m.ax] = false;
            continue;
        }
        if (m.type != DRV_MSG_REPLY) {
            if (fd >= 0) close(fd);
            continue;
        }
        uint32_t number = 0;
        if (m.ax == 0 && fd >= 0 && m.len == sizeof number) {
            std::memcpy(&number, data, sizeof number);
            lend->line = line;
            lend->fd = fd;
            lend->number = number;
            if (drv_lend_holds(d, *lend)) return true;
            drv_lend_release(*lend);  // gone already (the line ended meanwhile)
            return fail(DRV_ERR_NOT_CONNECTED);
        }
        if (fd >= 0) close(fd);
        e = m.ax < 0 && m.bx ? m.bx : static_cast<int16_t>(DRV_ERR_NOT_SUPPORTED);
        return fail(e);
    }
}

bool drv_lend_holds(Driver& d, const DrvLend& lend) {
    if (lend.fd < 0 || lend.number == 0) return false;
    LineStatus* s = drv_line_status(d, lend.line);
    return s && __atomic_load_n(&s->lent, __ATOMIC_SEQ_CST) == lend.number;
}

size_t drv_write_lent(Driver& d, DrvLend& lend, const void* data, size_t count) {
    if (count == 0 || lend.fd < 0) return 0;
    LineStatus* s = drv_line_status(d, lend.line);
    if (!s || __atomic_load_n(&s->lent, __ATOMIC_SEQ_CST) != lend.number) {
        drv_lend_release(lend);
        return 0;
    }
    // Our own writes sent through the driver are on the line once their
    // replies are in; until then these bytes go the same way, behind them.
    if (!d.pending.empty() && !drv_take_replies(d)) return 0;
    if (!d.pending.empty() || !d.unsent.empty() || d.write_error) return 0;
    size_t done = 0;
    bool broken = false;
    uint32_t idle = 0;
    const bool mine = __atomic_compare_exchange_n(&s->writing, &idle, lend.number, false, __ATOMIC_SEQ_CST,
                                                  __ATOMIC_SEQ_CST);
    if (mine && __atomic_load_n(&s->queued, __ATOMIC_SEQ_CST) == 0 &&
        __atomic_load_n(&s->lent, __ATOMIC_SEQ_CST) == lend.number) {
        ssize_t n;
        do n = write(lend.fd, data, count);
        while (n < 0 && errno == EINTR);
        if (n > 0) done = static_cast<size_t>(n);
        else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) broken = true;
    }
    uint32_t ours = lend.number;
    if (mine) __atomic_compare_exchange_n(&s->writing, &ours, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    // The driver may have held its own bytes back while we wrote.
    if (__atomic_load_n(&s->queued, __ATOMIC_SEQ_CST) && d.sock >= 0) poke(d, lend.line);
    if (done) {
        __atomic_fetch_add(&s->lent_writes, 1, __ATOMIC_RELAXED);
        __atomic_fetch_add(&s->lent_bytes, static_cast<uint32_t>(done), __ATOMIC_RELAXED);
    }
    if (broken) drv_lend_release(lend);
    return done;
}
