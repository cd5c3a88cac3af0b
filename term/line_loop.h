// velterm, line loop and host I/O.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../console/bindings.h"
#include "../console/events.h"
#include "../console/grid_frame.h"
#include "../driver/driver.h"
#include "../emu/emu.h"

struct InputEvent;

extern KeyBinding hotkey_table[];                  // strings 21..25, 45, 46, 47, end
void line_loop();
// The shown line's bytes into its emulation (term/catch_up.cpp): takes
// what host_buffered has, at most `piece` bytes fed, or plain rows that can
// never be seen left unfed; the bytes taken (0: none buffered).
// catch_up_settle feeds what such a skip still owes (the rows after it that
// push its stale rows out), so that the line's screen and history are
// exact: before a frame and before the loop stops feeding.
size_t catch_up_step(Driver* d, int line, EmuLine& e, size_t piece);
bool catch_up_owing();
void catch_up_settle(Driver* d, int line, EmuLine& e);
void catch_up_forget();
uint64_t catch_up_rows_skipped();   // rows left unfed since velterm started
// The bytes of the shown line already read and not yet taken, without
// reading or waiting (0 when there are none); host_take takes the first n.
int host_buffered(const uint8_t** bytes);
void host_take(int n);
// How many bytes of the line host_buffered gave last were taken so far: the
// position in its stream of the first byte host_buffered gives.
uint64_t host_position();
// Reads what the shown line has into its buffer without waiting: 1 when
// bytes are there, 0 when none came yet, -1 when the line failed.
int host_fill();
// In a flood: reads what the shown line's ring has behind the bytes still
// buffered (up to a megabyte ahead), never waiting; host_trim gives such a
// buffer's room back before the loop sleeps.
void host_read_ahead();
// While the driver holds a backlog behind the shown line's ring (its
// spool: the ring was stalled at the last read), waits up to timeout_ms
// for the refill and reads it ahead; true when more bytes came.
bool host_wait_ahead(int timeout_ms);
void host_trim();
// Queued for the shown line and sent without ever waiting (host_io.cpp):
// 1, or -1 with no line (or more than 64 MiB waiting). host_reply is for
// the emulation's answers, dropped (and counted) while the line takes
// nothing.
int host_write(const void* bytes, size_t count);
int host_reply(const void* bytes, size_t count);
// Sends more of what waits, as far as the driver takes it now; the socket
// to poll (POLLIN: replies that make room) while anything waits for `d`,
// else -1.
void host_out_pump();
int host_out_fd(const Driver* d);
// Lets go of the shown line's lent terminal when its lend has ended.
void host_lend_check();
// The shown pty line's terminal read by velterm itself while the line loop
// shows it (DRV_LEND_READ), so its output reaches the screen without a hop
// through the driver: host_lent_read_take asks for it once (before the
// loop sleeps on an empty ring; nothing when it holds already), and
// host_lent_read_end gives it back (a flood, a local command, the line
// loop left or another line shown). host_lent_read_fd is the descriptor to
// poll (-1 none; no room in the ring gives it back), host_lent_read_fill
// puts what it has into the line's ring (the bytes, 0 none, -1 given back)
// and host_lent_read_tell tells the driver of them (after the frame).
// While a box or a menu waits (the console's idle work: idle true), the
// terminal is read into the ring alone, for the line loop to take later;
// the line loop's own wait polls it itself (host_lent_read_loop_wait).
void host_lent_read_take(Driver& d, int line);
void host_lent_read_end();
// The same for a flood: not asked for again for a quarter second.
void host_lent_read_flood();
int host_lent_read_fd(bool idle = false);
int host_lent_read_fill(bool idle = false);
void host_lent_read_tell();
void host_lent_read_loop_wait(bool on);
// The driver's counters of the shown line made whole (they are shown).
void host_lent_read_sync();
// Bytes queued for that line and not yet taken by the driver.
size_t host_out_waiting(const Driver* d, int line);
uint64_t host_replies_dropped();
// Those of one line (shown in its statistics when there are any).
uint64_t host_replies_dropped(const Driver* d, int line);
// Hands what still waits for the lines to the driver, for at most
// timeout_ms (velterm leaving); gives the bytes that could not go.
size_t host_out_flush(int timeout_ms);
void show_status(const char* text);
// The marks (term/marks.cpp): the shown line's log and the other lines' new
// output (name#), bells (name!) and quiet (name~) at the right end of the
// status row, redrawn when they change or the host wrote over them; the
// shown line's output and bell marks are cleared as seen.
std::string marks_status_text();
// True when it drew something.
bool marks_refresh();
// True while a connected line has a silence= time: its quiet mark comes
// with no byte to wake velterm, so the line loop looks again every second.
bool marks_timed();
void marks_forget();   // the status row was drawn afresh
void marks_hide();     // the status row as it was under the marks (before the screen is kept)
// The marks beside a line's state in the line menu ("" none).
std::string marks_menu_text(Driver* d, int line);
// Local echo and the hex view of a line (term/serial_view.cpp), from its
// echo= and view= options, toggled per line. view_feed feeds the line's
// bytes to its emulation, or their hex dump; typed keys that host_write
// sends between view_keys_begin and _end are echoed when echo is on.
void view_feed(Driver* d, int line, EmuLine& e, const uint8_t* bytes, size_t n);
bool view_hex(Driver* d, int line);   // the line's bytes go to its hex view
void view_keys_begin();
void view_keys_end();
void view_echo(const void* bytes, size_t n);
void view_toggle(bool hex);
void view_forget(const Driver* d, int line);
// The log key: the shown line's log on (its own: log=, else %n-%d.log) or
// off, said on the status row.
void marks_toggle_log();
void show_statistics();
int hotkey_switch(int n, int keep_screens);
void disconnect_shown();
void line_lost();
// Forgets the unread host bytes kept for a line (when it is disconnected).
void host_buffer_drop(Driver* d, int line);

// A stand-in for the shown line, for tests of the emulation: while one is set,
// host_fill and host_buffered give the bytes of `input` (at its end, as a
// line with nothing yet) and host_write appends to `output`.
struct HostScript {
    std::string input;
    size_t pos = 0;
    std::string output;
    int writes = 0;   // host_write calls, zero-byte ones included
    uint32_t commands = COMMANDS_ALL;   // the line's commands option
    uint32_t newline = NEWLINE_CR;      // the line's newline option
};
void host_io_use_script(HostScript* script);   // null: back to the shown line
// The shown line's commands option (COMMANDS_NONE when no line is shown).
uint32_t host_commands_option();
// What the Enter key sends on the shown line (its newline option): CR,
// CR LF or LF.
std::string host_enter_bytes();
