// A line's life in the driver: connecting it by its kind, moving what it
// receives into its ring (stopping when the ring is full), writing what the
// clients queue for it, its failure and its hang-up.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "daemon.h"
#include "lined_log.h"
#include "driver.h"
#include "drv_errors.h"

int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void line_counter_add(Daemon& dm, const Line& l, int which, int32_t n) {
    int32_t* c = &dm.rec->entry(l.index)->counters[which];
    __atomic_store_n(c, static_cast<int32_t>(static_cast<uint32_t>(*c) + static_cast<uint32_t>(n)), __ATOMIC_RELAXED);
}

size_t ring_free(Daemon& dm, const Line& l) {
    RingHeader* r = dm.rec->ring(l.index);
    uint32_t head = __atomic_load_n(&r->head, __ATOMIC_RELAXED);
    uint32_t tail = __atomic_load_n(&r->tail, __ATOMIC_SEQ_CST);
    uint32_t used = head - tail;
    return used >= LINED_RING_SIZE ? 0 : LINED_RING_SIZE - used;  // a consumer's wild tail counts as full
}

void ring_append(Daemon& dm, Line& l, const uint8_t* p, size_t n) {
    if (n == 0) return;
    RingHeader* r = dm.rec->ring(l.index);
    uint8_t* data = dm.rec->ring_data(l.index);
    const uint32_t size = LINED_RING_SIZE;
    uint32_t head = __atomic_load_n(&r->head, __ATOMIC_RELAXED);
    uint32_t at = head & (size - 1);
    size_t first = size - at < n ? size - at : n;
    std::memcpy(data + at, p, first);
    if (first < n) std::memcpy(data, p + first, n - first);
    __atomic_store_n(&r->head, head + static_cast<uint32_t>(n), __ATOMIC_RELEASE);
    line_counter_add(dm, l, CTR_RECEIVED, static_cast<int32_t>(n));
    line_wake(dm, l);
}

void line_wake(Daemon& dm, Line& l) {
    for (auto& [id, c] : dm.clients)
        if (c.armed.erase(l.index)) client_send(dm, id, DRV_MSG_WAKEUP, static_cast<int16_t>(l.index), 0);
}

bool line_wants_read(const Line& l) { return l.fd >= 0 && !l.connecting && !l.failed && !l.stalled; }

// Every queued write fails; their callers hear so.
static void fail_writes(Daemon& dm, Line& l) {
    while (!l.out.empty()) {
        PendingWrite w = std::move(l.out.front());
        l.out.pop_front();
        if (w.client) {
            line_counter_add(dm, l, CTR_ERRORS, 1);
            client_reply_late(dm, w.client, -1, DRV_ERR_LOST);
        }
    }
}

void line_log_connect(const Daemon& dm, const Line& l, int16_t err) {
    const char* name = dm.rec->names[l.index].c_str();
    if (err == 0)
        lined_log(LOG_INFO, "line %s connected (%s)", name, kind_name(l.kind));
    else
        lined_log(LOG_WARNING, "line %s did not connect: error %d", name, err);
}

void line_fail(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    if (l.failed) return;
    lined_log(LOG_NOTICE, "line %s ended: %s", dm.rec->names[l.index].c_str(),
              l.kind == KIND_PTY ? "its program is gone" : "the host closed the connection");
    l.failed = true;
    l.write_failed = true;
    fail_writes(dm, l);
    RingHeader* r = dm.rec->ring(l.index);
    // After the last byte's head: a reader that sees the flag sees them all.
    __atomic_fetch_or(&r->flags, RING_FAILED, __ATOMIC_SEQ_CST);
    line_wake(dm, l);
}

void line_resume(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    if (!l.stalled) return;
    if (ring_free(dm, l) == 0) {
        // Still full: keep the stall flag up so the consumer calls again.
        __atomic_fetch_or(&dm.rec->ring(l.index)->flags, RING_STALLED, __ATOMIC_SEQ_CST);
        if (ring_free(dm, l) == 0) return;
    }
    l.stalled = false;
    __atomic_fetch_and(&dm.rec->ring(l.index)->flags, ~RING_STALLED, __ATOMIC_SEQ_CST);
}

// The ring is full: stop reading, and tell the consumer to call us back.
// The second look at the room closes the race with a consumer that took
// bytes between our first look and the flag.
static bool stall_if_full(Daemon& dm, Line& l) {
    if (ring_free(dm, l) > 0) return false;
    __atomic_fetch_or(&dm.rec->ring(l.index)->flags, RING_STALLED, __ATOMIC_SEQ_CST);
    if (ring_free(dm, l) > 0) {
        __atomic_fetch_and(&dm.rec->ring(l.index)->flags, ~RING_STALLED, __ATOMIC_SEQ_CST);
        return false;
    }
    l.stalled = true;
    return true;
}

void line_read(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    uint8_t buf[16384];
    // A bounded number of reads per wake-up keeps the other lines and clients served.
    for (int round = 0; round < 8 && line_wants_read(l); ++round) {
        if (stall_if_full(dm, l)) return;
        size_t room = ring_free(dm, l);
        // Telnet data never grows in filtering, so `room` raw bytes always fit.
        size_t want = room < sizeof buf ? room : sizeof buf;
        ssize_t n = read(l.fd, buf, want);
        if (n > 0) {
            if (l.telnet) {
                std::string data, reply;
                telnet_receive(l.tn, buf, static_cast<size_t>(n), data, reply);
                ring_append(dm, l, reinterpret_cast<const uint8_t*>(data.data()), data.size());
                if (!reply.empty() && !l.write_failed) {
                    PendingWrite w;
                    w.bytes = reply;
                    l.out.push_back(std::move(w));
                    line_flush(dm, l);
                }
            } else {
                ring_append(dm, l, buf, static_cast<size_t>(n));
            }
            if (static_cast<size_t>(n) < want) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The program is gone and nothing more is buffered.
            if (l.child_exited && now_ms() >= l.exit_deadline) line_fail(dm, l);
            return;
        }
        // End of file, or EIO once a pty's program and its heirs have closed it.
        if (n < 0 && errno != EIO) line_counter_add(dm, l, CTR_ERRORS, 1);
        line_fail(dm, l);
        return;
    }
}

