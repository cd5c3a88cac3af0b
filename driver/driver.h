// The binding to a line driver: vectors 60h..7Fh are record files int<v> in
// the rendezvous directory, calls are requests on int<v>.sock, and DRV_READ is
// a copy out of the line's receive ring in shared memory.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "records.h"

// Driver functions (request ax).
enum : uint16_t {
    DRV_INFO = 0,
    DRV_CONNECT = 1,
    DRV_DISCONNECT = 2,
    DRV_WRITE = 3,
    DRV_READ = 4,
    DRV_COMMAND_MODE = 5,
    // Calls of this binding beyond the six of the interface:
    // arm a type-2 wake-up for line bx when its ring receives data; with cx 1
    // and 4 bytes of data (a token) the client also becomes the line's
    // standing waiter: the driver writes the token to the ring's `waiter`
    // and from then on answers the consumer's RING_WAITING bit instead of a
    // call per wait (until another client takes the line's ring, or this
    // one goes)
    DRV_WAKEUP = 6,
    DRV_ROOM = 7,    // the consumer made room in line bx's stalled ring
    DRV_BREAK = 8,   // send a break on line bx (serial and modem lines)
    // Keep line bx's target (the request's data) in the line table the
    // driver read, when that file is the user's own: ax 0 kept (reply data:
    // the table's path); ax 1 not kept, bx a DRV_KEEP_* reason (reply data:
    // the table's path or what went wrong); ax -1 with an error code as for
    // any call (no such line). The line's record is left as it is.
    DRV_KEEP = 9,
    // Set line bx's screen size: 4 bytes of data, u16 rows and u16 columns
    // (1..LINE_MAX_SIZE each). A connected pty line's terminal gets it at
    // once (its program a SIGWINCH), a telnet line sends NAWS when the
    // host agreed to it (and the size then when it agrees later); other
    // kinds keep it only. The driver keeps it for the line's later
    // connects and publishes it in the parameter record (LineParamsHead
    // rows, cols). ax 0; -1 with DRV_ERR_BAD_CALL for a bad size.
    DRV_SIZE = 10,
    // Line bx's log, written by the driver while the line is connected: cx 0
    // with a file name as data starts that log ("" data: stops it), cx 1
    // starts the line's own (its log= option, else %n-%d.log). A relative
    // name is in the driver's log directory. The choice holds across the
    // line's connects; a free line starts it at its next connect. Reply ax 0
    // (data: the log's path, "" when stopped), or -1 with an error code
    // (DRV_ERR_LOG: data the path and why).
    DRV_LOG = 11,
    // Read the line table again, as SIGHUP does (bx, cx unused): ax 0 read
    // (data: what changed), ax 1 refused with the running table kept (data:
    // the table's error).
    DRV_RELOAD = 12,
    // New settings for connected serial or modem line bx without hanging
    // up: the data is its target (DEVICE [BAUD] [DATA PARITY STOP] [FLOW],
    // the device the one it has), applied with tcsetattr once what was
    // written has gone. ax 0 (data: the settings now); -1 with
    // DRV_ERR_NOT_CONNECTED, DRV_ERR_NOT_SUPPORTED (another kind),
    // DRV_ERR_BAD_TARGET or DRV_ERR_NO_DEVICE (data: why).
    DRV_SERIAL = 13,
    // Whether line bx's program has a foreground job of its own (a pty line:
    // the terminal's foreground process group is not the program's): ax 0
    // no, ax 1 yes (data: the job's command name); -1 with
    // DRV_ERR_NOT_SUPPORTED for other kinds, DRV_ERR_NOT_CONNECTED free.
    DRV_BUSY = 14,
    // Lend connected pty line bx's terminal to this connection for its own
    // writes: the reply (ax 0, data the lend's u32 number, as in the
    // line's LineStatus `lent`) carries a duplicate of the terminal's
    // descriptor (SCM_RIGHTS). The holder writes to it itself while the
    // driver holds nothing for the line (LineStatus `writing`, `queued`),
    // and lets go when `lent` changes: the line ended or was connected
    // anew, or another connection took the lend. -1 with
    // DRV_ERR_NOT_SUPPORTED for other kinds (a telnet line's bytes are
    // encoded by the driver) or while the connection has replies on their
    // way, DRV_ERR_NOT_CONNECTED for a free or ended line.
    DRV_LEND = 15,
    // The holder of line bx's lend reads its terminal too (4 bytes of data:
    // the lend's number; the request may come on any connection of the
    // holder, its reading connection, which should be the line's standing
    // waiter). cx 1: from now on the driver does not read the terminal and
    // the holder puts what it reads into the line's ring itself (LineStatus
    // read_lent, reading); reply ax 0, or -1 with DRV_ERR_NOT_SUPPORTED
    // while the line has a backlog, another kind or another holder,
    // DRV_ERR_NOT_CONNECTED for a free or ended line. cx 0: the terminal
    // goes back to the driver (also said by a holder that finds read_lent
    // cleared after its read); cx 2: bytes the holder put into the ring are
    // waiting for the log, marks and counters. Neither cx 0 nor cx 2 has a
    // reply; cx 3 is answered (ax 0) once those bytes are in the counters. The driver takes the terminal back by itself when the line
    // ends or connects anew, the lend ends, either connection of the holder
    // goes, the program exits, or another client arms, reads or makes room
    // in the line's ring.
    DRV_LEND_READ = 16,
};

