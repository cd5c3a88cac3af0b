// The driver's clients: accepting only our own user, reading their
// requests, queueing their messages, and what a closing client leaves.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon.h"
#include "lined_log.h"
#include "driver.h"

bool client_flush(Client& c) {
    while (!c.out.empty()) {
        ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        return false;
    }
    return true;
}

namespace {

// What was served goes once it is half the buffer: a writer's requests
// held behind a slow line (up to CLIENT_IN_LIMIT) were moved up once per
// request before.
void let_go_served(Client& c) {
    if (c.in_at == c.in.size()) {
        c.in.clear();
        c.in_at = 0;
    } else if (c.in_at >= c.in.size() / 2) {
        c.in.erase(0, c.in_at);
        c.in_at = 0;
    }
}

}  // namespace

void client_serve(Daemon& dm, uint64_t id) {
    for (;;) {
        auto it = dm.clients.find(id);
        if (it == dm.clients.end()) return;
        Client& c = it->second;
        let_go_served(c);
        if (c.dead || c.waiting || client_unserved(c) < sizeof(DrvRequest)) return;
        DrvRequest rq;
        std::memcpy(&rq, c.in.data() + c.in_at, sizeof rq);
        if (client_unserved(c) < sizeof rq + rq.len) return;
        std::string data = c.in.substr(c.in_at + sizeof rq, rq.len);
        c.in_at += sizeof rq + rq.len;
        if (!request_handle(dm, id, rq, data)) {
            auto again = dm.clients.find(id);
            if (again != dm.clients.end()) again->second.waiting = true;
        }
    }
}

namespace {

// The writes a client sent without waiting for their replies are written
// after it has gone, in order behind the one in progress: a tool's last
// answer must reach the host even though the tool did not stay for it.
void hand_over_writes(Daemon& dm, Client& c) {
    // What it sent before it went is still in the socket.
    char buf[8192];
    for (;;) {
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        c.in.append(buf, static_cast<size_t>(n));
    }
    size_t at = c.in_at;
    while (c.in.size() - at >= sizeof(DrvRequest)) {
        DrvRequest rq;
        std::memcpy(&rq, c.in.data() + at, sizeof rq);
        if (c.in.size() - at - sizeof rq < rq.len) break;
        const char* data = c.in.data() + at + sizeof rq;
        at += sizeof rq + rq.len;
        if (rq.ax != DRV_WRITE || rq.len == 0 || rq.len > DRV_MAX_WRITE || rq.bx >= dm.lines.size()) continue;
        Line& l = dm.lines[rq.bx];
        if (dm.rec->entry(l.index)->state == LINE_FREE || l.write_failed || l.fd < 0) continue;
        PendingWrite w;
        w.count = rq.len;
        if (l.telnet) telnet_encode(l.tn, reinterpret_cast<const uint8_t*>(data), rq.len, w.bytes);
        else w.bytes.assign(data, rq.len);
        line_counter_add(dm, l, CTR_WRITES, 1);
        l.out.push_back(std::move(w));
        line_flush(dm, l);
    }
    c.in.clear();
    c.in_at = 0;
}

}  // namespace

void client_close(Daemon& dm, uint64_t id) {
    auto it = dm.clients.find(id);
    if (it == dm.clients.end()) return;
    hand_over_writes(dm, it->second);
    lend_client_gone(dm, it->second, id);
    epoll_ctl(dm.ep, EPOLL_CTL_DEL, it->second.fd, nullptr);
    close(it->second.fd);
    dm.clients.erase(it);
    // A local command's mark does not outlive the client that set it, nor
    // a standing waiter its client.
    for (auto& l : dm.lines) {
        if (l.waiter == id) line_set_waiter(dm, l, 0, 0);
        if (l.command_owner == id) {
            l.command_owner = 0;
            LineEntry* e = dm.rec->entry(l.index);
            if (e->state == LINE_COMMAND) __atomic_store_n(&e->state, LINE_CONNECTED, __ATOMIC_RELEASE);
        }
    }
}

void client_accept(Daemon& dm, int listen_fd) {
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != geteuid()) {
            close(fd);  // only our own user may use the lines
            continue;
        }
        Client c;
        c.fd = fd;
        c.watched = EPOLLIN;
        uint64_t id = dm.next_client++;
        watch_add(dm, fd, c.watched, TAG_CLIENT | id);
        dm.clients.emplace(id, std::move(c));
    }
}

void client_input(Daemon& dm, uint64_t id) {
    Client& c = dm.clients.at(id);
    char buf[8192];
    for (;;) {
        if (client_unserved(c) >= CLIENT_IN_LIMIT) {
            // Full: read on only when the client has gone (its socket then
            // stays readable), to reach the end and hand its writes over.
            pollfd p{c.fd, 0, 0};
            if (poll(&p, 1, 0) != 1 || !(p.revents & POLLHUP)) break;
        }
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            c.in.append(buf, static_cast<size_t>(n));
            if (static_cast<size_t>(n) < sizeof buf) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        client_close(dm, id);
        return;
    }
    client_serve(dm, id);
}

void client_send(Daemon& dm, uint64_t id, uint16_t type, int16_t ax, int16_t bx, const std::string& data) {
    auto it = dm.clients.find(id);
    if (it == dm.clients.end() || it->second.dead) return;
    DrvMessage m{type, ax, bx, static_cast<uint16_t>(data.size())};
    it->second.out.append(reinterpret_cast<const char*>(&m), sizeof m);
    it->second.out += data;
    // Never closed from here: we may be inside a walk over the clients.
    if (!client_flush(it->second)) it->second.dead = true;
}

void client_reply_late(Daemon& dm, uint64_t id, int16_t ax, int16_t bx, const std::string& data) {
    auto it = dm.clients.find(id);
    if (it == dm.clients.end()) {
        if (id != 0 && ax < 0) lined_log(LOG_WARNING, "error %d could not be reported: its client has gone", bx);
        return;
    }
    it->second.waiting = false;
    client_send(dm, id, DRV_MSG_REPLY, ax, bx, data);
    // Its next request is served from the loop, not from inside a line's
    // handling, so no line is re-entered.
}

