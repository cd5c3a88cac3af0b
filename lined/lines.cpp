// A line's life in the driver: connecting it by its kind, writing what the
// clients queue for it, and its hang-up (what it receives: line_receive.cpp).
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

void line_wake(Daemon& dm, Line& l) {
    for (auto& [id, c] : dm.clients)
        if (c.armed.erase(l.index)) client_send(dm, id, DRV_MSG_WAKEUP, static_cast<int16_t>(l.index), 0);
    if (!l.waiter) return;
    // After head (sequentially consistent): a consumer that set its bit
    // before our head is seen here, one that set it later sees the data.
    uint32_t* flags = &dm.rec->ring(l.index)->flags;
    if ((__atomic_load_n(flags, __ATOMIC_SEQ_CST) & RING_WAITING) &&
        (__atomic_fetch_and(flags, ~RING_WAITING, __ATOMIC_SEQ_CST) & RING_WAITING))
        client_send(dm, l.waiter, DRV_MSG_WAKEUP, static_cast<int16_t>(l.index), 0);
}

void line_set_waiter(Daemon& dm, Line& l, uint64_t id, uint32_t token) {
    RingHeader* r = dm.rec->ring(l.index);
    const uint64_t old = l.waiter;
    l.waiter = id;
    // The token first, then the bit: a consumer that set its bit before
    // it saw the token change is found here; one after it asks by a call.
    __atomic_store_n(&r->waiter, id ? token : 0, __ATOMIC_SEQ_CST);
    if (!old || old == id) return;
    if (!(__atomic_fetch_and(&r->flags, ~RING_WAITING, __ATOMIC_SEQ_CST) & RING_WAITING)) return;
    auto it = dm.clients.find(old);
    if (it == dm.clients.end()) return;
    it->second.armed.insert(l.index);
    const bool ready = dm.rec->entry(l.index)->state == LINE_FREE ||
                       (__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & RING_FAILED) ||
                       __atomic_load_n(&r->head, __ATOMIC_RELAXED) != __atomic_load_n(&r->tail, __ATOMIC_ACQUIRE);
    if (ready && it->second.armed.erase(l.index))
        client_send(dm, old, DRV_MSG_WAKEUP, static_cast<int16_t>(l.index), 0);
}

// Every queued write fails; their callers hear so.
void line_fail_writes(Daemon& dm, Line& l) {
    while (!l.out.empty()) {
        PendingWrite w = std::move(l.out.front());
        l.out.pop_front();
        if (w.client) {
            line_counter_add(dm, l, CTR_ERRORS, 1);
            client_reply_late(dm, w.client, -1, DRV_ERR_LOST);
        }
    }
}

void line_log_connect(Daemon& dm, Line& l, int16_t err) {
    const char* name = dm.rec->names[l.index].c_str();
    if (err == 0) {
        lined_log(LOG_INFO, "line %s connected (%s)", name, kind_name(l.kind));
        // Every connect that succeeds is told here: the log and the marks start.
        marks_connected(dm, l);
        logfile_start(dm, l);
    }
    else if (!l.why.empty())
        lined_log(LOG_WARNING, "line %s did not connect: %s (error %d)", name, l.why.c_str(), err);
    else
        lined_log(LOG_WARNING, "line %s did not connect: error %d", name, err);
}

