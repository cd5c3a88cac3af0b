// What a line receives, in order: into its ring while the ring has room,
// then into its spool file, and from the spool back into the ring as the
// consumer drains it. The line is read no further (the host waits) only
// when the spool is at its limit or cannot be written.
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "daemon.h"
#include "driver.h"
#include "lined_log.h"

namespace {

constexpr size_t LINE_READ_SIZE = 16384;
// A pty's read gives at most what its line discipline holds (4 KiB less a
// byte), refilled as it is read: a read that full is no sign that the
// program has paused, so reading goes on.
constexpr size_t PTY_READ_MOST = 4095;
// What goes to the spool is gathered to this much first: a pty gives at
// most 4 KiB a read, and a file write per read was half the cost of a
// hidden line.
constexpr size_t SPOOL_BATCH = 65536;
constexpr int64_t SPOOL_RETRY_MS = 1000;

bool line_backlog(const Line& l) { return spool_held(l.spool) > 0 || !l.batch.empty() || !l.held.empty(); }
uint64_t backlog_bytes(const Line& l) { return spool_held(l.spool) + l.batch.size() + l.held.size(); }

void ring_publish(Daemon& dm, Line& l, uint32_t head, size_t n) {
    __atomic_store_n(&dm.rec->ring(l.index)->head, head + static_cast<uint32_t>(n), __ATOMIC_SEQ_CST);
    line_wake(dm, l);
}

void ring_put(Daemon& dm, Line& l, const uint8_t* p, size_t n) {
    if (n == 0) return;
    uint8_t* data = dm.rec->ring_data(l.index);
    uint32_t head = __atomic_load_n(&dm.rec->ring(l.index)->head, __ATOMIC_RELAXED);
    uint32_t at = head & (LINED_RING_SIZE - 1);
    size_t first = std::min<size_t>(LINED_RING_SIZE - at, n);
    std::memcpy(data + at, p, first);
    if (first < n) std::memcpy(data, p + first, n - first);
    ring_publish(dm, l, head, n);
}

void spool_trouble(Daemon& dm, Line& l, const char* what, int e) {
    l.spool_retry = now_ms() + SPOOL_RETRY_MS;
    if (l.spool_logged) return;
    l.spool_logged = true;
    const char* dir = dm.spool_dir.path.empty() ? "(no directory)" : dm.spool_dir.path.c_str();
    lined_log(LOG_WARNING, "line %s: cannot %s its spool in %s (%s); the line waits until it can",
              dm.rec->names[l.index].c_str(), what, dir, std::strerror(e));
}

// Bytes the spool has room for now: none while it is off, waiting for a
// retry, or at its limit.
size_t spool_room(Daemon& dm, const Line& l) {
    uint64_t limit = dm.rec->options(l.index).spool;
    if (limit == 0 || l.spool_retry != 0) return 0;
    uint64_t used = spool_size(l.spool) + l.batch.size();
    return used >= limit ? 0 : static_cast<size_t>(std::min<uint64_t>(limit - used, LINE_READ_SIZE));
}

// Moves the spool's bytes, then the held ones, into the ring while it has room.
void refill(Daemon& dm, Line& l) {
    RingHeader* r = dm.rec->ring(l.index);
    uint8_t* data = dm.rec->ring_data(l.index);
    size_t room = ring_free(dm, l);
    while (room > 0 && spool_held(l.spool) > 0) {
        uint32_t head = __atomic_load_n(&r->head, __ATOMIC_RELAXED);
        uint32_t at = head & (LINED_RING_SIZE - 1);
        size_t want = std::min<size_t>(room, LINED_RING_SIZE - at);
        size_t got = 0;
        int e = spool_take(l.spool, data + at, want, &got);
        if (got > 0) ring_publish(dm, l, head, got);
        room -= got;
        if (e == EIO) {
            // The file was cut behind our back: what it lost cannot come back.
            lined_log(LOG_ERR, "line %s: its spool was cut short; %llu bytes are lost", dm.rec->names[l.index].c_str(),
                      static_cast<unsigned long long>(spool_held(l.spool)));
            line_counter_add(dm, l, CTR_ERRORS, 1);
            l.spool.start = l.spool.end;
            break;
        }
        if (e) {
            spool_trouble(dm, l, "read", e);
            return;
        }
    }
    // After the file, the batch not yet written and then the held bytes,
    // straight from memory.
    for (std::string* mem : {&l.batch, &l.held}) {
        if (spool_held(l.spool) != 0 || room == 0 || mem->empty()) continue;
        if (mem == &l.held && !l.batch.empty()) break;
        size_t n = std::min(room, mem->size());
        ring_put(dm, l, reinterpret_cast<const uint8_t*>(mem->data()), n);
        mem->erase(0, n);
        room -= n;
    }
}

// Writes the batch to the spool; what the spool refuses is held and the
// line waits.
void batch_write(Daemon& dm, Line& l) {
    if (l.batch.empty()) return;
    size_t written = 0;
    int e = spool_create(dm.spool_dir, l.spool, dm.vector, l.index);
    if (e == 0) e = spool_append(l.spool, reinterpret_cast<const uint8_t*>(l.batch.data()), l.batch.size(), &written);
    if (e) {
        l.held.assign(l.batch, written, std::string::npos);
        l.batch.clear();
        spool_trouble(dm, l, l.spool.fd >= 0 ? "write" : "create", e);
        l.stalled = true;
        return;
    }
    l.batch.clear();
    if (l.spool_logged) {
        lined_log(LOG_NOTICE, "line %s: spooling again", dm.rec->names[l.index].c_str());
        l.spool_logged = false;
    }
}

// While the line has a backlog or is stalled, the ring is full and the
// consumer is asked (RING_STALLED) to call back once it has room. The
// second look at the room closes the race with a consumer that took bytes
// between our first look and the flag.
void ask_for_room(Daemon& dm, Line& l) {
    uint32_t* flags = &dm.rec->ring(l.index)->flags;
    for (;;) {
        if (!line_backlog(l) && !l.stalled) {
            __atomic_fetch_and(flags, ~RING_STALLED, __ATOMIC_SEQ_CST);
            return;
        }
        __atomic_fetch_or(flags, RING_STALLED, __ATOMIC_SEQ_CST);
        if (ring_free(dm, l) == 0) return;
        __atomic_fetch_and(flags, ~RING_STALLED, __ATOMIC_SEQ_CST);
        // Progress is what left the backlog, not the ring's room: a consumer
        // may take all of a refill before we look again.
        const uint64_t before = backlog_bytes(l);
        if (line_backlog(l)) refill(dm, l);
        if (!line_backlog(l)) l.stalled = false;  // the ring has room: reading may go on
        else if (backlog_bytes(l) == before) return;  // the spool cannot be read now: its retry comes
    }
}

// A failed line reads as lost only once its backlog is delivered; its
// spool goes then.
void finish_if_drained(Daemon& dm, Line& l) {
    // A holder inside its read may still put bytes before the end.
    if (!l.failed || l.ended || line_backlog(l) || lend_reading(l)) return;
    spool_remove(dm.spool_dir, l.spool);
    l.spool_retry = 0;
    l.ended = true;
    // After the last byte's head: a reader that sees the flag sees them all.
    __atomic_fetch_or(&dm.rec->ring(l.index)->flags, RING_FAILED, __ATOMIC_SEQ_CST);
    line_wake(dm, l);
}

// Bytes just received: the ring takes what it has room for while nothing
// waits before them, the spool the rest; what the spool refuses is held
// (at most a batch and a read) and the line waits.
void store(Daemon& dm, Line& l, const uint8_t* p, size_t n, size_t ring_room) {
    marks_output(dm, l, p, n);
    logfile_feed(dm, l, p, n);
    size_t first = std::min(n, ring_room);
    ring_put(dm, l, p, first);
    p += first;
    n -= first;
    if (n == 0) return;
    l.batch.append(reinterpret_cast<const char*>(p), n);
    if (l.batch.size() >= SPOOL_BATCH) batch_write(dm, l);
    ask_for_room(dm, l);
}

}  // namespace

