// The daemon's state while it serves: its lines, its clients, the children
// it is hanging up. Used by the event loop and the line kinds.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <iconv.h>

#include "driver.h"
#include "lined.h"
#include "log_strip.h"
#include "serial_settings.h"

int64_t now_ms();

struct Telnet {
    int state = 0;
    uint8_t verb = 0;       // WILL/WONT/DO/DONT waiting for its option
    std::string sb;         // subnegotiation being collected
    bool sb_overflow = false;
    bool us[256] = {};      // options we perform
    bool him[256] = {};     // options the host performs
    bool after_cr = false;  // CR NUL from the host stands for CR
    const char* term_name = "VELTERM";   // announced when the host asks (TERMINAL-TYPE)
    uint16_t rows = LINE_DEFAULT_ROWS;   // what NAWS says
    uint16_t cols = LINE_DEFAULT_COLS;
};
void telnet_reset(Telnet& t);
// Received bytes: the data goes to `data`, negotiation answers to `reply`.
void telnet_receive(Telnet& t, const uint8_t* p, size_t n, std::string& data, std::string& reply);
// A new size: NAWS with it when the host agreed to NAWS ("" otherwise).
void telnet_resize(Telnet& t, uint16_t rows, uint16_t cols, std::string& out);
// Bytes to send, with IAC doubled and CR as CR NUL outside binary mode.
void telnet_encode(const Telnet& t, const uint8_t* p, size_t n, std::string& out);

struct PendingWrite {
    uint64_t client = 0;  // 0: the driver's own bytes (telnet answers)
    std::string bytes;    // as they go on the wire
    size_t off = 0;
    int count = 0;        // the caller's bytes, the reply's ax
};

// A host name being looked up on a helper thread: getaddrinfo may wait
// for a name server, and the driver must keep serving meanwhile.
struct Lookup {
    std::mutex lock;
    int rc = -1;
    std::vector<sockaddr_storage> addrs;
    std::vector<socklen_t> addr_lens;
};

// A line's spool file (spool.cpp): bytes start..end follow what is in
// the ring. Space before `freed` has been given back to the file system.
struct Spool {
    int fd = -1;  // held open and locked while the line needs it
    std::string name;
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t freed = 0;
    bool punch = true;  // the file system gives back space inside a file
};
inline uint64_t spool_held(const Spool& s) { return s.end - s.start; }
inline uint64_t spool_size(const Spool& s) { return s.end - s.freed; }  // what it takes on disk

struct SpoolDir {
    int fd = -1;
    std::string path;
};

std::string spool_dir_path();
// Opens (with create: makes) the directory, 0700 and our own. 0 or an errno.
int spool_dir_open(SpoolDir& d, bool create);
void spool_dir_close(SpoolDir& d);
// Removes the spool files that no running driver holds.
void spool_sweep(SpoolDir& d);
// Makes the line's file (O_EXCL, never through a link). 0 or an errno.
int spool_create(SpoolDir& d, Spool& s, int vector, int line);
void spool_remove(SpoolDir& d, Spool& s);
// Writes all n bytes at the end (0), or stops at an error (its errno);
// *written says how far it got either way.
int spool_append(Spool& s, const uint8_t* p, size_t n, size_t* written);
// Takes up to n bytes from the start; 0 or an errno (EIO: the file is
// shorter than what was written to it).
int spool_take(Spool& s, uint8_t* p, size_t n, size_t* got);

// A line's log file while the driver writes it (logfile.cpp).
struct LineLog {
    int fd = -1;
    std::string path;         // as opened, absolute
    std::string why;          // why it was stopped, "" while it runs
    uint32_t format = LOG_FORMAT_RAW;
    bool time = false;        // each line starts with its time
    bool line_start = true;
    LogStrip strip;
    iconv_t cd = reinterpret_cast<iconv_t>(-1);  // charset to UTF-8 for a text log, -1 none needed
    std::string partial;      // a character cut by a read
};
// What `veldrv log` chose for a line; kept across its connects.
enum { LOG_CHOICE_OPTION = 0, LOG_CHOICE_FILE = 1, LOG_CHOICE_OFF = 2 };
inline constexpr const char* LOG_DEFAULT_NAME = "%n-%d.log";