// Why DRV_KEEP did not keep a target.
enum : int16_t {
    DRV_KEEP_SYSTEM = 1,      // the table is the system directory's (data: its path)
    DRV_KEEP_NOT_OWNED = 2,   // the table is not the user's own file (data: its path)
    DRV_KEEP_IO = 3,          // the table could not be read or written (data: the step and the cause)
    DRV_KEEP_BAD_TARGET = 4,  // the table would refuse the target, or read it otherwise (data: why)
    DRV_KEEP_CHANGED = 5,     // the table no longer has the line as the driver read it (data: why)
};

inline constexpr int16_t DRV_NOTHING_YET = 7;
inline constexpr uint16_t DRV_MSG_REPLY = 1;
inline constexpr uint16_t DRV_MSG_WAKEUP = 2;
inline constexpr uint16_t DRV_MAX_WRITE = 4096;
inline constexpr int DRV_FIRST_VECTOR = 0x60;
inline constexpr int DRV_LAST_VECTOR = 0x7F;

#pragma pack(push, 1)
struct DrvRequest { uint16_t ax, bx, cx, len; };
struct DrvMessage { uint16_t type; int16_t ax, bx; uint16_t len; };
#pragma pack(pop)

struct DrvResult { int16_t ax = 0; int16_t bx = 0; };

// One bound driver: the mapped record file and the connection to its socket.
struct Driver {
    int vector = 0;           // the vector it was found at
    int sock = -1;            // stream socket to the daemon
    uint8_t* base = nullptr;  // the mapping of int<v>
    size_t size = 0;          // the mapping's length (the file's size)
    std::vector<bool> wakeup_armed;  // per line: a wake-up has been asked for
    // The calls sent without waiting whose replies are still to come, oldest
    // first (the driver answers a client's requests in order).
    std::deque<uint16_t> pending;
    // The error code of a write sent without waiting that failed, kept until
    // the next write reports it (0: none).
    int16_t write_error = 0;
    // This connection's token for standing wake-ups (nonzero, made at open).
    uint32_t token = 0;
    // The rest of a request the socket took only in part (drv_write_try):
    // it goes first, before anything else is sent on this connection.
    std::vector<uint8_t> unsent;
    ~Driver();
};

// Paths of vector v's files in the rendezvous directory.
std::string drv_record_path(int v);
std::string drv_socket_path(int v);
// A connected stream socket (close-on-exec) to the daemon at `path`, or -1.
int drv_connect_socket(const std::string& path);

// Reading vector v: true when the record file exists, can be mapped, carries
// the signature, and its daemon answers on the socket. On success a bound
// driver (after DRV_INFO) is returned; null is the vector 0:0.
std::unique_ptr<Driver> drv_open(int v);

// DRV_INFO: the DriverInfo inside this client's own mapping.
DriverInfo* drv_info(Driver& d);

// Checked far references: null (or "" for texts) when an offset or the
// record it leads to does not lie within the mapped file.
LineEntry* drv_line(Driver& d, int index);
const char* drv_text(const Driver& d, uint32_t offset);  // "" when out of range or unterminated
uint8_t* drv_params(Driver& d, int index);               // 256 bytes
char* drv_dial_text(Driver& d, int index);               // 32 bytes within params
const char* drv_line_name(Driver& d, int index);
// The line's published options; null when the driver published none or the
// record is out of range or of another size (take LineOptions{} then).
const LineOptions* drv_line_options(Driver& d, int index);
// The line's options as a copy: the published ones, else the defaults.
LineOptions drv_options(Driver& d, int index);
// The line's published marks and log (LineStatus); null when the driver
// publishes none. flags is shared: read it with an atomic load.
LineStatus* drv_line_status(Driver& d, int index);
// The line's STATUS_* flags, 0 when it has no status record.
uint32_t drv_status_flags(Driver& d, int index);
// Clears the given marks of a line (the client that shows it has seen them).
void drv_clear_marks(Driver& d, int index, uint32_t marks);
const char* drv_name(Driver& d);

