// The transfer protocol engine shared by velhost (host/) and the PC's
// velsend and velrecv (transfer/): frames, the checks, and the sender and
// receiver as state machines fed with packets and time-outs that give
// frames to send. No I/O here: the programs read and write the line, the
// files and the clock, and feed what happens to the engine. Standard C++17
// only, so velhost still builds alone on any host (see README.md here for
// the wire format).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

inline constexpr uint8_t FRAME_START = 0xFE, FRAME_END = 0xFD, FRAME_ESCAPE = 0xFC;
enum : uint8_t {
    PKT_END = 1,
    PKT_NOSTART = 2,
    PKT_FILE = 3,
    PKT_DATA = 4,
    // Only between this system's own programs (-c): a file's size and
    // digest after its last data packet.
    PKT_CHECK = 5,
    PKT_ACK = 10,
    PKT_RETRY = 11,
    PKT_REFUSE = 12,
    PKT_ABORT = 13,
    PKT_TIMEOUT = 0xF0,  // internal: nothing came in time
    PKT_CANCEL = 0xF1,   // internal: the user asked to stop
    PKT_FOREIGN = 0xF2,  // internal: text that is no frame of the peer's came (the peer is gone)
};

inline constexpr int PROTO_MAX_DATA = 250;      // a classic frame's data (escaped bytes)
inline constexpr int PROTO_MAX_FRAME = 256;     // a classic data frame
inline constexpr int PROTO_BIG_DATA = 8192;     // a checked frame's data (-x, between own programs)
inline constexpr int PROTO_MAX_RESENDS = 3;
// Packets on their way at once: with numbers 1..127, 64 still let the
// receiver tell a packet after a gap from a repeat.
inline constexpr int PROTO_MAX_WINDOW = 64;
// With checked frames and -P (both ends acknowledge by place in the file)
// a sender may keep more on its way: up to this many packets, and at most
// PROTO_WIDE_BYTES of data (what a narrow window of the largest packets
// holds: a line that loses packets sizes them smaller and keeps as much on
// its way). Numbers then only run on; places tell packets apart.
inline constexpr int PROTO_WIDE_WINDOW = 512;
inline constexpr size_t PROTO_WIDE_BYTES = size_t{2} * PROTO_MAX_WINDOW * PROTO_BIG_DATA;
// What a receiver holds after gaps at most.
inline constexpr size_t PROTO_HOLD_BYTES = size_t{4} << 20;

struct Packet {
    uint8_t type = 0, seq = 0;
    uint16_t len = 0;
    bool damaged = false;  // PKT_RETRY for a malformed frame: its fields mean nothing
    bool checked = false;  // came in a checked frame (CRC)
    uint8_t data[PROTO_BIG_DATA + 4];  // len bytes valid (the decoder puts a checked frame's CRC after them)
    Packet() {}
    std::string text() const;  // the data up to its first NUL
};

// --- Frames (proto_frame.cpp) -------------------------------------------------
inline bool proto_needs_escape(uint8_t b) { return b >= FRAME_ESCAPE && b <= FRAME_START; }
// The classic check byte: XOR of type, seq, len and the data, complemented
// when it would be FCh or above.
uint8_t proto_check(uint8_t type, uint8_t seq, uint8_t len, const uint8_t* d, size_t n);
// A classic frame. The data is escaped up to 250 escaped bytes (an escape
// pair only when both bytes fit); len carries count's low byte.
std::vector<uint8_t> proto_frame(uint8_t type, uint8_t seq, const uint8_t* d, size_t n);
// A checked frame (see README.md): START, the type with a form's mark,
// then escaped: seq, length (2 bytes, high first), data, CRC-32C of all
// before it (4 bytes, low first); END. Appended to out. Two forms: the
// first (type | 80h, FCh..FEh escaped as FCh and the complement) and the
// shell-safe one (type | A0h; also every byte whose low seven bits are a
// control, and FFh, escaped as FCh and the byte XOR 40h), so that no part
// of a frame that ends up in a shell's input (its reader gone) is a key a
// shell or a terminal's line discipline acts on. `proto_safe_frames`
// chooses; both ends switch to it when the tool's greeting offers it
// (PROTO_SAFE_OFFER) and the host answers in it.
extern bool proto_safe_frames;
inline constexpr char PROTO_SAFE_OFFER[] = "safe";
inline bool proto_safe_escape(uint8_t b) {
    const uint8_t low = b & 0x7F;
    return low < 0x20 || low == 0x7F || b >= FRAME_ESCAPE;
}
void proto_frame_checked(std::vector<uint8_t>& out, uint8_t type, uint8_t seq, const uint8_t* d, size_t n);
// The same with the data in two pieces (a data packet's place and its
// bytes), framed without joining them first.
void proto_frame_checked_parts(std::vector<uint8_t>& out, uint8_t type, uint8_t seq, const uint8_t* a, size_t na,
                               const uint8_t* b, size_t nb);
