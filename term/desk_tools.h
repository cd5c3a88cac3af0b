// velterm, desk tools.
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

void cut_and_paste();
void paste_cut_file();
void write_cut_file(int r1, int c1, int r2, int c2);
// The same for cells of an xterm line's screen: UTF-8 text.
void write_cut_file_grid(const EmuGrid& g, int r1, int c1, int r2, int c2);
// The text of a grid's cells from (r1, c1) to (r2, c2), both included, in
// reading order: UTF-8, each row's trailing blanks dropped and its end a
// line end, unless the host's text wrapped on into the next row.
std::string grid_cut_text(const EmuGrid& g, int r1, int c1, int r2, int c2);
// What velterm last wrote as the cut file (UTF-8 or code page 437), and
// which the file at path holds now: that form while it is unchanged, else
// UTF-8 when its content reads as UTF-8 beyond ASCII.
void cut_file_noted(const std::string& path, bool utf8);
bool cut_file_is_utf8(const std::string& path, const std::string& content);
void toggle_selection(int r1, int c1, int r2, int c2);
// How long the host waits for the answer to a request that does not say
// (the classic form); velhost waits as long for its tool's greeting.
inline constexpr int HOST_REQUEST_WAIT_S = 60;
// The box of a request closes, refused, this long before the host gives
// up (at most half its wait), so that a tool a late yes starts still
// greets a host that is waiting.
inline constexpr int HOST_REQUEST_MARGIN_MS = 5000;
// The monotonic clock the waits of requests are counted on, in ms.
int64_t host_request_clock_ms();
// Milliseconds the box of a request asked at asked_ms may stay up, by the
// host's wait in seconds (0: not said); 0 when none are left.
int host_request_box_ms(int wait_s, int64_t asked_ms);
// The command the host sent (too_long: more came than the dialect keeps);
// box_ms: how long the user has to answer under "ask" (-1 no limit).
void run_host_command_text(const std::string& command, bool too_long, int box_ms = -1);
// Keys typed while a started program ran, held for the host of that line
// until its next output arrives or another key goes to it (then first);
// HELD_HOST_BACK: its output after the program has come already, so they go
// at the next turn of the line loop; HELD_UNTIL_OUTPUT: a host that says
// nothing never gets them by time alone.
enum HeldWait { HELD_GRACE, HELD_HOST_BACK, HELD_UNTIL_OUTPUT };
void held_keys_keep(const Driver* d, int line, const std::vector<InputEvent>& keys, HeldWait wait = HELD_GRACE);
// Sends the shown line's held keys, if any.
void held_keys_release();
// Milliseconds until the shown line's held keys go even though its host
// said nothing (0: due now), -1 when none are held.
int held_keys_wait_ms();
void held_keys_forget(const Driver* d, int line);
// A started program's messages in a box until a key, which is taken.
void tool_messages_show(const std::string& program, const std::vector<std::string>& messages);
// The host's text (OSC 52) as the cut file, one line per line of text.
void write_cut_text(const std::string& text);
// Whether a host request may run, by the shown line's commands option; under
// "ask" the user answers in a box showing `shown`, taking only keys typed
// after the box appeared. The retry through the shell is for "all" alone.
struct HostGrant {
    bool run = false;
    bool shell_retry = false;
};
// A box not answered within box_ms (-1: no limit) closes by itself, refused.
HostGrant host_command_grant(const std::string& shown, int box_ms = -1);
// Forgets an "always" answer for a line that is disconnected.
void host_command_forget(const Driver* d, int line);
void capture_screen();
void write_image_header(FILE* f);
void write_image_rows(FILE* f);
// An xterm line's screen as an RGB picture of width x height pixels: cells
// of 8 x 16 (glyph_row: the font's row k of a code page 437 glyph), the
// cell's colours and renditions, the cursor's cell inverted while it shows.
void write_grid_image_header(FILE* f, int width, int height);
void write_grid_image_rows(FILE* f, const EmuGrid& g, const EmuCursor& cursor, uint8_t (*glyph_row)(uint8_t, int));
