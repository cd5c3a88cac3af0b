// The driver's event loop: one poll() over the listening socket, the
// signals, every client and every line, sleeping until the next deadline.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "daemon.h"
#include "driver.h"
#include "drv_errors.h"

namespace {

constexpr size_t CLIENT_OUT_LIMIT = 1 << 20;  // a client that never reads stops being served
constexpr int SHUTDOWN_GRACE_MS = 2000;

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

void publish_reads(Daemon& dm) {
    for (auto& l : dm.lines) {
        RingHeader* r = dm.rec->ring(l.index);
        int32_t reads = static_cast<int32_t>(__atomic_load_n(&r->reads, __ATOMIC_RELAXED));
        __atomic_store_n(&dm.rec->entry(l.index)->counters[CTR_READS], reads, __ATOMIC_RELAXED);
    }
}

void reply(Daemon& dm, uint64_t id, int16_t ax, int16_t bx, const std::string& data = {}) {
    client_send(dm, id, DRV_MSG_REPLY, ax, bx, data);
}

// DRV_READ on the socket: the driver takes the bytes out of the ring on the
// caller's behalf.
void socket_read(Daemon& dm, Line& l, uint64_t id, uint16_t room) {
    RingHeader* r = dm.rec->ring(l.index);
    uint32_t flags = __atomic_load_n(&r->flags, __ATOMIC_ACQUIRE);
    uint32_t head = __atomic_load_n(&r->head, __ATOMIC_RELAXED);
    uint32_t tail = __atomic_load_n(&r->tail, __ATOMIC_ACQUIRE);
    uint32_t avail = head - tail;
    if (avail > LINED_RING_SIZE) avail = 0;
    if (avail == 0) {
        if (flags & RING_FAILED) reply(dm, id, 0, 0);
        else reply(dm, id, -1, DRV_NOTHING_YET);
        return;
    }
    uint32_t n = avail < room ? avail : room;
    if (n > DRV_MAX_WRITE) n = DRV_MAX_WRITE;
    if (n == 0) {
        reply(dm, id, -1, DRV_NOTHING_YET);
        return;
    }
    std::string data(n, '\0');
    const uint8_t* ring = dm.rec->ring_data(l.index);
    for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<char>(ring[(tail + i) & (LINED_RING_SIZE - 1)]);
    __atomic_store_n(&r->tail, tail + n, __ATOMIC_SEQ_CST);
    __atomic_store_n(&r->reads, __atomic_load_n(&r->reads, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    line_resume(dm, l);
    reply(dm, id, static_cast<int16_t>(n), 0, data);
}

// One request; false when the reply comes later.
bool handle_request(Daemon& dm, uint64_t id, const DrvRequest& rq, const std::string& data) {
    if (rq.ax == DRV_INFO) {
        reply(dm, id, 0, 0);
        return true;
    }
    if (rq.ax > DRV_ROOM || data.size() > DRV_MAX_WRITE) {
        reply(dm, id, -1, DRV_ERR_BAD_CALL);
        return true;
    }
    if (rq.bx >= dm.lines.size()) {
        reply(dm, id, -1, DRV_ERR_BAD_LINE);
        return true;
    }
    Line& l = dm.lines[rq.bx];
    LineEntry* e = dm.rec->entry(l.index);
    switch (rq.ax) {
    case DRV_CONNECT: {
        bool deferred = false;
        int16_t err = line_connect(dm, l, id, &deferred);
        if (deferred) return false;
        if (err) line_counter_add(dm, l, CTR_ERRORS, 1);
        reply(dm, id, err ? -1 : 0, err);
        return true;
    }
    case DRV_DISCONNECT: {
        int16_t err = line_disconnect(dm, l);
        reply(dm, id, err ? -1 : 0, err);
        return true;
    }
    case DRV_WRITE: {
        if (e->state == LINE_FREE) {
            reply(dm, id, -1, DRV_ERR_NOT_CONNECTED);
            return true;
        }
        line_counter_add(dm, l, CTR_WRITES, 1);
        if (l.write_failed || l.fd < 0) {
            line_counter_add(dm, l, CTR_ERRORS, 1);
            reply(dm, id, -1, DRV_ERR_LOST);
            return true;
        }
        if (data.empty()) {
            reply(dm, id, 0, 0);
            return true;
        }
        PendingWrite w;
        w.client = id;
        w.count = static_cast<int>(data.size());
        if (l.telnet) telnet_encode(l.tn, reinterpret_cast<const uint8_t*>(data.data()), data.size(), w.bytes);
        else w.bytes = data;
        l.out.push_back(std::move(w));
        dm.clients[id].waiting = true;  // answered when the bytes are written
        line_flush(dm, l);
        auto it = dm.clients.find(id);
        return it == dm.clients.end() || !it->second.waiting;
    }
    case DRV_READ:
        if (e->state == LINE_FREE) reply(dm, id, -1, DRV_ERR_NOT_CONNECTED);
        else socket_read(dm, l, id, rq.cx);
        return true;
    case DRV_COMMAND_MODE:
        if (e->state == LINE_FREE) {
            reply(dm, id, -1, DRV_ERR_NOT_CONNECTED);
            return true;
        }
        __atomic_store_n(&e->state, rq.cx ? LINE_COMMAND : LINE_CONNECTED, __ATOMIC_RELEASE);
        l.command_owner = rq.cx ? id : 0;
        reply(dm, id, 0, 0);
        return true;
    case DRV_WAKEUP: {
        dm.clients[id].armed.insert(l.index);
        reply(dm, id, 0, 0);
        RingHeader* r = dm.rec->ring(l.index);
        bool ready = e->state == LINE_FREE || (__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & RING_FAILED) ||
                     __atomic_load_n(&r->head, __ATOMIC_RELAXED) != __atomic_load_n(&r->tail, __ATOMIC_ACQUIRE);
        if (ready) line_wake(dm, l);
        return true;
    }
    case DRV_ROOM:
        line_resume(dm, l);
        reply(dm, id, 0, 0);
        return true;
    }
    reply(dm, id, -1, DRV_ERR_BAD_CALL);
    return true;
}

// Serves the client's buffered requests until one is answered later.
void client_serve(Daemon& dm, uint64_t id) {
    for (;;) {
        auto it = dm.clients.find(id);
        if (it == dm.clients.end()) return;
        Client& c = it->second;
        if (c.dead || c.waiting || c.in.size() < sizeof(DrvRequest)) return;
        DrvRequest rq;
        std::memcpy(&rq, c.in.data(), sizeof rq);
        if (c.in.size() < sizeof rq + rq.len) return;
        std::string data = c.in.substr(sizeof rq, rq.len);
        c.in.erase(0, sizeof rq + rq.len);
        if (!handle_request(dm, id, rq, data)) {
            auto again = dm.clients.find(id);
            if (again != dm.clients.end()) again->second.waiting = true;
        }
    }
}

void client_close(Daemon& dm, uint64_t id) {
    auto it = dm.clients.find(id);
    if (it == dm.clients.end()) return;
    close(it->second.fd);
    dm.clients.erase(it);
    // A local command's mark does not outlive the client that set it.
    for (auto& l : dm.lines)
        if (l.command_owner == id) {
            l.command_owner = 0;
            LineEntry* e = dm.rec->entry(l.index);
            if (e->state == LINE_COMMAND) __atomic_store_n(&e->state, LINE_CONNECTED, __ATOMIC_RELEASE);
        }
}

void accept_clients(Daemon& dm, int listen_fd) {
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
        dm.clients.emplace(dm.next_client++, std::move(c));
    }
}

void client_input(Daemon& dm, uint64_t id) {
    Client& c = dm.clients.at(id);
    char buf[8192];
    for (;;) {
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

void reap_children(Daemon& dm) {
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid <= 0) return;
        for (auto& l : dm.lines)
            if (l.pid == pid) pty_exited(l);
        for (size_t i = 0; i < dm.dying.size(); ++i)
            if (dm.dying[i].pid == pid) {
                dm.dying.erase(dm.dying.begin() + static_cast<long>(i));
                break;
            }
    }
}

// Deadlines: connects that take too long, hung-up programs that linger,
// ended programs whose terminal never reported the end.
int64_t run_timers(Daemon& dm) {
    int64_t now = now_ms();
    int64_t next = -1;
    auto consider = [&](int64_t t) {
        if (t > 0 && (next < 0 || t < next)) next = t;
    };
    for (auto& l : dm.lines) {
        if (l.connecting) {
            if (now >= l.connect_deadline) {
                int16_t err = net_progress(l, true);
                line_counter_add(dm, l, CTR_ERRORS, 1);
                client_reply_late(dm, l.connect_client, -1, err);
            } else {
                consider(l.connect_deadline);
            }
        }
        if (l.child_exited && !l.failed) {
            if (now >= l.exit_deadline) {
                if (!l.stalled) line_read(dm, l);
                    } else {
                consider(l.exit_deadline);
            }
        }
    }
    for (auto& d : dm.dying) {
        if (d.kill_at == 0) continue;
        if (now >= d.kill_at) {
            kill(-d.pgid, SIGKILL);
            kill(d.pid, SIGKILL);
            d.kill_at = 0;
        } else {
            consider(d.kill_at);
        }
    }
    return next;
}

void finish_connect(Daemon& dm, Line& l) {
    int16_t r = net_progress(l, false);
    if (r < 0) return;
    if (r == 0) {
        __atomic_store_n(&dm.rec->entry(l.index)->state, LINE_CONNECTED, __ATOMIC_RELEASE);
        client_reply_late(dm, l.connect_client, 0, 0);
        line_flush(dm, l);
    } else {
        line_counter_add(dm, l, CTR_ERRORS, 1);
        client_reply_late(dm, l.connect_client, -1, r);
    }
}

// Hangs up every line and waits (a little) for the programs to go.
void shut_down(Daemon& dm, int sig_fd) {
    for (auto& l : dm.lines)
        if (dm.rec->entry(l.index)->state != LINE_FREE || l.connecting) line_disconnect(dm, l);
    for (auto& [id, c] : dm.clients) {
        client_flush(c);
        close(c.fd);
    }
    dm.clients.clear();
    int64_t end = now_ms() + SHUTDOWN_GRACE_MS;
    while (!dm.dying.empty() && now_ms() < end) {
        pollfd p{sig_fd, POLLIN, 0};
        poll(&p, 1, static_cast<int>(end - now_ms()) + 1);
        signalfd_siginfo si;
        while (read(sig_fd, &si, sizeof si) > 0) {}
        reap_children(dm);
    }
    for (auto& d : dm.dying) {
        kill(-d.pgid, SIGKILL);
        kill(d.pid, SIGKILL);
        waitpid(d.pid, nullptr, 0);
    }
    dm.dying.clear();
}

}  // namespace

void client_send(Daemon& dm, uint64_t id, uint16_t type, int16_t ax, int16_t bx, const std::string& data) {
    auto it = dm.clients.find(id);
    if (it == dm.clients.end() || it->second.dead) return;
    DrvMessage m{type, ax, bx, static_cast<uint16_t>(data.size())};
    it->second.out.append(reinterpret_cast<const char*>(&m), sizeof m);
    it->second.out += data;
    // Never closed from here: we may be inside a walk over the clients.
    if (!client_flush(it->second)) it->second.dead = true;
}

void client_reply_late(Daemon& dm, uint64_t id, int16_t ax, int16_t bx) {
    auto it = dm.clients.find(id);
    if (it == dm.clients.end()) return;
    it->second.waiting = false;
    client_send(dm, id, DRV_MSG_REPLY, ax, bx);
    // Its next request is served from the loop, not from inside a line's
    // handling, so no line is re-entered.
}

int lined_serve(int listen_fd, Record& rec, const DriverConf& conf, int vector, const std::string& record_path,
                const std::string& socket_path) {
    Daemon dm;
    dm.rec = &rec;
    dm.vector = vector;
    dm.lines.resize(conf.lines.size());
    for (size_t i = 0; i < dm.lines.size(); ++i) dm.lines[i].index = static_cast<int>(i);

    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGCHLD);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGINT);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    int sig_fd = signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);

    bool running = sig_fd >= 0;
    std::vector<pollfd> fds;
    std::vector<uint64_t> client_ids;
    std::vector<int> line_ids;
    while (running) {
        int64_t next = run_timers(dm);
        for (auto& [id, c] : dm.clients)
            if (c.dead) client_ids.push_back(id);
        for (uint64_t id : client_ids) client_close(dm, id);
        client_ids.clear();
        // Clients whose deferred reply went out may have requests waiting.
        for (auto& [id, c] : dm.clients)
            if (!c.waiting && c.in.size() >= sizeof(DrvRequest)) client_ids.push_back(id);
        for (uint64_t id : client_ids) client_serve(dm, id);
        client_ids.clear();
        publish_reads(dm);

        fds.clear();
        line_ids.clear();
        fds.push_back({listen_fd, POLLIN, 0});
        fds.push_back({sig_fd, POLLIN, 0});
        for (auto& [id, c] : dm.clients) {
            short ev = c.out.size() < CLIENT_OUT_LIMIT ? POLLIN : 0;
            if (!c.out.empty()) ev |= POLLOUT;
            fds.push_back({c.fd, ev, 0});
            client_ids.push_back(id);
        }
        for (auto& l : dm.lines) {
            short ev = 0;
            if (line_wants_read(l)) ev |= POLLIN;
            if (l.fd >= 0 && (l.connecting || (!l.out.empty() && !l.write_failed))) ev |= POLLOUT;
            if (l.lookup_fd >= 0) {
                fds.push_back({l.lookup_fd, POLLIN, 0});
                line_ids.push_back(l.index);
                continue;
            }
            if (ev == 0) continue;  // not polled at all: a hung-up fd would wake us for nothing
            fds.push_back({l.fd, ev, 0});
            line_ids.push_back(l.index);
        }
        int timeout = -1;
        if (next >= 0) {
            int64_t wait = next - now_ms();
            timeout = wait < 0 ? 0 : wait > 60000 ? 60000 : static_cast<int>(wait);
        }
        int r = poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) {
            client_ids.clear();
            continue;
        }
        if (fds[1].revents) {
            signalfd_siginfo si;
            while (read(sig_fd, &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
                if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) running = false;
            }
            reap_children(dm);
        }
        size_t k = 2;
        for (uint64_t id : client_ids) {
            short rev = fds[k++].revents;
            auto it = dm.clients.find(id);
            if (it == dm.clients.end() || it->second.dead || rev == 0) continue;
            if (rev & POLLOUT) {
                if (!client_flush(it->second)) {
                    client_close(dm, id);
                    continue;
                }
            }
            if (rev & (POLLIN | POLLHUP | POLLERR)) client_input(dm, id);
        }
        client_ids.clear();
        for (int index : line_ids) {
            short rev = fds[k++].revents;
            if (rev == 0) continue;
            Line& l = dm.lines[index];
            if (l.connecting) {
                finish_connect(dm, l);
                continue;
            }
            if (!l.out.empty() && (rev & (POLLOUT | POLLERR | POLLHUP))) line_flush(dm, l);
            if (rev & (POLLIN | POLLHUP | POLLERR)) {
                if (line_wants_read(l)) line_read(dm, l);
            }
        }
        if (fds[0].revents & POLLIN) accept_clients(dm, listen_fd);
    }
    close(listen_fd);
    unlink(socket_path.c_str());
    unlink(record_path.c_str());
    shut_down(dm, sig_fd);
    if (sig_fd >= 0) close(sig_fd);
    return 0;
}
