// velterm: the program state and the operations its source files share.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../console/bindings.h"
#include "../console/events.h"
#include "../console/grid_frame.h"
#include "../driver/driver.h"
#include "../emu/emu.h"

struct InputEvent;

// --- Start-up, driver discovery and command line --------------------------
struct VeltermState {
    std::vector<Driver*> drivers;             // every running driver, in interrupt order
    Driver* cur_driver = nullptr;             // whose current line is shown
    int direct_mode = 0;
    // velterm LINE: the line it was started for; velterm ends when it ends.
    Driver* direct_driver = nullptr;
    int direct_line = -1;
    int take_over = 0;                        // -d: a velterm holding a driver is asked to leave
    uint8_t prefix_key = 0x1D;                // xterm lines' command key (--prefix, VELOR_PREFIX)
};
extern VeltermState vt;

// The options before velterm's forms; a bad option ends the program (1).
struct VeltermOptions {
    bool help = false;
    bool version = false;
    int first = 1;  // index of the first form word in argv
};
// -d (--take-over, also /d before the forms) sets vt.take_over.
VeltermOptions parse_options(int argc, char** argv);
// Binds and holds every running driver; exits 1 with string 1 when none, or
// when a driver is held by another velterm (strings 61 to 63).
void find_drivers();
// Lets go of every hold (for a process that only looked, as tests do).
void release_drivers();
void apply_command_line(int argc, char** argv);    // argv[0] is the program name
int driver_count();                                // drivers found
// d's DriverInfo current, straight from its record: every host byte asks,
// and drv_open binds only records large enough to hold a DriverInfo.
inline int16_t& current_of(Driver* d) { return reinterpret_cast<DriverInfo*>(d->base + DRV_INFO_OFFSET)->current; }

// --- Line loop and host I/O ---------------------------------------------
extern KeyBinding hotkey_table[];                  // strings 21..25, 45, 46, 47, end
void line_loop();
// The bytes of the shown line already read and not yet taken, without
// reading or waiting (0 when there are none); host_take takes the first n.
int host_buffered(const uint8_t** bytes);
void host_take(int n);
// Reads what the shown line has into its buffer without waiting: 1 when
// bytes are there, 0 when none came yet, -1 when the line failed.
int host_fill();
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
uint64_t host_replies_dropped();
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

// --- Line menu -----------------------------------------------------------
struct MenuItem;
extern MenuItem line_menu_items[];               // the six items and the end item
void line_menu();
void draw_line_list();
void draw_line_row(int row, Driver* d, int line, int highlighted);
int selected_row(Driver* d);
Driver* line_under_pointer(int* line);
void move_selection(int direction);
int can_disconnect();
int can_run_line_program();
int can_run_dial_program();

// --- Connecting, disconnecting, driver error texts ------------------------
int connect_line(Driver* d);
void disconnect_line(Driver* d);
void disconnect_all();
// The box of a driver error: the code's text from velor.err, and under it
// the driver's own words for this failure (the device and the cause), if any.
void show_driver_error(int code, Driver* d, const std::string& detail = {});

