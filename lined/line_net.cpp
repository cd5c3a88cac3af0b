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

#include "daemon.h"
#include "drv_errors.h"

namespace {

constexpr int CONNECT_TIMEOUT_MS = 10000;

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
        l.last_errno = errno;
        close(fd);
    }
    l.connecting = false;
    return error_of(l.last_errno);
}

}  // namespace

int16_t net_start(Line& l, const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port);
    int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (r != 0) return r == EAI_MEMORY ? DRV_ERR_RESOURCES : DRV_ERR_NO_HOST;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        sockaddr_storage ss{};
        std::memcpy(&ss, a->ai_addr, a->ai_addrlen);
        l.addrs.push_back(ss);
        l.addr_lens.push_back(a->ai_addrlen);
    }
    freeaddrinfo(res);
    if (l.addrs.empty()) return DRV_ERR_NO_HOST;
    l.connect_deadline = now_ms() + CONNECT_TIMEOUT_MS;
    l.last_errno = ECONNREFUSED;
    return try_next(l);
}

int16_t net_progress(Line& l, bool timed_out) {
    if (timed_out) {
        if (l.fd >= 0) close(l.fd);
        l.fd = -1;
        l.connecting = false;
        return DRV_ERR_TIMED_OUT;
    }
    int e = 0;
    socklen_t len = sizeof e;
    if (getsockopt(l.fd, SOL_SOCKET, SO_ERROR, &e, &len) != 0) e = errno;
    if (e == 0) {
        l.connecting = false;
        return 0;
    }
    if (e == EINPROGRESS || e == EALREADY) return -1;
    l.last_errno = e;
    close(l.fd);
    l.fd = -1;
    return try_next(l);
}