struct Line {
    int index = 0;
    uint32_t kind = 0;  // as connected: a dial line becomes tcp or telnet
    int fd = -1;
    bool connecting = false;
    uint64_t connect_client = 0;
    int64_t connect_deadline = 0;
    std::shared_ptr<Lookup> lookup;  // while the name is looked up
    int lookup_fd = -1;              // readable when the lookup is done
    std::vector<sockaddr_storage> addrs;
    std::vector<socklen_t> addr_lens;
    size_t next_addr = 0;
    int last_errno = 0;
    pid_t pid = -1;     // the pty line's program, until reaped
    pid_t pgid = -1;    // its process group (its own session)
    bool child_exited = false;
    int64_t exit_deadline = 0;  // after the program ended: give up waiting for EIO
    bool telnet = false;
    Telnet tn;
    bool failed = false;        // RING_FAILED is set
    bool removed = false;       // gone from a re-read table: retired once free
    bool write_failed = false;  // the line no longer takes bytes
    bool stalled = false;       // no room in ring or spool: not reading the line
    bool ended = false;         // RING_FAILED is published: the backlog is delivered
    Spool spool;                // what the full ring could not take, in order
    std::string batch;          // on its way to the spool, after the file's bytes (at most 64 KiB and a read)
    std::string held;           // refused by the spool: at most a batch and a read, after the spool
    int64_t spool_retry = 0;    // the spool failed: tried again then
    bool spool_logged = false;  // its failure is in the log
    std::deque<PendingWrite> out;
    uint64_t command_owner = 0;
    uint64_t waiter = 0;  // the client whose RING_WAITING bit we answer (its token is in the ring)
    std::string why;            // the last connect's failure in words: device (or host:port) and cause
    std::string peer;           // tcp and telnet: the host:port being connected
    // Serial and modem lines (line_serial.cpp, line_modem.cpp).
    std::string device;         // the device's real path while the line has it
    std::string lock_path;      // our UUCP lock file, "" none
    int modem_stage = 0;        // MODEM_* while the AT dialog runs, 0 none
    std::string modem_in;       // the modem's answer line being read
    bool modem_lf_due = false;  // CONNECT's CR ended a read: its LF may start the next
    int64_t carrier_at = 0;     // the next look at DCD, 0 none
    int break_stage = 0;        // BREAK_* while a break is sent: the line's writes wait
    int64_t break_at = 0;
    int64_t break_limit = 0;    // give up waiting for the output to drain
    // The log and the marks (logfile.cpp, marks.cpp).
    LineLog log;
    int log_choice = LOG_CHOICE_OPTION;
    std::string log_choice_path;
    LogStrip scan;              // where the output stands, for the bells
    int64_t quiet_at = 0;       // the line is marked quiet then (silence=), 0 none
    // Its terminal lent to a client (lend.cpp).
    uint64_t lend_client = 0;
    uint32_t lend_number = 0;
    bool lend_held = false;     // out waits for the holder's write to end
    uint32_t lent_writes_seen = 0, lent_bytes_seen = 0;  // the holder's counts already in the counters
    // The holder reading the terminal itself (DRV_LEND_READ): the driver
    // neither reads it nor puts anything into the ring meanwhile.
    bool read_lent = false;     // read_lent in the status names the lend
    bool read_wait = false;     // taken back while the holder was inside a read: its bytes come first
    uint64_t read_client = 0;   // the holder's connection that reads the ring
    uint32_t fed_head = 0;      // the ring's head as far as the log, marks and counters have it
    int64_t fed_at = 0;         // the holder's bytes are taken then, 0 none due
};

// A serial or modem device being hung up: the line is free already, the
// device stays open (and locked) until the modem has gone on hook.
struct SerialHangup {
    int line = -1;
    int fd = -1;
    std::string device;
    std::string lock_path;
    int stage = 0;
    int64_t at = 0;
    bool modem_lines = true;  // the device has DTR and DCD (a pty has not)
};

struct Client {
    int fd = -1;
    uint32_t watched = 0;  // the events it is registered for
    std::string in;
    size_t in_at = 0;     // bytes of `in` already served (let go in large steps, not per request)
    std::string out;
    std::set<int> armed;  // lines with a wake-up asked for
    bool waiting = false; // its last request is answered later
    bool dead = false;    // its socket failed: closed at the next sweep
    std::vector<std::pair<int, uint32_t>> lends;  // lines lent to it, with the lends' numbers
    std::vector<std::pair<int, uint32_t>> read_lends;  // lent terminals it read, with the lends' numbers
};

