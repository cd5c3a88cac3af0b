// DRV_LEND: a pty line's terminal lent to one client for its own writes
// (velterm's keys, without a hop through the driver), and the driver's
// side of the turn-taking in the line's LineStatus: `queued` raised while
// the driver holds bytes for the line, `writing` set by the holder inside
// its write, `lent` the lend's number while it holds.
#include <sys/socket.h>

#include <syslog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "daemon.h"
#include "drv_errors.h"
#include "lined_log.h"

namespace {

void refuse(Daemon& dm, uint64_t id, int16_t code) { client_send(dm, id, DRV_MSG_REPLY, -1, code); }

// The holder's `writing` or `reading` mark, cleared for it when it cannot
// (it went).
void clear_mark(uint32_t* mark, uint32_t number) {
    uint32_t expected = number;
    __atomic_compare_exchange_n(mark, &expected, 0, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// The holder's bytes wait this long for the log, marks and counters, so a
// typist's keys cost the driver one look per few keys, not a wake-up per
// echo; a log with time stamps takes them at once.
constexpr int64_t FED_DELAY_MS = 20;

bool has_backlog(const Line& l) { return spool_held(l.spool) > 0 || !l.batch.empty() || !l.held.empty(); }

// Takes the holder's bytes between fed_head and the ring's head.
void take_fed(Daemon& dm, Line& l) {
    LineStatus* st = dm.rec->status(l.index);
    l.fed_at = 0;
    // Cleared before head is read: a later byte either is seen here or
    // finds the flag clear and tells us again.
    __atomic_store_n(&st->fed_asked, 0, __ATOMIC_SEQ_CST);
    const uint32_t head = __atomic_load_n(&dm.rec->ring(l.index)->head, __ATOMIC_SEQ_CST);
    const uint32_t n = head - l.fed_head;
    if (n > LINED_RING_SIZE) {
        // A head no holder could have written: nothing of it is trusted.
        lined_log(LOG_ERR, "line %s: its reader left the ring's head out of order; what it read is not in the log",
                  dm.rec->names[l.index].c_str());
        line_counter_add(dm, l, CTR_ERRORS, 1);
    } else if (n > 0) {
        const uint8_t* data = dm.rec->ring_data(l.index);
        const uint32_t at = l.fed_head & (LINED_RING_SIZE - 1);
        const uint32_t first = std::min<uint32_t>(n, LINED_RING_SIZE - at);
        for (auto [p, len] : {std::pair{data + at, first}, std::pair{data, n - first}}) {
            if (len == 0) continue;
            marks_output(dm, l, p, len, true);
            logfile_feed(dm, l, p, len);
        }
        line_counter_add(dm, l, CTR_RECEIVED, static_cast<int32_t>(n));
    }
    l.fed_head = head;
    __atomic_store_n(&st->fed_head, head, __ATOMIC_SEQ_CST);
    line_dirty(dm, l);
}

// The holder is out of the read it was inside when the terminal was taken
// back (or it went): its bytes are taken and the driver reads on after them.
void read_settle(Daemon& dm, Line& l) {
    if (!l.read_wait || __atomic_load_n(&dm.rec->status(l.index)->reading, __ATOMIC_SEQ_CST) != 0) return;
    l.read_wait = false;
    take_fed(dm, l);
    // A line that failed meanwhile is marked so now, after those bytes.
    line_refill(dm, l);
}

}  // namespace

void lend_request(Daemon& dm, Line& l, uint64_t id) {
    auto it = dm.clients.find(id);
    if (it == dm.clients.end()) return;
    Client& c = it->second;
    if (dm.rec->entry(l.index)->state == LINE_FREE || l.failed || l.write_failed || l.fd < 0 || l.connecting)
        return refuse(dm, id, DRV_ERR_NOT_CONNECTED);
    // Only a pty takes the client's bytes as they are: telnet is encoded
    // here, a serial line's break holds the writes behind it.
    if (l.kind != KIND_PTY) return refuse(dm, id, DRV_ERR_NOT_SUPPORTED);
    // The descriptor travels with the reply's first byte, so nothing may be
    // queued for the client before it.
    if (!client_flush(c) || !c.out.empty()) return refuse(dm, id, DRV_ERR_NOT_SUPPORTED);
    // The lend moves: a reading holder's turn ends with it.
    lend_read_stop(dm, l);
    uint32_t number = ++dm.lend_serial;
    if (number == 0) number = ++dm.lend_serial;
    LineStatus* st = dm.rec->status(l.index);
    // Named before the client can look: it checks the number on arrival.
    __atomic_store_n(&st->lent, number, __ATOMIC_SEQ_CST);
    l.lend_client = id;
    l.lend_number = number;
    c.lends.emplace_back(l.index, number);

    DrvMessage m{DRV_MSG_REPLY, 0, 0, static_cast<uint16_t>(sizeof number)};
    char bytes[sizeof m + sizeof number];
    std::memcpy(bytes, &m, sizeof m);
    std::memcpy(bytes + sizeof m, &number, sizeof number);
    iovec io{bytes, sizeof bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cm), &l.fd, sizeof(int));
    ssize_t n;
    do n = sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n > 0) {
        c.out.append(bytes + n, sizeof bytes - static_cast<size_t>(n));
        if (!client_flush(c)) c.dead = true;
        return;
    }
    lend_revoke(dm, l);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return refuse(dm, id, DRV_ERR_NOT_SUPPORTED);
    c.dead = true;
}

