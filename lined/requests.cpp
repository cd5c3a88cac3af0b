// The calls: one request of a client, answered at once or (connect to a
// host, write to a busy line) when the line is ready.
#include <cstring>

#include "daemon.h"
#include "driver.h"
#include "drv_errors.h"
#include "lined_log.h"

namespace {

// Carries out one client request and sends its reply. request_handle first deals with calls that
// concern no line, then checks the line number, brings lent lines up to date and branches on the
// call. It returns true once nothing more is owed to the client and false when a connect or a
// queued write will be answered later. Most failures are told as -1 with an error code beside it.
// The rings are shared with clients that read them directly, so their fields are loaded and stored
// atomically.
void reply(Daemon& dm, uint64_t id, int16_t ax, int16_t bx, const std::string& data = {}) {
    client_send(dm, id, DRV_MSG_REPLY, ax, bx, data);
}

// DRV_READ on the socket: the driver takes the bytes out of the ring on the
// caller's behalf.
void socket_read(Daemon& dm, Line& l, uint64_t id, uint16_t room) {
    RingHeader* r = dm.rec->ring(l.index);
    // The flags are loaded before the head. Bytes put in ahead of RING_FAILED are then seen below,
    // and an empty ring with the flag set really is at its end.
    uint32_t flags = __atomic_load_n(&r->flags, __ATOMIC_ACQUIRE);
    uint32_t head = __atomic_load_n(&r->head, __ATOMIC_RELAXED);
    uint32_t tail = __atomic_load_n(&r->tail, __ATOMIC_ACQUIRE);
    // Unsigned subtraction stays right when the counters wrap: head 5 and tail 0xFFFFFFFB give 10.
    uint32_t avail = head - tail;
    // More than a full ring can't be true of head and tail, so it is taken as empty rather than
    // read.
    if (avail > LINED_RING_SIZE) avail = 0;
    if (avail == 0) {
        // Zero bytes with no error means the end; a line that is merely quiet gets -1 and
        // DRV_NOTHING_YET.
        if (flags & RING_FAILED) reply(dm, id, 0, 0);
        else reply(dm, id, -1, DRV_NOTHING_YET);
        return;
    }
    uint32_t n = avail < room ? avail : room;
    if (n > DRV_MAX_WRITE) n = DRV_MAX_WRITE;
    // A caller with no room must not get a count of 0, which would read as the end.
    if (n == 0) {
        reply(dm, id, -1, DRV_NOTHING_YET);
        return;
    }
    std::string data(n, '\0');
    const uint8_t* ring = dm.rec->ring_data(l.index);
    // head and tail run on without being reduced to the ring, so each index is masked; this needs
    // a power-of-two size.
    for (uint32_t i = 0; i < n; ++i) data[i] = static_cast<char>(ring[(tail + i) & (LINED_RING_SIZE - 1)]);
    // Moved after the copy, because from here on the writer may overwrite those bytes.
    __atomic_store_n(&r->tail, tail + n, __ATOMIC_SEQ_CST);
    __atomic_store_n(&r->reads, __atomic_load_n(&r->reads, __ATOMIC_RELAXED) + 1, __ATOMIC_RELAXED);
    line_resume(dm, l);
    reply(dm, id, static_cast<int16_t>(n), 0, data);
}

}  // namespace

// One request; false when the reply comes later.
void publish_reads(Daemon& dm) {
    // Goes over every line, not just the one asked about, since clients read rings without a
    // request. The count is stored rather than added, so repeating this changes nothing.
    for (auto& l : dm.lines) {
        RingHeader* r = dm.rec->ring(l.index);
        int32_t reads = static_cast<int32_t>(__atomic_load_n(&r->reads, __ATOMIC_RELAXED));
        __atomic_store_n(&dm.rec->entry(l.index)->counters[CTR_READS], reads, __ATOMIC_RELAXED);
        lend_publish(dm, l);
    }
}