size_t ring_free(Daemon& dm, const Line& l) {
    RingHeader* r = dm.rec->ring(l.index);
    uint32_t head = __atomic_load_n(&r->head, __ATOMIC_RELAXED);
    uint32_t tail = __atomic_load_n(&r->tail, __ATOMIC_SEQ_CST);
    uint32_t used = head - tail;
    return used >= LINED_RING_SIZE ? 0 : LINED_RING_SIZE - used;  // a consumer's wild tail counts as full
}

// A terminal lent for reading is its holder's to read, and the ring its to fill.
bool line_wants_read(const Line& l) {
    return l.fd >= 0 && !l.connecting && !l.failed && !l.stalled && !lend_reading(l);
}

void line_refill(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    refill(dm, l);
    ask_for_room(dm, l);
    finish_if_drained(dm, l);
}

void line_resume(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    refill(dm, l);
    // Reading goes on; a read that finds no room stalls the line again.
    if (l.held.empty()) l.stalled = false;
    ask_for_room(dm, l);
    finish_if_drained(dm, l);
}

void line_spool_retry(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    l.spool_retry = 0;
    refill(dm, l);
    if (!l.held.empty() && !l.failed) {
        // The held bytes go after the spool's; then reading goes on.
        size_t written = 0;
        int e = spool_create(dm.spool_dir, l.spool, dm.vector, l.index);
        if (e == 0) e = spool_append(l.spool, reinterpret_cast<const uint8_t*>(l.held.data()), l.held.size(), &written);
        l.held.erase(0, written);
        if (e) spool_trouble(dm, l, l.spool.fd >= 0 ? "write" : "create", e);
    }
    if (l.held.empty() && l.spool_retry == 0) l.stalled = false;
    ask_for_room(dm, l);
    finish_if_drained(dm, l);
}