namespace {

void flush_out(Daemon& dm, Line& l) {
    // A break on the way holds the writes that come after it.
    while (!l.out.empty() && l.fd >= 0 && !l.connecting && !l.break_stage) {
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
            line_fail_writes(dm, l);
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

}  // namespace

void line_flush(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    if (l.out.empty()) return;
    if (!lend_hold(dm, l)) flush_out(dm, l);
    lend_queue_state(dm, l);
}

int16_t line_connect(Daemon& dm, Line& l, uint64_t client, bool* deferred) {
    *deferred = false;
    LineEntry* e = dm.rec->entry(l.index);
    if (e->state != LINE_FREE || l.connecting || l.modem_stage) return DRV_ERR_NOT_FREE;
    // A reader of the last connection's terminal still inside its read
    // would put its bytes into the fresh ring: the slot waits for it (or
    // for its connection to go).
    if (__atomic_load_n(&dm.rec->status(l.index)->reading, __ATOMIC_SEQ_CST) != 0) return DRV_ERR_NOT_FREE;
    const uint32_t kind = dm.rec->kind(l.index);

    // A fresh connection: empty ring, fresh counters, no stale state, and
    // the driver's own words of the record put back as they were made.
    LineParamsHead head{};
    head.ring = dm.rec->ring_at[l.index];
    head.kind = kind;
    head.options = dm.rec->options_at[l.index];
    head.rows = dm.rec->rows[l.index];
    head.cols = dm.rec->cols[l.index];
    std::memcpy(dm.rec->params(l.index), &head, sizeof head);
    std::memcpy(dm.rec->base + dm.rec->options_at[l.index], &dm.rec->options(l.index), sizeof(LineOptions));
    e->params = dm.rec->params_at[l.index];
    // A standing waiter of the old connection keeps a wake-up of its own.
    line_set_waiter(dm, l, 0, 0);
    lend_connected(dm, l);
    RingHeader* r = dm.rec->ring(l.index);
    __atomic_store_n(&r->size, LINED_RING_SIZE, __ATOMIC_RELAXED);
    __atomic_store_n(&r->head, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&r->tail, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&r->reads, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&r->flags, 0, __ATOMIC_SEQ_CST);
    for (auto& c : e->counters) __atomic_store_n(&c, 0, __ATOMIC_RELAXED);
    spool_remove(dm.spool_dir, l.spool);
    int index = l.index;
    logfile_close(l.log);
    const int log_choice = l.log_choice;
    std::string log_choice_path = std::move(l.log_choice_path);
    l = Line{};
    l.index = index;
    l.kind = kind;
    l.log_choice = log_choice;
    l.log_choice_path = std::move(log_choice_path);
    line_rewatch(dm, l);  // the new fd may have the old one's number

    std::string target = dm.rec->target(l.index);
    int16_t err = 0;
    switch (kind) {
    case KIND_PTY:
        err = pty_start(l, target, dm.rec->options(l.index), dm.rec->rows[l.index], dm.rec->cols[l.index]);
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
    case KIND_SERIAL:
    case KIND_MODEM: {
        SerialSettings s;
        std::string bad = serial_settings_parse(target, s);
        if (!bad.empty()) {
            l.why = bad;
            return DRV_ERR_BAD_TARGET;
        }
        std::string number = dm.rec->dial_text(l.index);
        if (kind == KIND_MODEM && !modem_number_usable(number)) {
            l.why = number.find_first_not_of(" \t") == std::string::npos
                        ? "no number to dial: give the line a dial text first"
                        : "the dial text is no phone number (it holds control characters)";
            return DRV_ERR_NO_NUMBER;
        }
        if (serial_hanging_up(dm, l.index)) {
            l.why = s.device + ": still hanging up; try again in a moment";
            return DRV_ERR_DEVICE_LOCKED;
        }
        err = serial_start(l, s);
        if (err == 0) {
            lined_log(LOG_INFO, "line %s: %s at %s", dm.rec->names[l.index].c_str(), l.device.c_str(),
                      serial_settings_text(s).c_str());
            if (kind == KIND_MODEM) err = modem_start(dm, l);
        }
        break;
    }
    default:
        return DRV_ERR_BAD_TARGET;
    }
    if (l.telnet) {
        telnet_reset(l.tn);
        l.tn.rows = dm.rec->rows[l.index];
        l.tn.cols = dm.rec->cols[l.index];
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
    if (e->state == LINE_FREE && !l.connecting && !l.modem_stage) return DRV_ERR_NOT_CONNECTED;
    if (l.connecting) {
        client_reply_late(dm, l.connect_client, -1, DRV_ERR_LOST);
        net_cancel(l);
    }
    modem_cancel(dm, l);
    // What a reading holder put into the ring is logged before the log ends.
    lend_fed(dm, l);
    lined_log(LOG_INFO, "line %s hung up", dm.rec->names[l.index].c_str());
    logfile_stop(dm, l);
    l.quiet_at = 0;
    l.write_failed = true;
    line_fail_writes(dm, l);
    lend_revoke(dm, l);
    lend_queue_state(dm, l);
    if (l.kind == KIND_PTY) pty_hangup(dm, l);
    if (l.kind == KIND_SERIAL || l.kind == KIND_MODEM) serial_hangup(dm, l, l.kind == KIND_MODEM);
    if (l.fd >= 0) close(l.fd);
    l.fd = -1;
    // What was spooled goes with the line: nobody will read it now.
    spool_remove(dm.spool_dir, l.spool);
    l.batch.clear();
    l.held.clear();
    l.spool_retry = 0;
    // Whoever still reads the line sees it end, then find it free.
    __atomic_fetch_or(&dm.rec->ring(l.index)->flags, RING_FAILED, __ATOMIC_SEQ_CST);
    l.failed = true;
    l.ended = true;
    l.command_owner = 0;
    __atomic_store_n(&e->state, LINE_FREE, __ATOMIC_RELEASE);
    line_wake(dm, l);
    reload_retire(dm, l);
    return 0;
}
