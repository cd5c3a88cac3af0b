// The console on a real Linux terminal: screen memory (own or shared through
// VELOR_SCREEN), the presenter that mirrors it onto the terminal, the input
// decoder, the idle wait and the hand-over of the terminal to started programs.
#pragma once
#include <csignal>
#include <cstdint>
#include <poll.h>
#include <string>
#include <vector>

#include "grid_frame.h"
#include "screen.h"

// Chooses the mode before con_video_setup: headless (screen memory only,
// scripted input) or the real terminal on stdin/stdout. The real mode maps
// VELOR_SCREEN when it is set (and then does not clear the terminal),
// otherwise makes its own shared screen memory (memfd) for its children.
// Returns false when the terminal cannot be set up.
bool con_open_terminal();
void con_open_headless();
bool con_is_headless();
// Puts the terminal back (modes, alternate screen, mouse, cursor). Safe to
// call more than once; also done on exit and on SIGTERM, SIGHUP and crash
// signals.
void con_close_terminal();

ScreenMemory* con_screen_memory();
// The descriptor to hand to started programs as VELOR_SCREEN, or -1. It is
// kept close-on-exec; the spawner clears that flag for the child it starts.
int con_screen_fd();

// Presenter: sends what changed since the last frame in one write.
void con_present();          // now, if anything changed
void con_present_paced();    // only when 16 ms have passed since the last frame
int con_frame_due_ms();      // milliseconds until a paced frame is due; 0 if due, or no terminal
void con_repaint();          // forget what the terminal shows; next frame sends all

// The terminal's size in rows and columns, as the next frame draws it
// (80 x 25 headless or without a size).
void con_terminal_size(int* rows, int* cols);

// A grid under screen memory, at the terminal's whole size: each frame asks
// the source what to draw (a line's screen, which may change from frame to
// frame, e.g. to its alternate screen). A null grid, or no source: screen
// memory alone, the classic 80 x 25 view. Rows 0..23 of screen memory show
// over the grid where they are not see-through (CON_SEE_THROUGH_*), row 24
// on the terminal's last row.
using ConGridSource = ConGridFrame (*)();
void con_set_grid_source(ConGridSource source);
// A grid drawn instead of the source's until con_present_grid(nullptr) (a
// view of history rows); the caller keeps it alive meanwhile.
// reversed: the whole picture in reverse video, as the line's screen is.
void con_present_grid(const EmuGrid* grid, int first_row = 0, const ConGridCursor& cursor = {},
                      bool reversed = false);
// The frame the next present draws (the fixed grid, else the source's).
ConGridFrame con_grid_frame();
// Cells of whichever grid is drawn shown reversed (a cut being marked), by
// that grid's rows and columns; ConGridMark{} for none.
void con_set_grid_mark(const ConGridMark& mark);

// The idle wait: presents, then sleeps in poll() on the terminal and the
// caller's descriptors until input arrives, a descriptor is ready, the
// decoder's Esc time-out passes, or timeout_ms (-1 none). Returns the number
// of caller descriptors ready (their revents set), 0 otherwise. What the
// terminal sent is queued before it returns. Headless it does not sleep on
// its own: the caller's descriptors are polled for at most 50 ms.
int con_idle_wait(std::vector<pollfd>& fds, int timeout_ms);
// A flag that a signal handler sets to ask to stop: a wait interrupted while
// it is set returns at once (0) instead of waiting on.
void con_set_break_flag(volatile sig_atomic_t* flag);

// Work a program does while it waits, whatever loop waits (a menu, a box,
// the line loop): `watch` adds descriptors to each sleep of the idle wait
// and returns true when work is already waiting; `run` does a bounded
// piece of it when a descriptor was ready or work was waiting, and returns
// true when more is waiting (the wait then polls without sleeping, so keys
// are still read between pieces). Neither may wait itself. Null: none.
struct ConIdleWork {
    bool (*watch)(std::vector<pollfd>& fds) = nullptr;
    bool (*run)() = nullptr;
};
void con_set_idle_work(const ConIdleWork& work);

