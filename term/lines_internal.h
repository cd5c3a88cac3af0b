// What the line loop, host I/O and the outer loop share among themselves.
#pragma once
#include "velterm.h"

// True while unread host bytes of that line wait in its buffer.
bool host_buffer_pending(Driver* d, int line);

// Any line's bytes, for the emulation of lines not shown: the bytes
// waiting in its buffer (read from its ring when it has none): > 0 their
// count, 0 none yet, -1 the line failed. host_take_line takes the first n.
int host_read_line(Driver* d, int line, const uint8_t** bytes);
void host_take_line(Driver* d, int line, int n);
// Sent to that line without waiting for the driver's reply.
int host_write_line(Driver* d, int line, const void* bytes, size_t count);
// The same for the emulation's replies: dropped (and counted) while the
// line takes nothing (host_reply).
int host_reply_line(Driver* d, int line, const void* bytes, size_t count);

// Every line emulated as its bytes arrive (line_feed.cpp).
// The line whose bytes the emulation takes now when it is not the shown
// one (d null: the shown line, or a stand-in of the tests).
struct FedLine {
    Driver* d = nullptr;
    int line = -1;
};
FedLine lines_fed();
// The console's idle waits feed the lines not shown.
void lines_feed_install();
// The line loop shows cur_driver's current line (it is fed there).
void lines_set_shown(bool on);
// While on, no line is fed in the background (a local command runs).
void lines_hold(bool on);
// A bounded piece of every hidden line's waiting bytes; true when more waits.
bool lines_feed_hidden();
// The shown screen becomes the line's own copy (it leaves the screen), and
// back: true when the line has a copy, now on the screen.
void lines_park(Driver* d, int line);
bool lines_unpark(Driver* d, int line);
// The line failed while hidden and everything it sent has been shown.
bool lines_ended(Driver* d, int line);
// Every line with a copy of its own saves it to its screen file.
void lines_save_all();
void lines_drop(const Driver* d, int line);

// True while the line loop shows cur_driver's current line.
bool lines_shown_now();
// Some line of a bound driver is free (another client may connect it).
bool lines_any_free();

// An xterm line's screen to the terminal's size less the status row, and
// its driver told (screen_size.cpp); true when the grid changed size.
bool screen_size_fit(Driver* d, int line);
bool screen_size_fit_shown();

// The line loop marks the time a line is shown, so that a hangup leaves
// with the line's screen saved (exit code 2) rather than with code 0.
void set_line_shown(bool shown);
bool line_shown_now();