// Either form, appended to out.
void proto_frame_append(std::vector<uint8_t>& out, bool checked, uint8_t type, uint8_t seq, const uint8_t* d,
                        size_t n);
// A classic data frame built in place from as many of the n bytes at d as
// fit packet_size escaped bytes (at least one when n > 0); gives the bytes
// taken, *frame_size the frame's length (at most PROTO_MAX_FRAME).
size_t proto_frame_data(uint8_t seq, const uint8_t* d, size_t n, int packet_size, uint8_t* frame,
                        size_t* frame_size);
// The seven-byte reply of velterm to a local command: PKT_END with the exit
// status's low byte for result >= 0, PKT_NOSTART with errno's otherwise.
// Its data byte is never escaped. (Inline: velterm builds it without the
// engine.)
inline std::vector<uint8_t> proto_reply_frame(int result, int err) {
    const uint8_t type = result >= 0 ? PKT_END : PKT_NOSTART;
    const uint8_t data = static_cast<uint8_t>((result >= 0 ? result : err) & 0xFF);
    uint8_t c = static_cast<uint8_t>(type ^ 0x00 ^ 0x01 ^ data);
    if (c >= FRAME_ESCAPE) c = static_cast<uint8_t>(~c);
    return {FRAME_START, type, c, 0x00, 0x01, data, FRAME_END};
}

// Byte by byte, both forms: a classic frame (type below 80h) or a checked
// one.
struct ProtoDecoder {
    int state = 0;
    bool checked = false, escape = false, reply = false;
    bool safe = false;  // the frame in hand (or the last one) is in the shell-safe form
    uint8_t check = 0, head[4] = {};
    int head_at = 0;
    size_t at = 0;
    Packet pkt;
};
enum { DEC_MORE = 0, DEC_PACKET = 1, DEC_DAMAGED = 2 };
int proto_decode(ProtoDecoder& d, uint8_t b);
// Inside a checked frame's data: takes as many of the n bytes at p as are
// plain data or whole escape pairs, in bulk, and gives how many (0 when the
// decoder is anywhere else). What it stops at goes to proto_decode, which
// then decodes exactly as if every byte had gone through it.
size_t proto_decode_run(ProtoDecoder& d, const uint8_t* p, size_t n);
// Between frames: a byte now is no part of one.
inline bool proto_decoder_idle(const ProtoDecoder& d) { return d.state == 0; }
// With shell-safe frames: b, coming now, is text no frame of the peer's
// holds (a line end or ESC between frames or in what is left of a damaged
// one): the peer is gone and a shell or the terminal's driver speaks.
bool proto_decoder_foreign(const ProtoDecoder& d, uint8_t b);

// Sequence numbers run 1..127.
inline uint8_t proto_seq_next(uint8_t s) { return static_cast<uint8_t>(s >= 127 ? 1 : s + 1); }
inline int proto_seq_distance(uint8_t from, uint8_t to) { return ((to - from) % 127 + 127) % 127; }

// --- Checks (proto_crc.cpp) -------------------------------------------------------
// CRC-32C, started from 0 and run on over the bytes.
uint32_t proto_crc32c(uint32_t crc, const uint8_t* p, size_t n);
// The same without the processor's CRC instruction, eight bytes a step
// through tables: what hosts without it use (and what it is tested against).
uint32_t proto_crc32c_sliced(uint32_t crc, const uint8_t* p, size_t n);
// The data of PKT_CHECK: the byte count in decimal, NUL, the digest in 8
// hex digits, NUL.
std::string proto_check_text(uint64_t size, uint32_t crc);
bool proto_parse_check(const uint8_t* d, size_t n, uint64_t* size, uint32_t* crc);
// The data of a header's acknowledgement: the path the file goes to (may
// be empty), and when the receiver kept part of this file (have > 0) an
// offer to resume after the first NUL: the check text of the bytes it has.
std::string proto_header_ack(const std::string& path, uint64_t have = 0, uint32_t crc = 0);
// The offer in such an acknowledgement; false when there is none.
bool proto_parse_resume(const uint8_t* d, size_t n, uint64_t* have, uint32_t* crc);

