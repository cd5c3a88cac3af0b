// The driver's event set: what each line and client is registered for.
// Registrations change only for lines marked dirty, so a pass costs what
// the lines with work cost, however many are connected.
#include <sys/epoll.h>

#include <cerrno>

#include "daemon.h"

namespace {

// The fd the line waits on and for what; events 0: not registered at all
// (a hung-up fd would wake us for nothing).
uint32_t line_events(const Line& l, int* fd) {
    *fd = -1;
    if (l.lookup_fd >= 0) {
        *fd = l.lookup_fd;
        return EPOLLIN;
    }
    uint32_t ev = 0;
    if (line_wants_read(l)) ev |= EPOLLIN;
    if (l.fd >= 0 && (l.connecting || (!l.out.empty() && !l.write_failed && !l.break_stage && !l.lend_held))) ev |= EPOLLOUT;
    if (ev) *fd = l.fd;
    return ev;
}

void set_events(Daemon& dm, int op, int fd, uint32_t events, uint64_t tag) {
    epoll_event e{};
    e.events = events;
    e.data.u64 = tag;
    if (epoll_ctl(dm.ep, op, fd, &e) == 0) return;
    // The number's old file was closed (and left the set by itself), or a
    // new file has the number already registered.
    if (errno == ENOENT) epoll_ctl(dm.ep, EPOLL_CTL_ADD, fd, &e);
    else if (errno == EEXIST) epoll_ctl(dm.ep, EPOLL_CTL_MOD, fd, &e);
}

void watch_line(Daemon& dm, Line& l) {
    Watch& w = dm.watch[l.index];
    int fd;
    uint32_t ev = line_events(l, &fd);
    if (w.fd >= 0 && w.fd != fd) {
        // Only a number the line still holds is ours to take out: a closed
        // one left the set with its file and may be someone else's now.
        if (w.fd == l.fd || w.fd == l.lookup_fd) epoll_ctl(dm.ep, EPOLL_CTL_DEL, w.fd, nullptr);
        w.fd = -1;
    }
    // A connect may close a socket and open the next under the same number.
    bool force = w.force || l.connecting;
    if (fd >= 0 && (w.fd != fd || w.events != ev || force)) {
        set_events(dm, w.fd == fd ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, ev, TAG_LINE | static_cast<uint64_t>(l.index));
        w.fd = fd;
        w.events = ev;
    }
    w.force = false;
    if (line_has_deadline(l)) dm.timed.insert(l.index);
    else dm.timed.erase(l.index);
}

}  // namespace

void line_dirty(Daemon& dm, const Line& l) {
    Watch& w = dm.watch[l.index];
    if (w.dirty) return;
    w.dirty = true;
    dm.dirty.push_back(l.index);
}

void line_rewatch(Daemon& dm, const Line& l) {
    dm.watch[l.index].force = true;
    line_dirty(dm, l);
}

void watch_lines(Daemon& dm) {
    for (size_t i = 0; i < dm.dirty.size(); ++i) {
        int index = dm.dirty[i];
        dm.watch[index].dirty = false;
        watch_line(dm, dm.lines[index]);
    }
    dm.dirty.clear();
}

void watch_client(Daemon& dm, uint64_t id, Client& c) {
    uint32_t ev = c.out.size() < CLIENT_OUT_LIMIT && client_unserved(c) < CLIENT_IN_LIMIT ? uint32_t{EPOLLIN} : 0u;
    if (!c.out.empty()) ev |= EPOLLOUT;
    if (ev == c.watched) return;
    set_events(dm, EPOLL_CTL_MOD, c.fd, ev, TAG_CLIENT | id);
    c.watched = ev;
}

void watch_add(Daemon& dm, int fd, uint32_t events, uint64_t tag) { set_events(dm, EPOLL_CTL_ADD, fd, events, tag); }
