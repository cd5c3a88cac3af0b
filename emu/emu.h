// The terminal emulation of one line: an escape parser over spans of host
// bytes (ECMA-48 structure) and the two dialects that act on what it finds,
// classic (velterm's own description) and xterm. Each line has its own
// EmuLine, so a line keeps its modes while another is shown. Nothing here
// reads the host: the caller hands over the bytes it has, and a sequence cut
// by the end of a span goes on with the next span.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "charset.h"
#include "grid.h"

enum class EmuProfile : uint8_t { classic, xterm };

inline constexpr int EMU_MAX_PARAMS = 32;
inline constexpr int EMU_CLASSIC_PARAMS = 10;
inline constexpr int EMU_PARAM_MAX = 32767;
inline constexpr int EMU_MAX_INTERMEDIATES = 2;
inline constexpr size_t EMU_STRING_KEEP = 65536;   // bytes of an OSC kept; the rest is consumed
inline constexpr size_t EMU_STATUS_KEEP = 80;      // status text shown
inline constexpr size_t EMU_COMMAND_KEEP = 1024;   // command text kept; a longer one is refused
// xterm lines: a host request is an APC string "velor;..." (what other
// terminals ignore); one longer than this is no request and is dropped.
inline constexpr size_t EMU_REQUEST_KEEP = EMU_COMMAND_KEEP + 32;

// One control or escape sequence as the parser found it.
struct EmuSeq {
    int param[EMU_MAX_PARAMS] = {};
    bool sub[EMU_MAX_PARAMS] = {};   // true: this parameter followed a ':'
    int count = 0;
    bool digits = false;             // digits since the last separator
    uint8_t prefix = 0;              // private marker '<' '=' '>' '?', or 0
    uint8_t inter[EMU_MAX_INTERMEDIATES] = {};
    int inter_count = 0;             // beyond EMU_MAX_INTERMEDIATES: counted, not kept
    uint8_t final_byte = 0;
};

enum class EmuParseState : uint8_t {
    ground,
    escape,          // after ESC
    escape_inter,    // ESC and intermediates
    charset_classic, // classic ESC ( takes any one byte
    csi_param,
    csi_inter,
    csi_ignore,      // a malformed sequence, consumed to its final byte
    string,          // OSC DCS SOS PM APC: to BEL or ST
    string_esc,      // ESC inside a string
    insert_bytes,    // classic ESC [ n @: the next n bytes are inserted as they come
    status_text,     // ESC [ w: to NUL
    command_text,    // ESC [ v: to NUL
};

struct EmuParser {
    EmuParseState state = EmuParseState::ground;
    EmuSeq seq;
    uint8_t string_kind = 0;   // ']' 'P' 'X' '^' '_'
    std::string text;          // of a string, status text or command, kept within its bound
    bool text_over = false;    // more came than was kept
    int insert_left = 0;
    int insert_fit = 0;
};

struct EmuLine;

// What the emulation needs of the program around it. Null hooks do nothing.
// Each is told the line it comes from: a hidden line's reply goes to that
// line, not to the one shown.
struct EmuHooks {
    void (*reply)(EmuLine& line, const uint8_t* bytes, size_t n) = nullptr;       // DSR, DA answers
    void (*status)(EmuLine& line, std::string_view text) = nullptr;               // ESC [ w
    // ESC [ v, or the APC request: `wait_s` is how long the host waits for
    // an answer, 0 when the request did not say (the classic form).
    void (*command)(EmuLine& line, std::string_view text, bool too_long, int wait_s) = nullptr;
    void (*mouse_position)(EmuLine& line) = nullptr;                              // ESC [ p
    void (*title)(EmuLine& line, std::string_view text) = nullptr;                // OSC 0/1/2
    void (*cut_text)(EmuLine& line, std::string_view text) = nullptr;             // OSC 52
    void (*bell)(EmuLine& line) = nullptr;                                        // BEL
    // Classic: rows about to scroll off the top of the whole host area (rows
    // 0..23): `rows` rows of 80 PC cells from `cells`.
    void (*scrolled_off)(EmuLine& line, const uint8_t* cells, int rows) = nullptr;
    // xterm: rows 0..rows-1 of the main screen's grid, about to scroll off
    // its top (the whole screen is the region). Read them here: the next
    // moment they are blanks at the bottom.
    void (*grid_scrolled_off)(EmuLine& line, const EmuGrid& grid, int rows) = nullptr;
    // Either profile: `rows` rows went off the top into the history whose
    // cells nobody will see (emu_skip_rows): only their number counts.
    void (*rows_skipped)(EmuLine& line, uint64_t rows) = nullptr;
};
extern EmuHooks emu_hooks;

enum EmuMouseMode : uint8_t { EMU_MOUSE_OFF = 0, EMU_MOUSE_X10, EMU_MOUSE_NORMAL, EMU_MOUSE_BUTTON, EMU_MOUSE_ANY };
enum EmuMouseEncoding : uint8_t { EMU_MOUSE_DEFAULT = 0, EMU_MOUSE_SGR, EMU_MOUSE_URXVT };

