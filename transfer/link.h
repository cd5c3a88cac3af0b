// The transfer link shared by velsend and velrecv: binding to the driver and
// the current line, framed packets with escaping and a check byte, resends
// and time-outs, and packing file bytes into numbered data packets.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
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
    PKT_ACK = 10,
    PKT_RETRY = 11,
    PKT_REFUSE = 12,
    PKT_ABORT = 13,
};

inline constexpr int LINK_MAX_DATA = 250;     // data bytes of a packet, and escaped bytes of a frame
inline constexpr int LINK_MAX_FRAME = 256;
inline constexpr int LINK_ACK_WAIT = 30;      // seconds per transmission
inline constexpr int LINK_MAX_RESENDS = 3;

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
void link_set_clock(const LinkClock& clock);   // now_ms null: the real clock

// --- Link state, one per program ------------------------------------------
struct LinkState {
    std::unique_ptr<Driver> owned;   // the binding made by link_bind
    Driver* driver = nullptr;        // every call goes through this driver's current line
    int16_t packet_size = 250;
    uint32_t error_count = 0;
    uint32_t deadline = 0;           // whole seconds of the link clock, 0 = none
    uint8_t rbuf[LINK_MAX_DATA] = {};
    int16_t rcount = 0;
    int16_t rindex = 0;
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

int link_driver_write(const void* bytes, int count);
int link_driver_read(void* buf, int room);

// The next byte of the line, or -1 when the armed deadline has passed.
int link_get_byte();
void link_set_deadline(int seconds);

// Null when the frame went out (and, with wait, was acknowledged); else the
// packet that ended the wait.
Packet* link_send(uint8_t type, const uint8_t* data, int count, bool wait);
// Never null; PKT_RETRY after a time-out or a malformed frame.
Packet* link_receive(int seconds);

void link_reset_data();
Packet* link_put_data_byte(uint8_t b, int* sent);
Packet* link_flush_data();

// Reads a -p value: a decimal integer as atoi reads it (blanks, a sign, digits
// up to the first other character); outside 1..250 it is 250.
int16_t link_parse_packet_size(const char* text);