void line_fail(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    if (l.failed) return;
    lined_log(LOG_NOTICE, "line %s ended: %s", dm.rec->names[l.index].c_str(),
              l.kind == KIND_PTY                                ? "its program is gone"
              : l.kind == KIND_SERIAL || l.kind == KIND_MODEM ? "the device hung up"
                                                                : "the host closed the connection");
    l.failed = true;
    l.write_failed = true;
    line_fail_writes(dm, l);
    lend_revoke(dm, l);
    lend_queue_state(dm, l);
    finish_if_drained(dm, l);
}

int64_t line_deadline(const Line& l, int64_t now) {
    int64_t t = 0;
    auto consider = [&](int64_t d) {
        if (d > now && (t == 0 || d < t)) t = d;
    };
    if (l.connecting || l.modem_stage) consider(l.connect_deadline);
    if (l.carrier_at) consider(l.carrier_at);
    if (l.break_stage) consider(l.break_at);
    if (l.child_exited && !l.failed) consider(l.exit_deadline);
    if (l.spool_retry) consider(l.spool_retry);
    if (l.quiet_at) consider(l.quiet_at);
    if (l.fed_at) consider(l.fed_at);
    return t;
}

bool line_has_deadline(const Line& l) {
    return l.connecting || l.modem_stage || (l.child_exited && !l.failed) || l.spool_retry != 0 || l.carrier_at != 0 ||
           l.break_stage != 0 || l.quiet_at != 0 || l.fed_at != 0;
}

void line_deliver(Daemon& dm, Line& l, const uint8_t* p, size_t n) {
    line_counter_add(dm, l, CTR_RECEIVED, static_cast<int32_t>(n));
    store(dm, l, p, n, line_backlog(l) ? 0 : ring_free(dm, l));
}

void line_read(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    uint8_t buf[LINE_READ_SIZE];
    // A bounded number of reads per wake-up keeps the other lines and clients served.
    for (int round = 0; round < 8 && line_wants_read(l); ++round) {
        size_t ring_room = line_backlog(l) ? 0 : ring_free(dm, l);
        size_t room = l.held.empty() ? std::min(ring_room + spool_room(dm, l), sizeof buf) : 0;
        if (room == 0) {
            l.stalled = true;
            ask_for_room(dm, l);
            if (l.stalled) return;
            continue;
        }
        // Telnet data never grows in filtering, so `room` raw bytes always fit.
        ssize_t n = read(l.fd, buf, room);
        if (n > 0) {
            if (l.telnet) {
                std::string data, reply;
                telnet_receive(l.tn, buf, static_cast<size_t>(n), data, reply);
                line_counter_add(dm, l, CTR_RECEIVED, static_cast<int32_t>(data.size()));
                store(dm, l, reinterpret_cast<const uint8_t*>(data.data()), data.size(), ring_room);
                if (!reply.empty() && !l.write_failed) {
                    PendingWrite w;
                    w.bytes = reply;
                    l.out.push_back(std::move(w));
                    line_flush(dm, l);
                }
            } else {
                // The LF of a modem's CONNECT whose CR ended the read before.
                const size_t skip = l.modem_lf_due && buf[0] == '\n' ? 1 : 0;
                l.modem_lf_due = false;
                line_counter_add(dm, l, CTR_RECEIVED, static_cast<int32_t>(n - skip));
                store(dm, l, buf + skip, static_cast<size_t>(n) - skip, ring_room);
            }
            const size_t full = l.kind == KIND_PTY ? std::min(room, PTY_READ_MOST) : room;
            if (static_cast<size_t>(n) < full) return;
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