// The size of a fresh xterm line, until its owner gives it another.
inline constexpr int EMU_XTERM_ROWS = 24;
inline constexpr int EMU_XTERM_COLS = 80;

// Where and how the host's cursor shows on an xterm line's screen.
struct EmuCursor {
    int row = 0;
    int col = 0;            // within the grid (a pending wrap stands in the last column)
    bool visible = true;    // DECTCEM
    uint8_t shape = 0;      // DECSCUSR: 0, 1 blinking block, 2 block, 3/4 underline, 5/6 bar
};

// The host's screen state of one line. A classic line draws on the
// console's PC screen (its cells, cursor and attribute); an xterm line owns
// its screens here: the main and the alternate grid, the cursor, the pen.
struct EmuLine {
    EmuProfile profile = EmuProfile::classic;
    EmuParser parser;

    int16_t scroll_top = 0;
    int16_t scroll_bottom = 23;    // xterm: the grid's last row unless DECSTBM set one
    int16_t line_drawing = 0;      // classic: printable bytes through the line-drawing table
    int16_t saved_row = 0;
    int16_t saved_col = 0;
    int16_t cursor_keys_app = 0;   // DECCKM
    int16_t screen_reversed = 0;   // DECSCNM

    // xterm only.
    bool keypad_app = false;
    bool autowrap = true;
    bool origin = false;
    bool insert_mode = false;
    bool newline_mode = false;
    bool cursor_visible = true;
    uint8_t cursor_shape = 0;      // DECSCUSR as the host set it
    bool bracketed_paste = false;
    bool focus_events = false;     // ?1004
    bool alt_scroll = false;       // ?1007: the wheel as cursor keys on the alternate screen
    uint8_t mouse_mode = EMU_MOUSE_OFF;
    uint8_t mouse_encoding = EMU_MOUSE_DEFAULT;
    uint8_t modify_other_keys = 0;  // CSI > 4 ; n m: 0 off, 1 or 2 xterm's levels
    uint8_t g[4] = {'B', 'B', 'B', 'B'};   // designated sets: 'B' ASCII, '0' DEC graphics, 'A' British
    uint8_t gl = 0;                         // SI 0, SO 1, LS2 2, LS3 3

    // The screens. `grid` is the main screen, `alt_grid` the alternate one
    // (made at its first use); `alternate` tells which is shown.
    EmuGrid grid;
    EmuGrid alt_grid;
    int cur_row = 0, cur_col = 0;
    bool wrap_pending = false;     // the last column was written: the next character wraps first
    EmuPen pen;                    // SGR: the colours and renditions text is written with
    std::vector<uint8_t> tab_stops;   // per column of the grid, 1 where a stop is
    uint32_t last_char = 0;        // the last graphic character printed (REP), 0 none

    struct Saved {
        int16_t row = 0, col = 0;
        bool origin = false, autowrap = true;
        uint8_t g[4] = {'B', 'B', 'B', 'B'};
        uint8_t gl = 0;
        EmuPen pen;
        bool wrap_pending = false;
    } saved;                        // DECSC on the main screen (also ?1048's and ?1049's)
    bool alternate = false;
    Saved alt_saved;                // DECSC on the alternate screen

    std::string title;

    Charset charset;   // the host's character set; CP437 takes the bytes as cells
    // A line feed returns to column 0 as well (the line's lfcr option), for
    // hosts that end their lines with LF alone.
    bool lf_cr = false;

    void* owner = nullptr;   // the program's own: which line this is, for its hooks
};

// The screen an xterm line shows now (the alternate grid while it is on)
// and the one the host writes into (the same).
const EmuGrid& emu_shown_grid(const EmuLine& line);
EmuGrid& emu_active_grid(EmuLine& line);
// The host's cursor on that screen.
EmuCursor emu_cursor(const EmuLine& line);
// An xterm line's screens to a new size: the content kept at the top left;
// when rows go, those above the cursor leave the main screen first, through
// grid_scrolled_off, so the cursor's row stays. The scroll region becomes
// the whole screen, the tab stops go on every 8 columns into new columns,
// the cursor is kept within the screen. A classic line stays 80 x 25.
void emu_resize(EmuLine& line, int rows, int cols);

// A fresh line of a profile; the tab stops every 8 columns.
EmuLine emu_line_new(EmuProfile profile);
// DECSCNM of either dialect: the host area's cells shown reversed or back.
void emu_line_reverse_screen(EmuLine& line, bool on);

// Hands the bytes to the emulation; all of them are taken. A sequence left
// open at the end waits in the parser for the next call.
void emu_feed(EmuLine& line, const uint8_t* bytes, size_t n);
// Forgets a sequence left open (the line failed or was dropped).
void emu_abandon(EmuLine& line);