struct Dying {
    pid_t pid;
    pid_t pgid;
    int64_t kill_at;  // 0 once SIGKILL has gone
};

// A line's registration in the event set. Kept beside the line, not in
// it: a connect starts the line afresh, but the kernel's registration of
// an fd still open stays.
struct Watch {
    int fd = -1;          // registered, -1 none
    uint32_t events = 0;
    bool dirty = false;   // in Daemon::dirty
    bool force = false;   // the line's fd may be a new file under the old number
};

struct Daemon {
    Record* rec = nullptr;
    int vector = 0;
    int ep = -1;  // the event set
    std::vector<Line> lines;
    std::vector<Watch> watch;  // one per line
    std::vector<int> dirty;    // lines to look at again before the next wait
    std::set<int> timed;       // lines with a deadline
    SpoolDir spool_dir;
    std::map<uint64_t, Client> clients;
    uint64_t next_client = 1;
    std::vector<Dying> dying;
    std::vector<SerialHangup> hangups;
    std::string conf_path;     // the line table, read again at SIGHUP
    ConfStamp conf_stamp;      // the table as it was read last (or written by DRV_KEEP)
    size_t room = 0;           // lines the record file has room for
    uint32_t lend_serial = 0;  // the last lend's number
};

// SIGHUP (reload.cpp): the line table read again. Lines keep their numbers:
// a line still in the table keeps running (its new target and options are
// used at its next connect), a new line takes a hole or a spare slot, and a
// line gone from the table is retired when it is free: the last slots are
// given back, others become holes (no name, never free).
// True when the table was read (`said`: what changed); false when it was
// refused and the running table kept (`said`: the table's error).
bool lined_reload(Daemon& dm, std::string& said);
// A removed line that has just become free is retired.
void reload_retire(Daemon& dm, Line& l);

// The event set (watch.cpp): each pass of the loop looks again only at the
// lines that had an event, a request or a deadline since the last one.
enum : uint64_t { TAG_LISTEN = 1ull << 56, TAG_SIGNAL = 2ull << 56, TAG_CLIENT = 3ull << 56, TAG_LINE = 4ull << 56 };
inline constexpr uint64_t TAG_KIND = 0xffull << 56;
void line_dirty(Daemon& dm, const Line& l);
// The line's fd was replaced, or may have been: register it afresh.
void line_rewatch(Daemon& dm, const Line& l);
// Brings the registrations and the deadline set up to date for the dirty lines.
void watch_lines(Daemon& dm);
void watch_client(Daemon& dm, uint64_t id, Client& c);
void watch_add(Daemon& dm, int fd, uint32_t events, uint64_t tag);

// Clients (clients.cpp). A client whose replies pile up beyond this is not
// read from until it takes them.
inline constexpr size_t CLIENT_OUT_LIMIT = 1 << 20;
// Requests of a client held unread beyond this (its writes waiting for a
// slow line) stop the reading of its socket: the client's sending then
// blocks, so a client that writes without waiting cannot grow the driver.
inline constexpr size_t CLIENT_IN_LIMIT = 256 << 10;
// The bytes of requests a client sent that are not served yet.
inline size_t client_unserved(const Client& c) { return c.in.size() - c.in_at; }
void client_accept(Daemon& dm, int listen_fd);
void client_input(Daemon& dm, uint64_t id);
// Serves the client's buffered requests until one is answered later.
void client_serve(Daemon& dm, uint64_t id);
void client_close(Daemon& dm, uint64_t id);
// Sends what is queued; false when the socket has failed.
bool client_flush(Client& c);
// The consumers' read counts of the rings into the line counters.
void publish_reads(Daemon& dm);
// One request (requests.cpp); false when its reply comes later.
bool request_handle(Daemon& dm, uint64_t id, const DrvRequest& rq, const std::string& data);

// Messages to a client (queued; sent as the socket takes them).
void client_send(Daemon& dm, uint64_t id, uint16_t type, int16_t ax, int16_t bx, const std::string& data = {});
// The deferred reply of a client's request; lets it go on with the next one.
// An error reply may carry a text (a failed connect's device and cause).
void client_reply_late(Daemon& dm, uint64_t id, int16_t ax, int16_t bx, const std::string& data = {});

