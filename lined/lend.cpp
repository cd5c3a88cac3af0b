// DRV_LEND: a pty line's terminal lent to one client for its own writes
// (velterm's keys, without a hop through the driver), and the driver's
// side of the turn-taking in the line's LineStatus: `queued` raised while
// the driver holds bytes for the line, `writing` set by the holder inside
// its write, `lent` the lend's number while it holds.
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "daemon.h"
#include "drv_errors.h"

namespace {

void refuse(Daemon& dm, uint64_t id, int16_t code) { client_send(dm, id, DRV_MSG_REPLY, -1, code); }

// The holder's `writing` mark, cleared for it when it cannot (it went).
void clear_writing(Daemon& dm, int line, uint32_t number) {
    uint32_t expected = number;
    __atomic_compare_exchange_n(&dm.rec->status(line)->writing, &expected, 0, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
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
}

void lend_client_gone(Daemon& dm, Client& c, uint64_t id) {
    for (const auto& [line, number] : c.lends) {
        if (static_cast<size_t>(line) >= dm.lines.size()) continue;
        Line& l = dm.lines[line];
        clear_writing(dm, line, number);
        if (l.lend_client == id) lend_revoke(dm, l);
        if (!l.out.empty()) line_flush(dm, l);
    }
    c.lends.clear();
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