void line_flush(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    while (!l.out.empty() && l.fd >= 0 && !l.connecting) {
        PendingWrite& w = l.out.front();
        while (w.off < w.bytes.size()) {
            ssize_t n = write(l.fd, w.bytes.data() + w.off, w.bytes.size() - w.off);
            if (n > 0) {
                w.off += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            line_counter_add(dm, l, CTR_ERRORS, 1);
            lined_log(LOG_WARNING, "line %s: write failed: %s", dm.rec->names[l.index].c_str(),
                      n < 0 ? std::strerror(errno) : "nothing written");
            l.write_failed = true;
            fail_writes(dm, l);
            return;
        }
        PendingWrite done = std::move(w);
        l.out.pop_front();
        if (done.client) {
            line_counter_add(dm, l, CTR_SENT, done.count);
            client_reply_late(dm, done.client, static_cast<int16_t>(done.count), 0);
        }
    }
}

int16_t line_connect(Daemon& dm, Line& l, uint64_t client, bool* deferred) {
    *deferred = false;
    LineEntry* e = dm.rec->entry(l.index);
    if (e->state != LINE_FREE || l.connecting) return DRV_ERR_NOT_FREE;
    const uint32_t kind = dm.rec->kind(l.index);

    // A fresh connection: empty ring, fresh counters, no stale state, and
    // the driver's own words of the record put back as they were made.
    LineParamsHead head{};
    head.ring = dm.rec->ring_at[l.index];
    head.kind = kind;
    head.options = dm.rec->options_at[l.index];
    std::memcpy(dm.rec->params(l.index), &head, sizeof head);
    std::memcpy(dm.rec->base + dm.rec->options_at[l.index], &dm.rec->options(l.index), sizeof(LineOptions));
    e->params = dm.rec->params_at[l.index];
    RingHeader* r = dm.rec->ring(l.index);
    __atomic_store_n(&r->size, LINED_RING_SIZE, __ATOMIC_RELAXED);
    __atomic_store_n(&r->head, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&r->tail, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&r->reads, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&r->flags, 0, __ATOMIC_SEQ_CST);
    for (auto& c : e->counters) __atomic_store_n(&c, 0, __ATOMIC_RELAXED);
    int index = l.index;
    l = Line{};
    l.index = index;
    l.kind = kind;
    line_rewatch(dm, l);  // the new fd may have the old one's number

    std::string target = dm.rec->target(l.index);
    int16_t err = 0;
    switch (kind) {
    case KIND_PTY:
        err = pty_start(l, target, dm.rec->options(l.index));
        break;
    case KIND_TCP:
    case KIND_TELNET: {
        std::string host;
        int port;
        if (!parse_host_port(target, host, port)) return DRV_ERR_BAD_TARGET;
        l.telnet = kind == KIND_TELNET;
        err = net_start(l, host, port);
        break;
    }
    case KIND_DIAL: {
        std::string host;
        int port;
        std::string dial = dm.rec->dial_text(l.index);
        if (dial.find_first_not_of(" \t") == std::string::npos) return DRV_ERR_BAD_DIAL;
        if (!parse_host_port(dial, host, port, 23)) return DRV_ERR_BAD_DIAL;
        l.telnet = port == 23;
        l.kind = l.telnet ? KIND_TELNET : KIND_TCP;
        err = net_start(l, host, port);
        break;
    }
    case KIND_SERIAL: {
        std::string dev;
        int baud;
        if (!parse_serial(target, dev, baud)) return DRV_ERR_BAD_TARGET;
        err = serial_start(l, dev, baud);
        break;
    }
    default:
        return DRV_ERR_BAD_TARGET;
    }
    if (l.telnet) {
        telnet_reset(l.tn);
        if (dm.rec->options(l.index).profile == PROFILE_XTERM) l.tn.term_name = "XTERM";
    }
    if (err > 0) return err;
    if (err < 0) {  // the connect goes on in the event loop
        l.connect_client = client;
        *deferred = true;
        return 0;
    }
    __atomic_store_n(&e->state, LINE_CONNECTED, __ATOMIC_RELEASE);
    return 0;
}

int16_t line_disconnect(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    LineEntry* e = dm.rec->entry(l.index);
    if (e->state == LINE_FREE && !l.connecting) return DRV_ERR_NOT_CONNECTED;
    if (l.connecting) {
        client_reply_late(dm, l.connect_client, -1, DRV_ERR_LOST);
        net_cancel(l);
    }
    lined_log(LOG_INFO, "line %s hung up", dm.rec->names[l.index].c_str());
    l.write_failed = true;
    fail_writes(dm, l);
    if (l.kind == KIND_PTY) pty_hangup(dm, l);
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
    // Whoever still reads the line sees it end, then find it free.
    __atomic_fetch_or(&dm.rec->ring(l.index)->flags, RING_FAILED, __ATOMIC_SEQ_CST);
    l.failed = true;
    l.command_owner = 0;
    __atomic_store_n(&e->state, LINE_FREE, __ATOMIC_RELEASE);
    line_wake(dm, l);
    reload_retire(dm, l);
    return 0;
}