// DRV_KEEP (keep.cpp): writes the line's target into the line table the
// driver read when that is the user's own file. 0 when kept, else a
// DRV_KEEP_* reason; `said` gets the table's path or what went wrong.
int16_t keep_request(Daemon& dm, Line& l, const std::string& target, std::string& said);

// The line's log (logfile.cpp). The directory relative names are in:
// $XDG_STATE_HOME/velor/log, else ~/.local/state/velor/log; "" neither.
std::string logfile_dir();
// %n the line's name, %d the date, %% a percent sign; a relative name is
// in logfile_dir(). "" when there is no such directory.
std::string logfile_expand(const std::string& spec, const std::string& line_name);
// Opens (creates 0600, appends, never through a link) the log; 0 or an errno.
int logfile_open(LineLog& g, const std::string& path, const LineOptions& o);
void logfile_close(LineLog& g);
// Writes the line's bytes as the log's format says; 0 or an errno.
int logfile_write(LineLog& g, const uint8_t* p, size_t n);
// At connect: the log the line's choice names, opened and published.
void logfile_start(Daemon& dm, Line& l);
// At hang-up: the log is closed.
void logfile_stop(Daemon& dm, Line& l);
void logfile_feed(Daemon& dm, Line& l, const uint8_t* p, size_t n);
// DRV_LOG: how 0 with a file starts that log, with "" stops it; how 1
// starts the line's own (its log= option, else LOG_DEFAULT_NAME). 0 or an
// error code; `said` gets the log's path, or the path and why.
int16_t logfile_request(Daemon& dm, Line& l, uint16_t how, const std::string& file, std::string& said);

// The marks (marks.cpp): output while the line is not shown, a bell, the
// silence= quiet; kept in the line's LineStatus.
// by_shown: the bytes were read by the client that shows the line.
void marks_output(Daemon& dm, Line& l, const uint8_t* p, size_t n, bool by_shown = false);
// At connect: marks cleared, the quiet time starts.
void marks_connected(Daemon& dm, Line& l);
void marks_timer(Daemon& dm, Line& l, int64_t now);

// Lines (lines.cpp).
int16_t line_connect(Daemon& dm, Line& l, uint64_t client, bool* deferred);
// Logs the outcome of a connect: 0 connected, else the error code.
// A connect that succeeded also starts the line's log and marks.
void line_log_connect(Daemon& dm, Line& l, int16_t err);
int16_t line_disconnect(Daemon& dm, Line& l);
void line_read(Daemon& dm, Line& l);
void line_flush(Daemon& dm, Line& l);
void line_fail(Daemon& dm, Line& l);
void line_resume(Daemon& dm, Line& l);
// Wakes the clients waiting for the line's ring: those that armed a
// wake-up, and the standing waiter if its RING_WAITING bit is set.
void line_wake(Daemon& dm, Line& l);
// Makes client `id` (token: nonzero) the line's standing waiter, or with
// id 0 leaves it without one. A waiter it replaces keeps a wake-up armed
// if its bit was set, so no sleeper is forgotten.
void line_set_waiter(Daemon& dm, Line& l, uint64_t id, uint32_t token);
bool line_wants_read(const Line& l);
// The consumer took bytes (DRV_ROOM, a read on the socket, a wake-up
// asked for): the ring is filled again from the spool.
void line_refill(Daemon& dm, Line& l);
// The spool's retry time came.
void line_spool_retry(Daemon& dm, Line& l);
// The line's next deadline after `now`, 0 none; and whether it has any
// deadline work at all (past ones included).
int64_t line_deadline(const Line& l, int64_t now);
bool line_has_deadline(const Line& l);
size_t ring_free(Daemon& dm, const Line& l);
// Every queued write fails; their callers hear so.
void line_fail_writes(Daemon& dm, Line& l);
void line_counter_add(Daemon& dm, const Line& l, int which, int32_t n);