// --- Answers of a checked window ---------------------------------------------
// A checked receiver's answers to data packets carry where it stands: the
// bytes of the file it has taken in order (8 bytes, low first) and which
// of the next 64 packet numbers it holds after a gap (8 bytes, bit i for
// the number i + 1 after the acknowledged one). A receiver that holds by
// place (-P) puts no numbers there (0) and adds the place of the packet
// answered (8 bytes; all ones for none: a damaged frame, silence, a
// packet it could not hold): the wide stand.
inline constexpr size_t PROTO_STAND_LEN = 16;
inline constexpr size_t PROTO_WIDE_STAND_LEN = 24;
inline constexpr uint64_t PROTO_NONE = ~uint64_t{0};
struct ProtoStand {
    uint64_t offset = 0;
    uint64_t held = 0;
    bool wide = false;
    uint64_t named = PROTO_NONE;  // wide: the place of the packet answered
};
// Writes PROTO_STAND_LEN bytes, PROTO_WIDE_STAND_LEN when st.wide.
void proto_stand_put(uint8_t* d, const ProtoStand& st);
bool proto_stand_get(const uint8_t* d, size_t n, ProtoStand* st);

// --- The sender (proto_send.cpp) --------------------------------------------
// Control packets (header, check, refusal) go alone and wait for their
// answer; data packets go in a window. Numbered answers: an acknowledgement
// names the last packet taken in order; with a checked receiver's stand
// (selective resend) only the packets it lacks go again, as they were;
// without it PKT_RETRY with a number asks for all after it (go-back-N).
// Unnumbered answers (a classic peer): they pair with packets in order;
// anything else stops the window, the line is let go quiet, and the packets
// not yet acknowledged go again one by one.
struct ProtoFlight {
    std::vector<uint8_t> frame;
    std::vector<uint8_t> data;  // checked: the bytes, to be framed again smaller
    uint64_t offset = 0;        // checked: where they stand in the file
    size_t bytes = 0;
    uint8_t seq = 0;
    bool control = false, alone = false, resent = false;
    bool held = false;          // the receiver's last stand holds it
    bool was_held = false;      // held at some time: its answer came late
    int tries = 0;              // times sent again
    uint64_t sent_at = 0;
    uint64_t tx = 0;            // the order of its last sending
    uint64_t first_tx = 0;      // and of its first
};
struct ProtoSender {
    // Set up by the program.
    int window = 1;               // data packets on their way at once
    bool numbered = false;        // the receiver numbers its answers
    bool checked = false;         // checked frames (-x)
    int packet_size = PROTO_MAX_DATA;  // data per packet (classic: escaped bytes)
    int wait_ms = 30000;          // for one answer to a packet sent alone
    int overdue_cap_ms = 30000;   // a window's oldest answer is overdue after at most this
    bool drain_late = false;      // unnumbered: after a time-out, late answers are let in and dropped
    uint8_t seq_counter = 1;      // runs on over the run
    bool run_started = false;     // a numbered data packet has been acknowledged
    // Rounds of resends on the sender's own time-out while the receiver
    // says nothing at all (-1: no limit). The PC's tools allow one, so
    // that once the host is gone at most a window more reaches its line.
    int silent_resends = -1;
    // State.
    int silent_rounds = 0;
    std::deque<ProtoFlight> flight;   // oldest first (a wide window is acknowledged from its front)
    std::vector<uint8_t> out;         // frames to write now
    int phase = 0, resends = 0;
    bool timed_out = false, file_first = true;
    uint64_t due = 0, quiet_since = 0;
    double rtt = 200;
    uint64_t acked_bytes = 0;     // data bytes acknowledged
    uint32_t errors = 0;
    // Checked data packets carry their place in the file, so that after a
    // loss the packets not yet acknowledged can go again smaller: the size
    // halves on each loss and doubles after a run of clean answers.
    uint64_t offset = 0;          // of the next new byte
    int size_now = 0;
    int clean = 0;
    std::vector<uint8_t> backlog;  // taken from the program, to go again
    size_t backlog_at = 0;
    uint64_t backlog_offset = 0;
    // Selective resend: the receiver's answers carry its stand. Packets are
    // then sized from the loss rate seen (bytes sent against packets lost,
    // both fading), not halved and doubled.
    bool selective = false;
    double rtt_var = 0;           // how much the round trips vary
    bool rtt_seen = false;        // a round trip of a packet sent once was measured
    int backoff = 0;              // time-outs in a row: each doubles the next wait
    uint64_t tx = 0;
    double seen_bytes = 256.0 * 2048, seen_lost = 0;  // as if after 256 clean packets of 2 KiB
    // Both ends acknowledge by place (-P, checked frames): packets are
    // acknowledged by the bytes the receiver has in order and known held by
    // the place each answer names (the wide stand); the window may then be
    // up to PROTO_WIDE_WINDOW, at most PROTO_WIDE_BYTES on the way.
    bool placed = false;
    uint8_t control_seq = 0;      // the number of the last control packet (128..255)
    uint32_t resent_packets = 0;  // data packets sent again (for the benchmark and tests)
    uint32_t timeouts = 0;        // answers overdue
};
enum {
    PS_GOING = 0,  // nothing for the program: go on
    PS_OTHER,      // the packet is not an answer the sender takes: the program's
    PS_GONE,       // the receiver is silent past all resends
    PS_FAILED,     // a control packet or one alone was not taken after all resends
};
// A file's data begins (at `offset`: a resumed file).
void proto_send_begin(ProtoSender& s, uint64_t now, uint64_t offset = 0);
// True when a data packet may go now.
bool proto_send_room(const ProtoSender& s);
// Frames the next data packet from the n bytes at d (n == 0: an empty
// packet) into out; gives the bytes taken.
size_t proto_send_data(ProtoSender& s, const uint8_t* d, size_t n, uint64_t now);
// A control packet, alone: only when nothing is on its way.
void proto_send_control(ProtoSender& s, uint8_t type, const uint8_t* d, size_t n, uint64_t now);
inline bool proto_send_idle(const ProtoSender& s) {
    return s.flight.empty() && s.phase == 0 && s.backlog_at >= s.backlog.size();
}
// When to call proto_send_timeout if nothing comes.
inline uint64_t proto_send_due(const ProtoSender& s) { return s.due; }
int proto_send_answer(ProtoSender& s, const Packet& p, uint64_t now);
int proto_send_timeout(ProtoSender& s, uint64_t now);