// The calls. Results as the interface names them.
DrvResult drv_connect(Driver& d, int line);     // ax 0, or ax != 0 and bx = error code
DrvResult drv_disconnect(Driver& d, int line);
int drv_write(Driver& d, int line, const void* data, size_t count);  // ax: bytes taken (> 0), <= 0 failed
// DRV_WRITE without waiting for its reply: count (or 0 for nothing) once the
// request has gone to the driver, -1 when the connection is broken or an
// earlier write sent this way failed (reported once, by this call or the
// next drv_write). The driver writes a client's requests in the order they
// came and keeps every byte while the line is slow: the caller's sending
// blocks (taking replies meanwhile) only when the driver holds more than it
// will buffer. Any count up to DRV_MAX_WRITE; longer data goes in pieces.
int drv_write_nowait(Driver& d, int line, const void* data, size_t count);
// DRV_WRITE that never waits: sends requests of up to `piece` bytes as far
// as the socket takes them now and gives how many bytes of `data` it took
// (0: none now, the caller keeps them; the rest of a request taken in part
// is kept in d.unsent and goes first next time), -1 when the connection is
// broken or an earlier write failed (reported once). The replies already
// come are taken first. For a connection that only writes: while the line
// is slow the replies come late and d.pending grows, which is the caller's
// measure of what is on its way.
int drv_write_try(Driver& d, int line, const void* data, size_t count, size_t piece = DRV_MAX_WRITE);
// Takes the replies already on the socket without waiting; false when the
// connection is broken.
bool drv_take_replies(Driver& d);
// Waits up to timeout_ms for the replies of the calls sent without waiting;
// false on a time-out, a broken connection, or a failed write (reported
// once, as by drv_write_nowait).
bool drv_sync(Driver& d, int timeout_ms);
// DRV_READ from the ring: > 0 bytes stored; -1 with *err = 7 nothing yet;
// 0 when the line has failed and its ring is drained; -1 with another code
// for a line that has no ring (not connected).
int drv_read(Driver& d, int line, void* buf, size_t room, int16_t* err = nullptr);
DrvResult drv_command_mode(Driver& d, int line, int flag);
// DRV_BREAK: a break of about a quarter second on a serial or modem line,
// after the bytes written before it; bx DRV_ERR_NOT_SUPPORTED on other kinds.
DrvResult drv_break(Driver& d, int line);
// DRV_BUSY: ax 1 when the line's program runs a foreground job of its own,
// *job its command name; 0 when not; -1 when the driver cannot tell.
DrvResult drv_busy(Driver& d, int line, std::string* job);
// DRV_CONNECT with the text a failed connect carries (the device and the
// cause, for serial and modem lines), "" when it carries none.
DrvResult drv_connect(Driver& d, int line, std::string* why);
// DRV_KEEP: ax 0 kept, 1 not kept (bx the reason), -1 a failed call; *said
// gets the reply's text (the table's path, or what went wrong).
DrvResult drv_keep(Driver& d, int line, const std::string& target, std::string* said);

// DRV_SIZE: the line's screen size (rows, columns), waiting for the reply;
// drv_size_nowait sends it without waiting (false: connection broken).
DrvResult drv_size(Driver& d, int line, int rows, int cols);
bool drv_size_nowait(Driver& d, int line, int rows, int cols);
// The size the driver publishes for the line (24 x 80 when it has none).
void drv_line_size(Driver& d, int line, int* rows, int* cols);
// DRV_LOG: cx 0 starts the log `file` ("": stops it), cx 1 the line's own;
// *said gets the reply's text.
DrvResult drv_log(Driver& d, int line, int how, const std::string& file, std::string* said);
// DRV_RELOAD: ax 0 read, 1 refused; *said the reply's text.
DrvResult drv_reload(Driver& d, std::string* said);
// DRV_SERIAL: a connected serial line's new settings (its target text);
// *said the settings now, or why not.
DrvResult drv_serial(Driver& d, int line, const std::string& target, std::string* said);