void lend_revoke(Daemon& dm, Line& l) {
    lend_read_stop(dm, l);
    __atomic_store_n(&dm.rec->status(l.index)->lent, 0, __ATOMIC_SEQ_CST);
    l.lend_client = 0;
    l.lend_number = 0;
}

void lend_connected(Daemon& dm, Line& l) {
    LineStatus* st = dm.rec->status(l.index);
    lend_revoke(dm, l);
    __atomic_store_n(&st->queued, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&st->lent_writes, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&st->lent_bytes, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&st->read_lent, 0, __ATOMIC_SEQ_CST);
    __atomic_store_n(&st->fed_head, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&st->fed_asked, 0, __ATOMIC_RELAXED);
}

void lend_client_gone(Daemon& dm, Client& c, uint64_t id) {
    for (const auto& [line, number] : c.lends) {
        if (static_cast<size_t>(line) >= dm.lines.size()) continue;
        Line& l = dm.lines[line];
        clear_mark(&dm.rec->status(line)->writing, number);
        if (l.lend_client == id) lend_revoke(dm, l);
        if (!l.out.empty()) line_flush(dm, l);
    }
    c.lends.clear();
    // The connection that read a lent terminal: its mark cannot outlive it.
    for (const auto& [line, number] : c.read_lends) {
        if (static_cast<size_t>(line) >= dm.lines.size()) continue;
        Line& l = dm.lines[line];
        clear_mark(&dm.rec->status(line)->reading, number);
        if (l.read_client == id) lend_read_stop(dm, l);
        read_settle(dm, l);
    }
    c.read_lends.clear();
}

bool lend_hold(Daemon& dm, Line& l) {
    LineStatus* st = dm.rec->status(l.index);
    __atomic_store_n(&st->queued, 1, __ATOMIC_SEQ_CST);
    // The holder is inside its write: it sends a write of nothing when it
    // is out and sees our mark (or goes, and client_close lets us on).
    l.lend_held = __atomic_load_n(&st->writing, __ATOMIC_SEQ_CST) != 0;
    return l.lend_held;
}

void lend_queue_state(Daemon& dm, Line& l) {
    if (l.out.empty()) __atomic_store_n(&dm.rec->status(l.index)->queued, 0, __ATOMIC_SEQ_CST);
}

