// The transfer link shared by velsend and velrecv: binding to the driver and
// the current line, framed packets with escaping and a check byte, resends
// and time-outs, and packing file bytes into numbered data packets.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../driver/driver.h"

inline constexpr uint8_t FRAME_START = 0xFE;
inline constexpr uint8_t FRAME_END = 0xFD;
inline constexpr uint8_t FRAME_ESCAPE = 0xFC;

enum : uint8_t {
    PKT_END = 1,
    PKT_NOSTART = 2,
    PKT_FILE = 3,
    PKT_DATA = 4,
    // Only between this system's own programs, when the host asked for the
    // check (-c): a file's size and digest after its last data packet.
    PKT_CHECK = 5,
    PKT_ACK = 10,
    PKT_RETRY = 11,
    PKT_REFUSE = 12,
    PKT_ABORT = 13,
};

inline constexpr int LINK_MAX_DATA = 250;     // data bytes of a packet, and escaped bytes of a frame
inline constexpr int LINK_MAX_FRAME = 256;
inline constexpr int LINK_ACK_WAIT = 30;      // seconds per transmission
inline constexpr int LINK_MAX_RESENDS = 3;
inline constexpr int LINK_READ_BYTES = 8192;  // asked of each driver read: a batch of frames

struct Packet {
    uint8_t type = 0;
    uint8_t check = 0;
    uint8_t seq = 0;
    uint8_t len = 0;
    uint8_t data[LINK_MAX_DATA] = {};
};

// --- Frames (pure) ---------------------------------------------------------
inline bool link_needs_escape(uint8_t b) { return b >= FRAME_ESCAPE && b <= FRAME_START; }
// The check byte: XOR of type, seq, len and the data, complemented when it
// would be FCh or above.
uint8_t link_check(uint8_t type, uint8_t seq, uint8_t len, const uint8_t* data, size_t n);
// A whole frame. The data is escaped up to 250 escaped bytes; an escape pair
// is placed only when both of its bytes fit. len carries count's low byte.
std::vector<uint8_t> link_frame(uint8_t type, uint8_t seq, const uint8_t* data, size_t count);
// The seven-byte reply to a local command: PKT_END with the exit status's low
// byte for result >= 0, PKT_NOSTART with errno's low byte otherwise. The data
// byte is never escaped.
// (Inline: velterm builds it without linking the link.)
inline std::vector<uint8_t> link_reply_frame(int result, int err) {
    const uint8_t type = result >= 0 ? PKT_END : PKT_NOSTART;
    const uint8_t data = static_cast<uint8_t>((result >= 0 ? result : err) & 0xFF);
    uint8_t c = static_cast<uint8_t>(type ^ 0x00 ^ 0x01 ^ data);
    if (c >= FRAME_ESCAPE) c = static_cast<uint8_t>(~c);
    return {FRAME_START, type, c, 0x00, 0x01, data, FRAME_END};
}

// --- Clock ---------------------------------------------------------------
// The link's clock. Tests put in a clock of their own so that the 30- and
// 60-second waits pass in milliseconds: now_ms gives the time, and each sleep
// is cut to max_sleep_ms (-1: no cut).
struct LinkClock {
    uint64_t (*now_ms)() = nullptr;
    int max_sleep_ms = -1;
};
uint64_t link_real_now_ms();
uint64_t link_now_ms();                        // the clock in use
void link_set_clock(const LinkClock& clock);   // now_ms null: the real clock

// --- Link state, one per program ------------------------------------------
struct LinkState {
    std::unique_ptr<Driver> owned;   // the binding made by link_bind
    Driver* driver = nullptr;        // every call goes through this driver's current line
    int16_t packet_size = 250;
    uint32_t error_count = 0;
    uint32_t deadline = 0;           // whole seconds of the link clock, 0 = none
    uint64_t deadline_ms = 0;        // a window's finer wait (link_receive_ms): ms of the link clock, 0 = none
    uint8_t rbuf[LINK_READ_BYTES] = {};
    int rcount = 0;
    int rindex = 0;
    bool timed_out = false;          // the last PKT_RETRY of a receive was silence
    bool damaged = false;            // the last PKT_RETRY of a receive was a malformed frame
    // Frames sent without waiting are gathered here while `batching` is on
    // and go out in one write when the link is about to wait for the line
    // (or link_flush_out is called); `before_flush` runs first (velrecv
    // writes its file there, so no acknowledgement goes out before the data
    // it answers is written).
    bool batching = false;
    std::vector<uint8_t> out;
    void (*before_flush)() = nullptr;
    uint16_t seq_counter = 1;
    Packet in;
    uint8_t acc[LINK_MAX_DATA] = {};
    int acc_count = 0;               // file bytes held
    int acc_escaped = 0;             // what they take on the wire
};
extern LinkState link_state;