// A line's terminal lent to this client (DRV_LEND): the descriptor, held
// while `number` is the one the line's status names.
struct DrvLend {
    int line = -1;
    int fd = -1;
    uint32_t number = 0;
    bool read = false;     // the terminal's output is ours to read (DRV_LEND_READ)
    bool fed_due = false;  // bytes we put into the ring the driver has not been told of
    ~DrvLend();
};
// DRV_LEND on a connection whose replies are all in (d.pending empty): true
// with *lend holding the line's terminal; false with *err the driver's
// code (or DRV_ERR_NO_DRIVER) and *lend empty.
bool drv_lend(Driver& d, int line, DrvLend* lend, int16_t* err = nullptr);
// True while the lend holds (the line's status still names it).
bool drv_lend_holds(Driver& d, const DrvLend& lend);
void drv_lend_release(DrvLend& lend);
// Writes what it can of `data` straight to the lent terminal, never
// waiting: bytes written (0: none now, the caller sends them through the
// driver). Nothing is written while the driver holds bytes for the line
// (another client's, or ours sent through it and not yet answered), so
// they keep their order; a lend that no longer holds, or a failed write,
// is released (the driver's own write then reports what is wrong).
size_t drv_write_lent(Driver& d, DrvLend& lend, const void* data, size_t count);

// Reading the lent terminal (DRV_LEND_READ), on `d`, the connection that
// reads the line's ring. drv_lend_read asks for it (waiting for the reply);
// true when lend.read holds.
bool drv_lend_read(Driver& d, DrvLend& lend, int16_t* err = nullptr);
// Gives the terminal back to the driver (no reply; nothing is lost: what
// was put into the ring stays, the driver reads on after it).
void drv_lend_read_end(Driver& d, DrvLend& lend);
// One read of the terminal straight into the line's ring, never waiting:
// bytes put there (> 0), 0 for none now, -1 when the terminal is no longer
// ours to read (taken back, the ring has no room for it, the program's end
// or an error: the terminal is given back and the driver reads on).
int drv_lend_read_fill(Driver& d, DrvLend& lend);
// Tells the driver of the bytes drv_lend_read_fill put into the ring (at
// most one message until it has looked at them); false when it cannot be
// told (the terminal is then given back).
bool drv_lend_read_tell(Driver& d, DrvLend& lend);
// Waits until the driver has the bytes we put into the ring in its log and
// counters (before they are shown to the user).
void drv_lend_read_sync(Driver& d, DrvLend& lend);
// The descriptor to poll for the terminal's output while lend.read holds
// and the ring has room for more; -1 otherwise.
int drv_lend_read_fd(Driver& d, const DrvLend& lend);

// A raw call: one request and its reply (wake-ups met on the way are noted).
DrvResult drv_call(Driver& d, uint16_t ax, uint16_t bx, uint16_t cx, const void* data = nullptr,
                   uint16_t len = 0, std::vector<uint8_t>* reply_data = nullptr);

// Waiting for a line's data together with other descriptors (poll): call
// drv_arm_wakeup after a read found the ring empty, then poll drv_wait_fd for
// POLLIN; when it is readable call drv_take_wakeups, which reads the pending
// wake-up messages without blocking and disarms the lines they name.
// drv_arm_wakeup returns true when data is already waiting (no need to sleep).
// It does not wait for the driver's reply (the driver answers a client's
// requests in order, so the reply is taken later with the next call or
// wake-up): a key's echo never waits for a round trip to arm the wake-up.
// The first arm of a line registers this connection as the line's standing
// waiter (DRV_WAKEUP cx 1); while the ring names its token, an arm is the
// RING_WAITING bit alone, with no request, no reply and no system call.
bool drv_arm_wakeup(Driver& d, int line);
int drv_wait_fd(const Driver& d);
// DRV_ROOM without waiting for its reply (taken with the next call or
// wake-up): the driver refills the ring meanwhile, and a wake-up armed after
// it is answered after the refill. False when the connection is broken.
bool drv_room_nowait(Driver& d, int line);
void drv_take_wakeups(Driver& d);

// True when the line's ring holds unread bytes or the line has failed.
bool drv_ready(Driver& d, int line);
// The line's ring, checked against the mapping (its size a power of two
// within the file), or null; *size is its size as read once.
RingHeader* drv_ring(Driver& d, int line, uint32_t* size);