// --- Per-line history and the scrollback view -----------------------------
// The rows that scroll off the shown line's whole host area, kept in
// TMP/hst<v>.<n> (a ring of the line's `history` rows).
std::string line_history_path(int int_number, int line);
void history_add_rows(const uint8_t* cells, int rows);   // the emulation's hook
void history_flush();                                    // rows waiting in memory to the file
uint64_t history_rows();                                 // rows kept for the shown line
bool history_row(uint64_t k, uint8_t* out);              // row k (0 the oldest), 160 bytes
void delete_line_history(int int_number, int line);
// An xterm line's history (history_grid.cpp): grid rows with their
// characters and colours, trimmed of trailing blanks, in TMP/hsx<v>.<n>.
std::string line_grid_history_path(int int_number, int line);
void history_grid_add(const EmuGrid& grid, int rows);    // the emulation's hook: rows 0..rows-1
void history_grid_flush();
// Search in the scrollback view (term/history_search.cpp). A row's
// characters, each with its column.
struct SearchRow {
    std::vector<uint32_t> ch;
    std::vector<int> col;
};
// The rows searched: the history and the screen under it, 0 the oldest.
struct SearchRows {
    virtual ~SearchRows() = default;
    virtual uint64_t count() const = 0;
    virtual void text(uint64_t row, SearchRow& out) const = 0;
};
struct SearchHit {
    bool found = false;
    uint64_t row = 0;
    int col = 0;
    int len = 0;   // columns
};
// The character a key event types (its Unicode), 0 for a key that types none.
uint32_t key_character(const InputEvent& ev);
// No capital letter in the text: case is ignored.
bool search_folds_case(const std::u32string& text);
void search_row_from_cells(const uint8_t* cells, SearchRow& out);     // a classic row, 160 bytes
void search_row_from_grid(const EmuGrid& g, int row, SearchRow& out);  // a row of a grid
// The next match of text from (row, col): right of col and then the rows
// below going forward (down, newer), left of col and then the rows above
// going backward (up, older); none past the ends.
SearchHit search_find(const SearchRows& rows, const std::u32string& text, bool forward, uint64_t row, int col);
uint64_t history_grid_rows();                            // rows kept for the shown line
bool history_grid_row(uint64_t k, EmuGrid& into, int row);   // row k (0 the oldest) into a row of `into`
void delete_line_grid_history(int int_number, int line);
// The view, opened start_rows above the live screen; returns the key that
// ended it when that key is for the line loop (0 for none).
uint16_t scrollback_view(int start_rows, InputEvent* passed = nullptr);
inline constexpr int HK_SCROLLBACK = 6;                  // in hotkey_table: string 46

// --- Per-line screen files -------------------------------------------------
std::string line_screen_path(int int_number, int line);   // "" when it cannot be formed
void save_line_screen(int int_number, int line);
int restore_line_screen(int int_number, int line);
void delete_line_screen(int int_number, int line);

// --- Sibling programs ---------------------------------------------------
int run_sibling(const char* name);

// --- The outer terminal's title -----------------------------------------
// "velor: LINE (DRIVER)" (string 50), then " - " and the title the line's
// host set for itself, if any; string 4 alone when no line is shown.
std::string title_for_line(Driver* d, int line);
void title_show_line();            // for the shown line (cur_driver's current)
void title_show_menu();
// The title a line's host asked for (UTF-8), kept per line for as long as
// velterm runs; shown at once when that line is shown.
void title_set_host(Driver* d, int line, const std::string& utf8);

// --- Screen set-up, outer loop, exit -------------------------------------
void velterm_setup();          // bindings, colours, video set-up, cleared screen
[[noreturn]] void outer_loop();
// velterm LINE ends (code 0) once the line it was started for, up before,
// is no longer connected; other lines' ends and failed connects chosen in
// the menu leave it running.
void leave_if_direct_line_ended();
[[noreturn]] void leave_program(int code);
// After SIGHUP or SIGTERM (con_hangup_signal): leaves as the keep-lines key
// does when a line is shown (its screen saved, exit code 2), else with 0.
// Every loop that waits checks con_hangup_signal and calls this.
[[noreturn]] void leave_on_hangup();

// --- The emulation of each line (emu/) ------------------------------------
// The line's emulator, made with its profile at first use; dropped with the
// line's host buffer when it connects or disconnects.
EmuLine& term_emu(Driver* d, int line);
void term_emu_drop(Driver* d, int line);
// The line's emulator when it has one (null otherwise).
EmuLine* term_emu_find(Driver* d, int line);
// A local command the shown line asked for while it was hidden runs now.
void term_emu_run_deferred();
// The shown line's emulator (a stand-in while term_emu_use set one, for tests).
EmuLine& shown_emu();
void term_emu_use(EmuLine* e);
// Points the emulation's hooks at velterm: replies with host_write, status
// text, local commands, the mouse position, titles and cut text.
void term_emu_hooks_install();
// The host's title of the shown line, on the status line.
void show_title(const std::string& text);