// A line's terminal lent to a client (lend.cpp). lend_request answers
// DRV_LEND itself (the descriptor goes with the reply). lend_revoke: the
// line ended; lend_connected: a fresh connect; lend_client_gone: a
// client closed (its lends end, the writes it held back go on).
void lend_request(Daemon& dm, Line& l, uint64_t id);
void lend_revoke(Daemon& dm, Line& l);
void lend_connected(Daemon& dm, Line& l);
void lend_client_gone(Daemon& dm, Client& c, uint64_t id);
// Before the driver writes the line's queue: its mark raised; true when
// the holder is inside a write (the queue waits for its write of nothing).
bool lend_hold(Daemon& dm, Line& l);
// After: the mark cleared once the queue is empty.
void lend_queue_state(Daemon& dm, Line& l);
// The holder's own writes into the line's counters.
void lend_publish(Daemon& dm, Line& l);
// DRV_LEND_READ (cx 1 answered, cx 0 and 2 without a reply).
void lend_read_request(Daemon& dm, Line& l, uint64_t id, uint16_t cx, const std::string& data);
// The driver takes the terminal back (the holder's bytes first, once it is
// out of its read).
void lend_read_stop(Daemon& dm, Line& l);
// The holder's bytes in the ring into the log, marks and counters.
void lend_fed(Daemon& dm, Line& l);
// Client `id` arms, reads or makes room in the line's ring: a reader other
// than the holder takes the terminal back to the driver.
void lend_read_other(Daemon& dm, Line& l, uint64_t id);
// True while the driver must leave the terminal's output and the ring's
// head alone.
inline bool lend_reading(const Line& l) { return l.read_lent || l.read_wait; }

// Kinds.
// The line's profile decides TERM, the erase character and the locale.
int16_t pty_start(Line& l, const std::string& command, const LineOptions& opts, uint16_t rows, uint16_t cols);
// DRV_SIZE (line_size.cpp): keeps the slot's size, publishes it, and tells
// a connected line's far end (pty window size, telnet NAWS).
int16_t line_set_size(Daemon& dm, Line& l, const std::string& data);
void pty_hangup(Daemon& dm, Line& l);
void pty_exited(Line& l);
// DRV_BUSY: 1 when a pty line's terminal has a foreground process group
// other than its program's (job: that group's command name, printable), 0
// when not, -1 for the other kinds.
int pty_foreground_job(const Line& l, std::string& job);
int16_t net_start(Line& l, const std::string& host, int port);
// Connect in progress: the lookup ended, the socket became writable, or the time ran out.
// Returns 0 when connected, -1 while still trying, else an error code.
int16_t net_progress(Line& l, bool timed_out);
void net_cancel(Line& l);
// Opens, locks and sets up the device; an error code with l.why naming the
// device and the cause.
int16_t serial_start(Line& l, const SerialSettings& s);
// The line lets go of its device: DTR drops; a modem line's device is
// handed to a hang-up that makes sure the modem goes on hook.
void serial_hangup(Daemon& dm, Line& l, bool modem);
// The hang-ups' and the lines' serial deadlines; the next one, -1 none.
int64_t serial_hangups_run(Daemon& dm, int64_t now);
void serial_timers(Daemon& dm, Line& l, int64_t now);
// A connected modem's carrier is looked at this often; a lost one also
// shows as the device's end (EIO, hang-up) where the kernel reports it.
inline constexpr int64_t SERIAL_CARRIER_POLL_MS = 500;
// An open's errno as the user needs to hear it: an error code, and in why
// the device and the cause (for EACCES the group that owns the device).
int16_t serial_open_error(const std::string& device, int e, std::string& why);
// At start: the stale lock files of the table's serial and modem devices go.
void serial_sweep_locks(const Daemon& dm);
// True while a hang-up of the line still holds its device.
bool serial_hanging_up(const Daemon& dm, int line);
// DRV_SERIAL: the connected line's new settings from `target` (the same
// device), set without hanging up; 0 with `said` the settings, or an error
// code with `said` why.
int16_t serial_reset(Daemon& dm, Line& l, const std::string& target, std::string& said);
// A break on the line (DRV_BREAK): 0 or an error code.
int16_t serial_break(Daemon& dm, Line& l);
// Starts the AT dialog on an opened device (the number is the line's dial
// text); -1: it goes on in the loop.
int16_t modem_start(Daemon& dm, Line& l);
bool modem_number_usable(const std::string& number);
// The modem's answers while the dialog runs.
void modem_input(Daemon& dm, Line& l);
// The dialog's deadline came.
void modem_timeout(Daemon& dm, Line& l);
// The dialog is given up (the line was hung up meanwhile).
void modem_cancel(Daemon& dm, Line& l);
// Bytes for the ring that came with the modem's CONNECT.
void line_deliver(Daemon& dm, Line& l, const uint8_t* p, size_t n);
