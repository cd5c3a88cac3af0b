// velhost's parts: the protocol engine (proto/), the line and the terminal
// (line.cpp), the local command at the PC (pc.cpp), put, get, run and
// status (put.cpp, get.cpp, run.cpp), options and main (velhost.cpp).
// Standard C++17 and POSIX only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/proto.h"

// --- The line and the terminal (line.cpp) -----------------------------------
// Frames go checked (CRC-32C) once the PC tool took -x.
extern bool line_checked;
uint64_t now_ms();
// Raw mode for the transfer, always put back (on signals too). Ctrl-C,
// SIGINT, SIGTERM and SIGHUP then ask to stop: line_receive gives
// PKT_CANCEL.
void tty_raw();
// Puts the terminal back; what was typed after velterm's reply (read
// exactly, see line_reply_next) stays for the shell, anything else
// unread is dropped.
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
// Frames the engine gathered, sent with the answers (and cleared).
void line_queue(std::vector<uint8_t>& frames);
// The receiver's next frames to queue acknowledge a packet taken in order:
// they may wait while more of the line is already there to read, for up to
// line_answers_may_wait packets (0: none waits), so that they and get's
// file writes go in fewer calls. Any other answer goes as the line falls
// quiet, as before.
void line_answer_in_order();
extern int line_answers_may_wait;
extern void (*line_before_flush)();
extern bool line_closed;
// One packet within `ms` milliseconds (0: no limit). PKT_TIMEOUT after
// silence, PKT_RETRY after a malformed frame, PKT_CANCEL when asked to stop.
Packet line_receive(int ms);
// From here on only velterm's reply comes before what the user typed after
// it, which velterm may send at once: the line is read a byte at a time,
// so that not a byte after the reply is taken.
void line_reply_next();
// Waits for velterm's reply alone, by its seven bytes; -1 when the line
// closed or ms passed (0: no limit).
int line_scan_reply(bool* nostart, int ms = 0);
void send_packet(uint8_t type, uint8_t seq = 0, const uint8_t* d = nullptr, size_t n = 0);
void send_text(uint8_t type, const std::string& text);
bool is_reply(const Packet& p);

// --- The local command at the PC (pc.cpp) -----------------------------------
// Checks that velterm will run the words as given.
bool pc_command_fits(const std::vector<std::string>& words, std::string* command);
// How long velhost waits for its tool's greeting (velterm may ask its user
// first); the request says so, and velterm's box closes before it.
constexpr int PC_GREETING_WAIT_MS = 60000;
// Which form of request velterm takes on this line: true for an xterm
// line (an APC string other terminals drop), false for a classic one
// (ESC [ v ... NUL). By VELOR_PROFILE, which the driver sets for a line's
// program, else by TERM (velterm's own description is a classic line).
bool pc_xterm_line();
// The request for a local command; wait_ms: how long the host waits for
// its answer (said to velterm on an xterm line; the classic form cannot
// say it, and velterm takes PC_GREETING_WAIT_MS there).
void pc_request(const std::string& command, int wait_ms = PC_GREETING_WAIT_MS);
// velterm's status line: ESC [ w TEXT NUL, or the APC form.
std::vector<uint8_t> pc_status_request(const std::string& text);
// Starts a transfer tool: the request, then its greeting. Says after two
// seconds of silence that velterm has not answered (velhost may be outside
// velterm). Gives the greeting, or what came instead (PKT_TIMEOUT, a reply,
// an abort, PKT_CANCEL). damaged_greets: a damaged frame is taken for the
// greeting (a tool of this system's that was asked for checked frames).
Packet pc_start(const std::string& command, int wait_ms, bool damaged_greets = false);
// velterm's reply after what the tool sent last; -1 on silence.
int pc_wait_reply(int ms, bool* nostart);
void pc_report_reply(int code, bool nostart, const char* tool);
// The user asked to stop: the tool is told, its last frames and velterm's
// reply are taken off the line, the terminal put back; exit code 1.
// started: the tool greeted (else velhost only says so and ends).
[[noreturn]] void pc_cancel(const char* tool, bool started = true);
// The end of a transfer: each file's outcome, the tool's status; 0 only
// when all went well.
int pc_finish(const std::vector<std::string>& outcome, int pc_code, bool pc_nostart, const char* tool, bool all_ok);

// --- Commands -----------------------------------------------------------------
struct Options {
    bool text = false, verbose = false;
    int packet_size = 0;  // 0: the largest the PC tool takes
    int window = 0;     // 0: the largest the PC tool takes
    int wait = 30000;   // ms for an answer
    // get: what becomes of a file of the same name here (ask before the
    // transfer, never replace it, always replace it).
    enum Overwrite { OVERWRITE_ASK, OVERWRITE_NEVER, OVERWRITE_ALWAYS } overwrite = OVERWRITE_NEVER;
    bool pc_dir_given = false;
    std::string pc_dir = ".";
    std::vector<std::string> files;
};
std::string base_of(const std::string& path);
// What velhost asks of a PC tool, tried in this order until one starts: a
// tool of this system that acknowledges by place (-P, a window up to 512),
// one that acknowledges by number (a window up to 64), any other (neither
// numbered answers nor checked frames).
enum ToolKind { TOOL_PLACED = 2, TOOL_OWN = 1, TOOL_CLASSIC = 0 };
// The tool's options for a kind: window, check, checked frames.
std::vector<std::string> tool_options(const Options& o, ToolKind kind);
// The window used with a tool of that kind.
int tool_window(const Options& o, ToolKind kind);
int cmd_put(const Options& o);
int cmd_get(const Options& o);
int cmd_run(int argc, char** argv);
int cmd_status(int argc, char** argv);
[[noreturn]] void usage(const std::string& what = "");