// --- What the presenter draws (present_line.cpp) ---------------------------
// The shown line's own screen when it is an xterm line (its alternate
// screen while that is on), else null.
const EmuGrid* shown_grid();
// Has the presenter draw the shown xterm line's screen under screen memory
// for as long as the line loop shows it.
void present_install();
// Rows 0..23 of screen memory see-through, when the shown line is an xterm
// line: called when such a line comes on the screen.
void present_see_through();
// The last mouse event's cell of the shown grid.
void mouse_grid_cell(int* row, int* col);

// --- Keys and mouse to the host ------------------------------------------
int key_to_host(uint16_t code);
// A key event to the host: a character key in the shown line's character
// set (the bell instead when the set lacks it), any other key as key_to_host.
int key_event_to_host(const InputEvent& ev);
// The bytes of a key in the xterm profile (empty: the key sends nothing).
std::string xterm_key_bytes(uint16_t code, const EmuLine& e);
// The bytes xterm sends for a key as typed, every modifier in xterm's form
// and CSI 27;m;c~ where the host asked for modifyOtherKeys. Plain Enter
// gives CR (its sender applies the newline option); a character beyond
// ASCII that stays itself gives nothing (its sender encodes it, ESC first
// under Alt).
std::string xterm_keyinfo_bytes(const KeyInfo& k, const EmuLine& e);
void send_mouse_report(uint16_t mouse_code, int row, int col);
// A mouse event in the xterm profile (any button, the wheel, motion, with
// the modifiers held): reported as the host's tracking mode says when it
// tracks the mouse (true), else nothing is sent (false).
bool xterm_mouse_event(const EmuLine& e, const InputEvent& ev, int row, int col);
// Whether the right button goes to the host (it tracks the mouse and Shift
// is not held): else it is velterm's cut and paste.
bool xterm_mouse_takes_right(const EmuLine& e, const InputEvent& ev);
// The host is to be told nothing more of buttons pressed before (another
// line shown, a window closed).
void xterm_mouse_forget();

// --- The command key of xterm lines and the boxes that ask ------------------
enum class CommandKeyResult { to_host, taken, leave_loop };
// An xterm line's key: a command after the command key, a line switch,
// or the host's (to_host). leave_loop: the line loop returns (menu, hang-up).
// A key a view hands back (the scrollback's) goes to *replay.
CommandKeyResult command_key_take(const InputEvent& ev, InputEvent* replay);
uint8_t command_key_of_shown();          // the shown line's, else velterm's
std::string command_key_status();        // the status row of an xterm line
bool command_key_pending();
void command_key_reset();                // another line is shown
// Asks a y/n question in a box; true for yes. Only a key typed after the box
// appeared answers; keys typed before and while it shows are dropped.
bool confirm_ask(const std::string& question);
// After a failure box is drawn: waits for Enter or Esc typed after it
// appeared, dropping every other key (typed ahead, they are no commands).
void confirm_wait_close();
const char* confirm_close_text();        // the footer that says so
// Whether line `line` may be hung up now: yes when its program has no
// foreground job of its own, else as the user answers.
bool hangup_allowed(Driver* d, int line);

// --- Desk tools ----------------------------------------------------------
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
// The command the host sent (too_long: more came than the dialect keeps).
void run_host_command_text(const std::string& command, bool too_long);
// The host's text (OSC 52) as the cut file, one line per line of text.
void write_cut_text(const std::string& text);
// Whether a host request may run, by the shown line's commands option; under
// "ask" the user answers in a box showing `shown`, taking only keys typed
// after the box appeared. The retry through the shell is for "all" alone.
struct HostGrant {
    bool run = false;
    bool shell_retry = false;
};
HostGrant host_command_grant(const std::string& shown);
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

// --- Starting programs ---------------------------------------------------
// Starts a program and waits, with the terminal handed over around it and
// VELOR_SCREEN and PATH set for it. search: look the name up along PATH.
// Returns the exit status (128 + signal for a killed program; 255 when a
// started program's status could not be had), or -1 with *err set to the
// errno of the failed start: only a program that did not start gives -1.
int spawn_and_wait(const std::string& path, char* const argv[], bool search, int* err);