void lend_publish(Daemon& dm, Line& l) {
    LineStatus* st = dm.rec->status(l.index);
    const uint32_t writes = __atomic_load_n(&st->lent_writes, __ATOMIC_RELAXED);
    const uint32_t bytes = __atomic_load_n(&st->lent_bytes, __ATOMIC_RELAXED);
    if (writes != l.lent_writes_seen) line_counter_add(dm, l, CTR_WRITES, static_cast<int32_t>(writes - l.lent_writes_seen));
    if (bytes != l.lent_bytes_seen) line_counter_add(dm, l, CTR_SENT, static_cast<int32_t>(bytes - l.lent_bytes_seen));
    l.lent_writes_seen = writes;
    l.lent_bytes_seen = bytes;
}

void lend_read_request(Daemon& dm, Line& l, uint64_t id, uint16_t cx, const std::string& data) {
    uint32_t number = 0;
    if (data.size() == sizeof number) std::memcpy(&number, data.data(), sizeof number);
    const bool holder = number != 0 && number == l.lend_number;
    if (cx == 0) {
        // Given back, or the holder is out of the read we took it back in.
        if (holder && l.read_lent) lend_read_stop(dm, l);
        read_settle(dm, l);
        return;
    }
    if (cx == 2) {
        if (!holder || !lend_reading(l)) return;
        if (dm.rec->options(l.index).log_time) take_fed(dm, l);
        else if (!l.fed_at) l.fed_at = now_ms() + FED_DELAY_MS;
        line_dirty(dm, l);
        return;
    }
    if (cx == 3) {
        // Answered once the holder's bytes are in the counters.
        if (holder) lend_fed(dm, l);
        client_send(dm, id, DRV_MSG_REPLY, 0, 0);
        return;
    }
    if (cx != 1 || data.size() != sizeof number) return refuse(dm, id, DRV_ERR_BAD_CALL);
    if (dm.rec->entry(l.index)->state == LINE_FREE || l.failed || l.fd < 0 || l.connecting)
        return refuse(dm, id, DRV_ERR_NOT_CONNECTED);
    // What waits in the spool comes before anything read now, and an ended
    // program's last output is the driver's to read to its end.
    if (!holder || l.kind != KIND_PTY || l.child_exited || l.read_wait || l.stalled || has_backlog(l))
        return refuse(dm, id, DRV_ERR_NOT_SUPPORTED);
    auto it = dm.clients.find(id);
    if (it == dm.clients.end()) return;
    if (!l.read_lent) {
        LineStatus* st = dm.rec->status(l.index);
        l.fed_head = __atomic_load_n(&dm.rec->ring(l.index)->head, __ATOMIC_SEQ_CST);
        __atomic_store_n(&st->fed_head, l.fed_head, __ATOMIC_SEQ_CST);
        __atomic_store_n(&st->fed_asked, 0, __ATOMIC_SEQ_CST);
        __atomic_store_n(&st->read_lent, number, __ATOMIC_SEQ_CST);
        l.read_lent = true;
    }
    if (l.read_client != id) it->second.read_lends.emplace_back(l.index, number);
    l.read_client = id;
    line_dirty(dm, l);  // out of the event set for reading
    client_send(dm, id, DRV_MSG_REPLY, 0, 0);
}

void lend_read_stop(Daemon& dm, Line& l) {
    if (!l.read_lent) return;
    LineStatus* st = dm.rec->status(l.index);
    __atomic_store_n(&st->read_lent, 0, __ATOMIC_SEQ_CST);
    l.read_lent = false;
    l.read_client = 0;
    line_dirty(dm, l);
    // Cleared before the look: a holder that sets its mark after it finds
    // read_lent cleared and reads nothing.
    if (__atomic_load_n(&st->reading, __ATOMIC_SEQ_CST) != 0) {
        l.read_wait = true;
        return;
    }
    take_fed(dm, l);
}

void lend_fed(Daemon& dm, Line& l) {
    if (lend_reading(l)) take_fed(dm, l);
}

void lend_read_other(Daemon& dm, Line& l, uint64_t id) {
    if (l.read_lent && id != l.read_client && id != l.lend_client) lend_read_stop(dm, l);
}