// Hand-over around a started program: stop presenting, put back the modes
// found at start (still on the alternate screen, mouse reporting off); then
// take the terminal back and repaint from screen memory.
void con_release_terminal();
void con_reclaim_terminal();

// Frames drawn for a started program: while the terminal shows a grid (an
// xterm line at the terminal's whole size), a program that draws into the
// shared screen memory (the transfer window, line, dial) does not draw on
// the terminal itself, which knows nothing of the grid; it tells its parent
// through a pipe (VELOR_FRAMES, a byte a frame) and the parent draws the
// screen memory over the grid. Nothing else is drawn meanwhile, so a
// program that does not know the pipe has the terminal to itself.
//   con_frames_begin: before the start, the descriptor to hand over, or -1
//     when no grid is shown (the program then draws as ever);
//   con_frames_started: after the start (the parent's copy closed);
//   con_frames_fd: what to poll while the program runs;
//   con_frames_take: the bytes read, a frame drawn;
//   con_frames_end: when the program has ended.
int con_frames_begin();
void con_frames_started();
int con_frames_fd();
void con_frames_take();
void con_frames_end();

// Whether the terminal reports motion with no button held (any-event
// tracking), for a host that asked for it; off at set-up.
void con_mouse_any_motion(bool on);

// The outer terminal's title (UTF-8), where its description allows one: a
// status line (tsl/fsl), or xterm's OSC 2 when it says it takes xterm's
// title controls (XT). The title found is pushed on the terminal's title
// stack before the first one is set and popped when the terminal is put
// back (a status line is cleared instead). Each call replaces the whole
// title: a program with several sources (its own name, a host's title)
// joins them first. A program started with VELOR_SCREEN leaves the title to
// its parent. Headless it is only kept, for con_title().
void con_set_title(const std::string& text);
const std::string& con_title();
// PC text (code page 437) as UTF-8, e.g. a line's name for a title.
std::string con_pc_to_utf8(const std::string& pc);

// Offers PC text (lines ended by LF) to the outer terminal's clipboard, where
// its description says how (Ms); false when it does not, or headless.
bool con_offer_clipboard(const std::string& pc_text);
// The same for UTF-8 text.
bool con_offer_clipboard_utf8(const std::string& text);

// The view of screen memory. A larger terminal shows the 80 x 25 screen
// centred. A terminal of 24 rows leaves one row out: by default row 24, the
// status row, which shows over row 23 for a few seconds whenever it changes;
// a screen of the program's own that needs row 24 names the row it can spare
// instead (23 for a window over the host's screen; -1 the default). Kept in
// screen memory, so programs started with VELOR_SCREEN share it.
void con_set_spare_row(int row);
int con_spare_row();
// Names the spare row for as long as it lives, then puts back the one before.
struct ConSpareRow {
    explicit ConSpareRow(int row) : was(con_spare_row()) { con_set_spare_row(row); }
    ~ConSpareRow() { con_set_spare_row(was); }
    ConSpareRow(const ConSpareRow&) = delete;
    ConSpareRow& operator=(const ConSpareRow&) = delete;
    int was;
};
// A terminal smaller than 80 x 24 shows a notice instead: format has "%d"
// for its columns, then "%d" for its rows (empty: a built-in text). While
// it shows, typed keys are dropped, but q, Esc and Ctrl-C set
// con_hangup_signal to CON_LEAVE_KEY.
void con_set_small_notice(const std::string& format);
inline constexpr int CON_LEAVE_KEY = -1;

// Set when SIGTERM or SIGHUP arrived (the signal), or a leave key on the
// too-small notice (CON_LEAVE_KEY); the program decides how to leave.
extern volatile int con_hangup_signal;
// One more signal that sets con_hangup_signal (a program's own request to
// leave, e.g. SIGUSR1), from now on.
void con_catch_leave_signal(int sig);

// Headless helpers for tests.
void con_set_ticks(uint32_t ticks);
void con_set_display_mono(bool mono);   // what the display query reports