extern volatile sig_atomic_t break_count;
// SIGINT handler: counts one request and gives the signal its default action
// back, so a second request ends the tool at once.
extern "C" void on_break(int sig);
// Counts interrupt requests from now on.
void link_catch_breaks();

// 0 when bound to the driver named by the handoff file and its current line
// (console set up in the colours found there), 1 when not.
int link_bind();
// Binds to a driver already open (tests); sets up nothing else.
void link_use_driver(Driver* d);

// Sends without waiting for the driver's reply; a failed write shows at a
// later one. Gives count, or -1.
int link_driver_write(const void* bytes, int count);
// Writes the gathered frames (before_flush first).
void link_flush_out();
// The frames still gathered or on their way to the driver are written and
// answered, for at most timeout_ms: called before a tool ends.
void link_finish(int timeout_ms);
int link_driver_read(void* buf, int room);

// The next byte of the line, or -1 when the armed deadline has passed or
// the user asked to stop (break_count: Ctrl-C, or Esc on the terminal).
// The deadline is looked at each time the buffer is refilled, not per byte.
int link_get_byte();
void link_set_deadline(int seconds);

// Null when the frame went out (and, with wait, was acknowledged); else the
// packet that ended the wait.
Packet* link_send(uint8_t type, const uint8_t* data, int count, bool wait);
// Never null; PKT_RETRY after a time-out or a malformed frame.
Packet* link_receive(int seconds);
// The same with a wait in milliseconds, ended as soon as it has passed: the
// resend timer of a window, which whole seconds would stretch to twice its
// length.
Packet* link_receive_ms(int ms);
// True when bytes of the line wait to be read: in the link's buffer or in
// the ring. A window takes every answer already there before it sends on.
bool link_input_waiting();

// After this end's abort: what the host had sent before it heard of it is
// read and dropped, so that it does not reach the screen as text once the
// tool has ended. Ends at the host's end or abort frame, after
// `quiet_seconds` without a frame, after `limit_seconds` in all, or at once
// on a new Esc or Ctrl-C.
void link_drain(int quiet_seconds, int limit_seconds);

void link_reset_data();
Packet* link_put_data_byte(uint8_t b, int* sent);
Packet* link_flush_data();

// An answer with a sequence number of its own (the numbered answers of a
// window), sent without waiting.
void link_answer(uint8_t type, uint8_t seq);

// The end-to-end check: CRC-32C, started from 0 and run on over the bytes.
uint32_t link_crc32c(uint32_t crc, const uint8_t* p, size_t n);
// The data of PKT_CHECK: the byte count in decimal, NUL, the digest in 8
// hex digits, NUL.
std::string link_check_text(uint64_t size, uint32_t crc);
bool link_parse_check(const Packet* p, uint64_t* size, uint32_t* crc);

// One data frame built in place: as many of the `count` bytes at `data` as
// fit `packet_size` escaped bytes (at least one when count > 0), framed
// into `frame` (room for LINK_MAX_FRAME bytes). Gives the bytes taken;
// *frame_size is the frame's length.
size_t link_frame_data(uint8_t seq, const uint8_t* data, size_t count, int packet_size, uint8_t* frame,
                       size_t* frame_size);

// Sequence numbers run 1..127: how far b lies after a (0..126).
inline int link_seq_distance(uint8_t a, uint8_t b) { return ((b - a) % 127 + 127) % 127; }
// The number after a.
inline uint8_t link_seq_next(uint8_t a) { return static_cast<uint8_t>(a >= 127 ? 1 : a + 1); }

// Reads a -p value: a decimal integer as atoi reads it (blanks, a sign, digits
// up to the first other character); outside 1..250 it is 250.
int16_t link_parse_packet_size(const char* text);