// --- The receiver (proto_recv.cpp) ------------------------------------------
// Which data packets are taken and how each is answered; the answers go to
// out (the program writes the data it takes before out goes to the line).
// A packet after a gap, kept by its number until the gap is filled.
struct ProtoHeldNumber {
    bool valid = false;
    uint64_t offset = 0;
    std::vector<uint8_t> data;
};
struct ProtoReceiver {
    int window = 0;        // 0: a classic sender, one packet at a time, unnumbered answers
    bool checked = false;  // answers in checked frames
    // A classic sender that resends only after its own long wait is asked
    // again (PKT_RETRY) on silence or a damaged frame. It may then send a
    // packet twice: the first copy of a packet after such a request goes
    // unanswered once, so that no spare acknowledgement can pass for a
    // later packet that was lost.
    bool prompt = false;
    uint8_t last_seq = 0xFF;
    bool nak_sent = false;
    bool retry_asked = false, copy_may_follow = false;
    uint64_t offset = 0;          // checked: bytes of the file taken
    bool fresh = true;            // no packet of the file taken yet
    bool restarted = false;       // PR_TAKE: a resume was not taken up, the file begins anew
    const uint8_t* take = nullptr;  // PR_TAKE: the new bytes of the packet
    size_t take_len = 0;
    std::vector<uint8_t> out;
    // Checked window: packets after a gap, taken once the gap is filled;
    // their bytes then follow the packet's in `joined`. By number (held
    // only while the numbers follow on from where the file stands), or
    // with -P (`placed`) by place: held bytes then stay valid when the
    // sender frames its packets anew, as the file's bytes at a place do
    // not change.
    bool placed = false;
    std::vector<ProtoHeldNumber> held_numbers;
    std::map<uint64_t, std::vector<uint8_t>> held;
    size_t held_bytes = 0;
    bool restart_pending = false;   // a resume was declined by a packet held: PR_TAKE says restarted
    std::vector<uint8_t> joined;
};
enum {
    PR_TAKE = 0,   // in order: the program takes the data; acknowledged
    PR_ANSWERED,   // a repeat or a packet after a gap: answered, nothing to take
    PR_MISSING,    // classic: packets were lost; the file cannot be whole
};
int proto_recv_data(ProtoReceiver& r, const Packet& p);
// A damaged frame while a file comes: with a window, the sender is asked
// for all after the last packet taken, once per gap.
void proto_recv_damaged(ProtoReceiver& r, bool file_open);
// A new header (classic: any number is taken after it).
void proto_recv_file(ProtoReceiver& r, uint64_t offset = 0);
void proto_recv_answer(ProtoReceiver& r, uint8_t type, uint8_t seq = 0, const std::string& text = {});
// Nothing came within the wait: a prompting receiver asks again, and so
// does a windowed one with checked frames.
void proto_recv_silence(ProtoReceiver& r);
// Unnumbered: a new packet (not a copy) has come; a copy of the last one
// is answered (see `prompt`).
void proto_recv_new(ProtoReceiver& r);
void proto_recv_copy(ProtoReceiver& r);
