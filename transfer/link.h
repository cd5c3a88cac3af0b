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

#include "../host/proto/proto.h"

inline constexpr int LINK_MAX_DATA = PROTO_MAX_DATA;  // data bytes of a classic packet, and escaped bytes of a frame
inline constexpr int LINK_MAX_FRAME = PROTO_MAX_FRAME;
inline constexpr int LINK_ACK_WAIT = 30;      // seconds per transmission
// A line end or ESC outside a frame is a shell's text only when the line
// then falls quiet this long, or this much more comes, without a frame
// byte: a byte the line damaged sits inside a frame whose rest follows.
inline constexpr int LINK_SHELL_QUIET_MS = 2000;
inline constexpr size_t LINK_SHELL_TEXT_MAX = 64 * 1024;
inline constexpr int LINK_MAX_RESENDS = PROTO_MAX_RESENDS;
inline constexpr int LINK_READ_BYTES = 8192;    // asked of each driver read: a batch of frames
inline constexpr int LINK_ANSWER_NAP_MS = 1;    // see LinkState::answers_may_wait

// --- Frames: the engine's (host/proto) --------------------------------------
inline bool link_needs_escape(uint8_t b) { return proto_needs_escape(b); }
inline uint8_t link_check(uint8_t type, uint8_t seq, uint8_t len, const uint8_t* data, size_t n) {
    return proto_check(type, seq, len, data, n);
}
inline std::vector<uint8_t> link_frame(uint8_t type, uint8_t seq, const uint8_t* data, size_t count) {
    return proto_frame(type, seq, data, count);
}
inline std::vector<uint8_t> link_reply_frame(int result, int err) { return proto_reply_frame(result, err); }
inline size_t link_frame_data(uint8_t seq, const uint8_t* data, size_t count, int packet_size, uint8_t* frame,
                              size_t* frame_size) {
    return proto_frame_data(seq, data, count, packet_size, frame, frame_size);
}
inline uint32_t link_crc32c(uint32_t crc, const uint8_t* p, size_t n) { return proto_crc32c(crc, p, n); }
inline std::string link_check_text(uint64_t size, uint32_t crc) { return proto_check_text(size, crc); }
inline bool link_parse_check(const Packet* p, uint64_t* size, uint32_t* crc) {
    return proto_parse_check(p->data, p->len, size, crc);
}
inline int link_seq_distance(uint8_t a, uint8_t b) { return proto_seq_distance(a, b); }
inline uint8_t link_seq_next(uint8_t a) { return proto_seq_next(a); }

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
    // A connection of link_bind's that only writes and never waits: a host
    // that stops reading fills it, while reads, keys and Esc go on on the
    // other. What it has not taken yet waits in `unsent_out` (bounded by
    // what the protocol lets a tool send unanswered).
    std::unique_ptr<Driver> writer;
    std::vector<uint8_t> unsent_out;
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
    // A receiver's acknowledgements of packets taken in order may wait for
    // up to this many packets while the line is only briefly quiet (a nap
    // of LINK_ANSWER_NAP_MS), so they and the file's writes go in fewer
    // calls: a write through the driver per packet was a large part of the
    // driver's work in a transfer. Any other answer goes as soon as the
    // line is quiet. 0: none waits. Well below the sender's window, so it
    // never runs out of room meanwhile.
    int answers_may_wait = 0;
    int answers_queued = 0;          // link_queue calls since the last write
    int answers_in_order = 0;        // of them, acknowledgements the receiver let wait (it counts them)
    void (*before_flush)() = nullptr;
    bool checked_frames = false;     // -x: every frame carries a CRC-32C
    int big_size = 0;                // -x N: data bytes of a checked packet
    uint16_t seq_counter = 1;
    uint8_t acc[LINK_MAX_DATA] = {};
    int acc_count = 0;               // file bytes held
    int acc_escaped = 0;             // what they take on the wire
    ProtoDecoder decoder;
    Packet in;                       // PKT_RETRY of a time-out or a damaged frame
    // Called (and not returning) when text that is no frame of the host's
    // comes on the line while shell-safe frames are spoken: the host tool
    // is gone and a shell reads the line. The frames gathered are dropped
    // (the data they answer is written first), so nothing more is sent.
    void (*on_peer_gone)() = nullptr;
    // Set from a line end or ESC outside any frame until a frame byte of
    // the host's comes: nothing is written meanwhile, as a shell may be
    // reading the line.
    bool holding = false;
    uint64_t hold_last_ms = 0;  // when the last byte came while holding
    size_t hold_bytes = 0;      // bytes come while holding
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

// The greeting a tool sends first: an acknowledgement, with checked frames
// offering the shell-safe form (the host's first frame in that form
// switches this end to it).
void link_greet();
// Drops what is gathered for the line (the data it answers is written):
// the peer is gone.
void link_drop_out();

// Sends without waiting for the driver's reply; a failed write shows at a
// later one. Gives count, or -1. With a writer connection the bytes the
// driver does not take now are kept and sent as it takes them
// (link_pump_out, and whenever the link waits).
int link_driver_write(const void* bytes, int count);
void link_pump_out();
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

// An answer with a sequence number of its own (the numbered answers of a
// window), sent without waiting.
void link_answer(uint8_t type, uint8_t seq);
// The answer to a control packet (header, check, refusal), sent without
// waiting: with checked frames it carries the packet's own number, so the
// sender tells it from the answer to an earlier packet's copy.
void link_reply(uint8_t type, uint8_t seq, const std::string& text = {});
// Frames the engine gathered, sent with the link's batching (and cleared).
void link_queue(std::vector<uint8_t>& frames);
// Runs the engine's sender until all it holds is answered: null then, else
// the packet that ended it (also on Esc or Ctrl-C: break_count).
Packet* link_exchange(ProtoSender& sender);

// The data accumulator: file bytes packed into packets of the packet
// size, each sent and acknowledged before the next is filled.
void link_reset_data();
Packet* link_put_data_byte(uint8_t b, int* sent);
Packet* link_flush_data();





// Reads a -p value: a decimal integer as atoi reads it (blanks, a sign, digits
// up to the first other character); outside 1..250 it is 250.
int16_t link_parse_packet_size(const char* text);
