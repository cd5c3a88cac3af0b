// tcp and telnet lines: a non-blocking connect that the event loop finishes,
// so a slow host never holds up the other clients.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "daemon.h"
#include "drv_errors.h"

namespace {

// Set once in net_start and not renewed here, so the lookup and all the addresses tried after it
// share these ten seconds.
constexpr int CONNECT_TIMEOUT_MS = 10000;

// An errno not listed counts as refused. net_said still puts its strerror text in the line's
// reason, so the real cause is not lost.
int16_t error_of(int e) {
    switch (e) {
    case ECONNREFUSED: return DRV_ERR_REFUSED;
    case ETIMEDOUT: return DRV_ERR_TIMED_OUT;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EADDRNOTAVAIL: return DRV_ERR_NO_ROUTE;
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return DRV_ERR_RESOURCES;
    }
    return DRV_ERR_REFUSED;
}

// Starts a connect to the next address. 0 connected, -1 in progress, else
// an error code (no addresses left).
int16_t try_next(Line& l) {
    while (l.next_addr < l.addrs.size()) {
        // Moved on before the attempt, so when a pending connect fails later, net_step calls again
        // and gets the following address: with two addresses and the first refused, next_addr is
        // already 1.
        size_t i = l.next_addr++;
        auto* sa = reinterpret_cast<const sockaddr*>(&l.addrs[i]);
        int fd = socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            l.last_errno = errno;
            continue;
        }
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // keystrokes go at once
        if (connect(fd, sa, l.addr_lens[i]) == 0) {
            l.fd = fd;
            l.connecting = false;
            return 0;
        }
        if (errno == EINPROGRESS) {
            l.fd = fd;
            l.connecting = true;
            return -1;
        }
        // Saved before close, which may overwrite errno.
        l.last_errno = errno;
        close(fd);
    }
    l.connecting = false;
    // Only the last failure is reported: one address refused and then one unreachable gives
    // DRV_ERR_NO_ROUTE.
    return error_of(l.last_errno);
}

}  // namespace

namespace {

// Appends to addrs and lens in step, since try_next uses one index for both. The result is 0 or a
// getaddrinfo code, never an errno.
int resolve(const std::string& host, int port, int flags, std::vector<sockaddr_storage>& addrs,
            std::vector<socklen_t>& lens) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (r != 0) return r;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage ss{};
        std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
        addrs.push_back(ss);
        lens.push_back(a->ai_addrlen);
    }
    freeaddrinfo(res);
    return addrs.empty() ? EAI_NONAME : 0;
}

int16_t lookup_error(int rc) { return rc == EAI_MEMORY ? DRV_ERR_RESOURCES : DRV_ERR_NO_HOST; }

}  // namespace

// A failed connect's words: the host:port and the cause.
static int16_t net_said(Line& l, int16_t r) {
    // 0 (connected) and -1 (in progress) pass through and leave l.why alone.
    if (r <= 0) return r;
    switch (r) {
    case DRV_ERR_NO_HOST: l.why = l.peer + ": host not found"; break;
    case DRV_ERR_TIMED_OUT: l.why = l.peer + ": no answer in time"; break;
    case DRV_ERR_RESOURCES: l.why = l.peer + ": out of resources"; break;
    default: l.why = l.peer + ": " + std::strerror(l.last_errno ? l.last_errno : ECONNREFUSED); break;
    }
    return r;
}

int16_t net_start(Line& l, const std::string& host, int port) {
    // A failure names the host and port it was for.
    l.peer = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    l.connect_deadline = now_ms() + CONNECT_TIMEOUT_MS;
    l.last_errno = ECONNREFUSED;
    // A numeric address needs no name server: straight to the connect.
    int rc = resolve(host, port, AI_NUMERICHOST, l.addrs, l.addr_lens);
    if (rc == 0) return net_said(l, try_next(l));
    int done[2];
    // Non-blocking, so net_step can look for the byte without stalling the event loop.
    if (pipe2(done, O_CLOEXEC | O_NONBLOCK) != 0) return DRV_ERR_RESOURCES;
    // Shared between the line and the thread, as either may be done with it first. The thread
    // works on copies and never touches the Line.
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, host, port, wfd = done[1]] {
            std::vector<sockaddr_storage> addrs;
            std::vector<socklen_t> lens;
            int r = resolve(host, port, AI_ADDRCONFIG, addrs, lens);
            {
                // The result is stored before the byte is written, so whoever reads the byte finds
                // it complete.
                std::lock_guard<std::mutex> g(lookup->lock);
                lookup->rc = r;
                lookup->addrs = std::move(addrs);
                lookup->addr_lens = std::move(lens);
            }
            // The line may have given up meanwhile: then nobody reads this.
            if (write(wfd, "x", 1) < 0) {}
            close(wfd);
        }).detach();
    } catch (...) {
        // No thread started, so both ends are still ours to close; otherwise the thread closes the
        // writing end.
        close(done[0]);
        close(done[1]);
        return DRV_ERR_RESOURCES;
    }
    l.lookup = lookup;
    l.lookup_fd = done[0];
    // During the lookup l.fd has no socket yet; an open lookup_fd is what tells net_step which
    // phase it is in.
    l.connecting = true;
    return -1;
}

// Works in either phase. A running lookup is not stopped: its thread keeps its own share of the
// Lookup and ends by itself.
void net_cancel(Line& l) {
    if (l.lookup_fd >= 0) close(l.lookup_fd);
    l.lookup_fd = -1;
    l.lookup.reset();
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
    l.connecting = false;
}

namespace {
int16_t net_step(Line& l, bool timed_out);
}  // namespace



int16_t net_progress(Line& l, bool timed_out) { return net_said(l, net_step(l, timed_out)); }

namespace {

int16_t net_step(Line& l, bool timed_out) {
    if (timed_out) {
        // Asked before net_cancel, which resets lookup_fd. A timeout while looking up means no
        // host, a later one no answer.
        bool looking_up = l.lookup_fd >= 0;
        net_cancel(l);
        return looking_up ? DRV_ERR_NO_HOST : DRV_ERR_TIMED_OUT;
    }
    if (l.lookup_fd >= 0) {
        char c;
        if (read(l.lookup_fd, &c, 1) != 1) return -1;
        close(l.lookup_fd);
        l.lookup_fd = -1;
        // Declared before the guard, so the mutex is unlocked before the last share can destroy
        // it.
        std::shared_ptr<Lookup> lk = std::move(l.lookup);
        std::lock_guard<std::mutex> g(lk->lock);
        if (lk->rc != 0) {
            l.connecting = false;
            return lookup_error(lk->rc);
        }
        l.addrs = std::move(lk->addrs);
        l.addr_lens = std::move(lk->addr_lens);
        return try_next(l);
    }
    int e = 0;
    socklen_t len = sizeof e;
    // SO_ERROR holds the outcome of a non-blocking connect, and reading it clears it. It is also 0
    // while the connect is still pending, so this step counts on the socket having been reported
    // ready.
    if (getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
    if (e == 0) {
        l.connecting = false;
        return 0;
    }
    if (e == EINPROGRESS || e == EALREADY) return -1;
    l.last_errno = e;
    close(l.fd);
    // A failed socket is not used again: try_next opens a new one, and if no address is left the
    // line holds no stale descriptor.
    l.fd = -1;
    return try_next(l);
}

}  // namespace