bool request_handle(Daemon& dm, uint64_t id, const DrvRequest& rq, const std::string& data) {
    // The reads a client counted in the ring are the driver's counter by the
    // time any reply comes back.
    publish_reads(dm);
    if (rq.ax == DRV_INFO) {
        reply(dm, id, 0, 0);
        return true;
    }
    // DRV_LEND_READ is the highest call number accepted; one below it that has no case ends at the
    // last reply of this function.
    if (rq.ax > DRV_LEND_READ || data.size() > DRV_MAX_WRITE) {
        reply(dm, id, -1, DRV_ERR_BAD_CALL);
        return true;
    }
    // Handled before the line is looked up, both because it names no line and because it may
    // resize dm.lines.
    if (rq.ax == DRV_RELOAD) {
        std::string said;
        const bool read = lined_reload(dm, said);
        // The message may name many lines, so it is cut to what a reply may carry. A failed reload
        // answers 1 with the text, not -1 with a code.
        if (said.size() > DRV_MAX_WRITE) said.resize(DRV_MAX_WRITE);
        reply(dm, id, read ? 0 : 1, 0, said);
        return true;
    }
    if (rq.bx >= dm.lines.size()) {
        reply(dm, id, -1, DRV_ERR_BAD_LINE);
        return true;
    }
    Line& l = dm.lines[rq.bx];
    line_dirty(dm, l);
    LineEntry* e = dm.rec->entry(l.index);
    // What a reading holder put into the ring comes before what is asked now
    // (a log started or stopped, the counters read).
    if (rq.ax != DRV_LEND_READ) lend_fed(dm, l);
    // Another reader of the ring: the driver fills it again.
    if (rq.ax == DRV_WAKEUP || rq.ax == DRV_READ || rq.ax == DRV_ROOM) lend_read_other(dm, l, id);
    switch (rq.ax) {
    case DRV_CONNECT: {
        bool deferred = false;
        int16_t err = line_connect(dm, l, id, &deferred);
        // No reply yet: the id went to line_connect, and the answer follows when the connect is
        // decided.
        if (deferred) return false;
        if (err) line_counter_add(dm, l, CTR_ERRORS, 1);
        line_log_connect(dm, l, err);
        reply(dm, id, err ? -1 : 0, err, err ? l.why : std::string());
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
        // Counted before the line is tested, so a write to a lost line adds to both writes and
        // errors, while one to a free line adds to neither.
        line_counter_add(dm, l, CTR_WRITES, 1);
        if (l.write_failed || l.fd < 0) {
            line_counter_add(dm, l, CTR_ERRORS, 1);
            reply(dm, id, -1, DRV_ERR_LOST);
            return true;
        }
        if (data.empty()) {
            // A lend's holder whose write held ours back says it is done.
            line_flush(dm, l);
            reply(dm, id, 0, 0);
            return true;
        }
        PendingWrite w;
        w.client = id;
        // The length the client gave, not that of the bytes sent, which telnet_encode may make
        // longer.
        w.count = static_cast<int>(data.size());
        if (l.telnet) telnet_encode(l.tn, reinterpret_cast<const uint8_t*>(data.data()), data.size(), w.bytes);
        else w.bytes = data;
        l.out.push_back(std::move(w));
        // Set before line_flush, which may write everything and answer at once; set afterwards, it
        // would mark an answered client as waiting.
        dm.clients[id].waiting = true;  // answered when the bytes are written
        line_flush(dm, l);
        // Looked up again because the client may be gone after the flush, and dm.clients[id] would
        // create it anew. A client that is gone or no longer waiting is owed nothing.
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
        // An owner of 0 means that no client holds the line in command mode.
        l.command_owner = rq.cx ? id : 0;
        reply(dm, id, 0, 0);
        return true;
    case DRV_WAKEUP: {
        dm.clients[id].armed.insert(l.index);
        if (rq.cx == 1 && data.size() == sizeof(uint32_t)) {
            uint32_t token = 0;
            std::memcpy(&token, data.data(), sizeof token);
            // A token of zero, or data of another length, leaves the waiter as it was; the client
            // is armed all the same.
            if (token) line_set_waiter(dm, l, id, token);
        }
        line_refill(dm, l);  // a consumer that drained the ring waits for the spool's bytes
        reply(dm, id, 0, 0);
        RingHeader* r = dm.rec->ring(l.index);
        // Tested after arming, since bytes that are already there would otherwise bring no wake. A
        // free or failed line counts as ready too, so that its reader learns of it instead of
        // waiting. The wake follows the reply to this call.
        bool ready = e->state == LINE_FREE || (__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & RING_FAILED) ||
                     __atomic_load_n(&r->head, __ATOMIC_RELAXED) != __atomic_load_n(&r->tail, __ATOMIC_ACQUIRE);
        if (ready) line_wake(dm, l);
        return true;
    }
    case DRV_ROOM:
        line_resume(dm, l);
        reply(dm, id, 0, 0);
        return true;
    case DRV_BREAK: {
        if (e->state == LINE_FREE) {
            reply(dm, id, -1, DRV_ERR_NOT_CONNECTED);
            return true;
        }
        int16_t err = serial_break(dm, l);
        if (err == 0) lined_log(LOG_INFO, "line %s: break", dm.rec->names[l.index].c_str());
        reply(dm, id, err ? -1 : 0, err);
        return true;
    }
    case DRV_BUSY: {
        if (e->state == LINE_FREE) {
            reply(dm, id, -1, DRV_ERR_NOT_CONNECTED);
            return true;
        }
        std::string job;
        const int busy = pty_foreground_job(l, job);
        // A negative result means the line can't tell; zero or more goes back as it is, with the
        // job's text.
        if (busy < 0) reply(dm, id, -1, DRV_ERR_NOT_SUPPORTED);
        else reply(dm, id, static_cast<int16_t>(busy), 0, job);
        return true;
    }
    case DRV_LEND:
        lend_request(dm, l, id);
        return true;
    case DRV_LEND_READ:
        lend_read_request(dm, l, id, rq.cx, data);
        return true;
    case DRV_SIZE: {
        int16_t err = line_set_size(dm, l, data);
        reply(dm, id, err ? -1 : 0, err);
        return true;
    }
    case DRV_SERIAL: {
        std::string said;
        // The text said serves twice, for the log on success and for the client in either case.
        int16_t err = e->state == LINE_FREE ? static_cast<int16_t>(DRV_ERR_NOT_CONNECTED) : serial_reset(dm, l, data, said);
        if (err == 0) lined_log(LOG_INFO, "line %s: now %s", dm.rec->names[l.index].c_str(), said.c_str());
        reply(dm, id, err ? -1 : 0, err, said);
        return true;
    }
    case DRV_LOG: {
        std::string said;
        int16_t err = logfile_request(dm, l, rq.cx, data, said);
        if (said.size() > DRV_MAX_WRITE) said.resize(DRV_MAX_WRITE);
        reply(dm, id, err ? -1 : 0, err, said);
        return true;
    }
    case DRV_KEEP: {
        std::string said;
        int16_t reason = keep_request(dm, l, data, said);
        if (said.size() > DRV_MAX_WRITE) said.resize(DRV_MAX_WRITE);
        // A refusal is 1 with its reason, unlike the -1 of most other calls.
        reply(dm, id, reason ? 1 : 0, reason, said);
        return true;
    }
    }
    reply(dm, id, -1, DRV_ERR_BAD_CALL);
    return true;
}