// Host text between controls: the bytes of the line's character set, in
// order. Classic: decoded into code page 437 cells (as they are on a CP437
// line) on the PC screen; xterm: decoded into Unicode scalars on the line's
// grid. A character cut by the end waits in the line's charset for its rest.
void emu_text(EmuLine& line, const uint8_t* bytes, size_t n);
// The text ends here (a control or a sequence follows): a character left
// open is one replacement glyph, and no later mark joins what was printed.
void emu_text_end(EmuLine& line);
// Text known to be its own cells at the cursor with the current attribute
// (classic: code page 437 cells; xterm: ASCII): the line's character-set
// translation (line drawing), wrap and insert mode applied.
void emu_print_run(EmuLine& line, const uint8_t* cells, size_t n);

// Classic, on the PC screen: a pending wrap (the cursor in column 80)
// performed: the next row, the region scrolled at its bottom.
void emu_wrap_pending(EmuLine& line);
// The region from top to bottom scrolled up by n: every scroll of the host
// area goes through here (an xterm line's through its grid's).
void emu_scroll_up(EmuLine& line, int top, int bottom, int n);
void emu_scroll_down(EmuLine& line, int top, int bottom, int n);
// Down one row, scrolling the region at its bottom (IND, LF).
void emu_index(EmuLine& line);
void emu_reverse_index(EmuLine& line);

// The dialects, called by the parser.
void emu_classic_control(EmuLine& line, uint8_t c);
void emu_classic_esc(EmuLine& line, uint8_t final_byte);
void emu_classic_csi(EmuLine& line, const EmuSeq& seq);
void emu_classic_rendition(int v);

void emu_xterm_control(EmuLine& line, uint8_t c);
void emu_xterm_esc(EmuLine& line, const EmuSeq& seq);
void emu_xterm_csi(EmuLine& line, const EmuSeq& seq);
void emu_xterm_string(EmuLine& line, uint8_t kind, std::string_view text);
void emu_xterm_sgr(EmuLine& line, const EmuSeq& seq);
void emu_xterm_reset(EmuLine& line);   // RIS
// DECSC and DECRC, also the cursor of ?1048 and ?1049: the position, the
// pen, origin and wrap modes and the character sets, kept per screen as
// xterm does (?1049 saves and restores the main screen's).
void emu_xterm_save_cursor(EmuLine& line, EmuLine::Saved& saved);
void emu_xterm_restore_cursor(EmuLine& line, const EmuLine::Saved& saved);
EmuLine::Saved& emu_xterm_saved(EmuLine& line);   // the shown screen's record
// The mnemonic of the entry a control sequence would run (nullptr: none),
// so a sequence can be found by its name.
const char* emu_xterm_csi_name(const EmuSeq& seq);

// Dialect helpers of the parser's text states.
void emu_begin_text(EmuLine& line, bool status);       // ESC [ w (status) or ESC [ v
void emu_begin_insert(EmuLine& line, int n, int fit);  // classic ESC [ n @
void emu_classic_insert_byte(EmuLine& line, uint8_t b);

// Catching up with a backlog (emu/skip.cpp). A plain row is printable ASCII
// (20h..7Eh) ended by one or more CRs and an LF. In the state emu_skip_width accepts (the
// cursor at column 0 of the bottom row of a region that is the whole host
// area, on the main screen, autowrap on, insert mode off, nothing left open
// in the parser or the character set), such a row prints from the bottom
// row on and scrolls the area up into the history, once for every `width`
// characters or part of them (once for none: emu_skip_scrolls), and leaves
// every mode, the cursor and the pen as they were; beyond the cells, its
// only traces are the history's count of rows and the last character
// printed (REP), which the next row that prints anything sets again. A row
// that the rows after it push out of the screen and out of the history can
// then be left unfed.
// The screen's width then, or 0 when the line is in no such state.
int emu_skip_width(const EmuLine& line);
// The plain rows at the start of bytes[0..n): each row's end (the offset
// after its LF, plus `base`) is appended to ends. The bytes scanned in
// whole rows are returned; *stopped says a byte that is no part of a
// plain row ended the scan (else the bytes ran out within a row).
size_t emu_skip_scan(const uint8_t* bytes, size_t n, uint64_t base, std::vector<uint64_t>& ends, bool* stopped);
// The characters of a plain row of n bytes (its CRs and LF included), and
// the scrolls a row of that many characters makes.
uint64_t emu_skip_row_chars(const uint8_t* row, size_t n);
uint64_t emu_skip_scrolls(uint64_t chars, int width);
// What plain rows fed in the accepted state leave besides their cells and
// the last character: `rows` rows into the history (the rows_skipped hook).
void emu_skip_rows(EmuLine& line, uint64_t rows);

// Sends a reply to the host unless replies are held (while another
// program owns the line).
void emu_reply(EmuLine& line, std::string_view bytes);
void emu_hold_replies(bool hold);
