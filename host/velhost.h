// velhost's parts: frames (frame.cpp), the line and the terminal
// (line.cpp), the local command at the PC (pc.cpp), put, get, run and
// status (put.cpp, get.cpp, run.cpp), options and main (velhost.cpp).
// Standard C++17 and POSIX only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// --- Frames (frame.cpp) --------------------------------------------------------
constexpr uint8_t FRAME_START = 0xFE, FRAME_END = 0xFD, FRAME_ESCAPE = 0xFC;
enum : uint8_t {
    PKT_END = 1, PKT_NOSTART = 2, PKT_FILE = 3, PKT_DATA = 4,
    PKT_CHECK = 5,  // between this system's own programs: a file's size and digest after its data
    PKT_ACK = 10, PKT_RETRY = 11, PKT_REFUSE = 12, PKT_ABORT = 13,
    PKT_TIMEOUT = 0xF0,  // internal: nothing came in time (a RETRY that was silence)
    PKT_CANCEL = 0xF1,   // internal: the user asked to stop
};
constexpr int MAX_DATA = 250;
constexpr int MAX_RESENDS = 3;
// Packets on their way at once with a tool that numbers its answers: with
// numbers 1..127, 64 still let the receiver tell a repeat from a packet
// after a gap.
constexpr int MAX_WINDOW = 64;

struct Packet {
    uint8_t type = 0, seq = 0, len = 0;
    bool damaged = false;  // PKT_RETRY for a malformed frame: its fields mean nothing
    uint8_t data[256] = {};
    std::string text() const;
};

inline bool frame_needs_escape(uint8_t b) { return b >= FRAME_ESCAPE && b <= FRAME_START; }
uint8_t frame_check(uint8_t type, uint8_t seq, uint8_t len, const uint8_t* d, size_t n);
std::vector<uint8_t> frame_make(uint8_t type, uint8_t seq, const uint8_t* d, size_t n);
// The longest frame a data packet makes: its escaped bytes never pass
// MAX_DATA (a lone escaped byte in a packet of size 1 takes two).
constexpr size_t MAX_FRAME = 5 + MAX_DATA + 1;
// A data frame built in place from as many of the n bytes at d as fit
// packet_size escaped bytes (at least one when n > 0); gives the bytes
// taken, *frame_size the frame's length (at most MAX_FRAME).
size_t frame_data(uint8_t seq, const uint8_t* d, size_t n, int packet_size, uint8_t* frame, size_t* frame_size);
// Sequence numbers run 1..127.
uint8_t frame_seq_next(uint8_t s);
int frame_seq_distance(uint8_t from, uint8_t to);  // 0..126
// The end-to-end check: CRC-32C over the bytes as they travel, and the
// data of PKT_CHECK (decimal size, NUL, 8 hex digits, NUL).
uint32_t frame_crc32c(uint32_t crc, const uint8_t* p, size_t n);
std::string frame_check_text(unsigned long long size, uint32_t crc);
bool frame_parse_check(const Packet& p, unsigned long long* size, uint32_t* crc);

// --- The line and the terminal (line.cpp) -----------------------------------
uint64_t now_ms();
// Raw mode for the transfer, always put back (on signals too). Ctrl-C,
// SIGINT, SIGTERM and SIGHUP then ask to stop: line_receive gives
// PKT_CANCEL.
void tty_raw();
void tty_restore();
extern volatile int line_cancelled;
bool line_write(const std::vector<uint8_t>& bytes);
bool line_write(const uint8_t* bytes, size_t n);
// True when bytes from the line wait in velhost's buffer: answers to take
// before more data goes.
bool line_input_waiting();
// Answers gathered while packets wait in the input; they go out in one
// write before velhost waits for the line (line_flush_answers), after
// `line_before_flush` (get writes its file there).
void line_answer(uint8_t type, uint8_t seq = 0, const std::string& text = {});
void line_flush_answers();
extern void (*line_before_flush)();
extern bool line_closed;
// One packet within `ms` milliseconds (0: no limit). PKT_TIMEOUT after
// silence, PKT_RETRY after a malformed frame, PKT_CANCEL when asked to stop.
Packet line_receive(int ms);
// Waits for velterm's reply alone, by its seven bytes; -1 when the line
// closed or ms passed (0: no limit).
int line_scan_reply(bool* nostart, int ms = 0);
void send_packet(uint8_t type, uint8_t seq = 0, const uint8_t* d = nullptr, size_t n = 0);
void send_text(uint8_t type, const std::string& text);
bool is_reply(const Packet& p);

// --- The local command at the PC (pc.cpp) -----------------------------------
// Checks that velterm will run the words as given.
bool pc_command_fits(const std::vector<std::string>& words, std::string* command);
void pc_request(const std::string& command);
// Starts a transfer tool: the request, then its greeting. Says after two
// seconds of silence that velterm has not answered (velhost may be outside
// velterm). Gives the greeting, or what came instead (PKT_TIMEOUT, a reply,
// an abort, PKT_CANCEL).
Packet pc_start(const std::string& command, int wait_ms);
// velterm's reply after what the tool sent last; -1 on silence.
int pc_wait_reply(int ms, bool* nostart);
void pc_report_reply(int code, bool nostart, const char* tool);
// The user asked to stop: the tool is told, its last frames and velterm's
// reply are taken off the line, the terminal put back; exit code 1.
[[noreturn]] void pc_cancel(const char* tool);
// The end of a transfer: each file's outcome, the tool's status; 0 only
// when all went well.
int pc_finish(const std::vector<std::string>& outcome, int pc_code, bool pc_nostart, const char* tool, bool all_ok);

// --- Commands -----------------------------------------------------------------
struct Options {
    bool text = false, verbose = false;
    int packet_size = MAX_DATA;
    int window = 0;     // 0: the largest the PC tool takes
    int wait = 30000;   // ms for an answer
    bool pc_dir_given = false;
    std::string pc_dir = ".";
    std::vector<std::string> files;
};
std::string base_of(const std::string& path);
int cmd_put(const Options& o);
int cmd_get(const Options& o);
int cmd_run(int argc, char** argv);
int cmd_status(int argc, char** argv);
[[noreturn]] void usage(const std::string& what = "");
