// The pieces of the terminal layer that work without a terminal: the code
// page 437 glyph tables, the frame renderer and the input decoder. They are
// plain functions of their inputs so that tests and benchmarks drive them
// directly.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "events.h"
#include "grid_frame.h"
#include "screen.h"
#include "sgr.h"

// --- Code page 437 -------------------------------------------------------
// The Unicode code point of a PC character (00h blank, FFh no-break space).
uint32_t con_cp437_unicode(uint8_t ch);
// An ASCII stand-in for terminals without UTF-8.
char con_cp437_ascii(uint8_t ch);
// The PC byte for a typed code point, -1 when the code page has none.
// Only printable targets: control-range glyphs are never produced.
int con_cp437_from_unicode(uint32_t cp);
void con_utf8_append(std::string& out, uint32_t cp);

// --- Clipboard -------------------------------------------------------------
// The OSC 52 sequence that puts PC text (lines ended by LF) on the terminal's
// clipboard, built from its Ms capability; empty when there is none.
std::string con_clipboard_seq(const std::string& ms, const std::string& pc_text, bool utf8);
// The same for UTF-8 text (an xterm line's cut); utf8: the terminal takes UTF-8.
std::string con_clipboard_seq_utf8(const std::string& ms, const std::string& utf8_text, bool utf8);

// --- terminfo ------------------------------------------------------------
// Loads the entry of term_name (nullptr: $TERM) for the terminal on fd.
bool con_ti_setup(const char* term_name, int fd);
std::string con_ti_str(const char* name);   // empty when absent
int con_ti_num(const char* name);            // negative when absent
bool con_ti_flag(const char* name);
std::string con_ti_param(const std::string& cap, int p1, int p2 = 0, int p3 = 0);

// --- The outer terminal's title -------------------------------------------
struct TitleCaps {
    std::string start, end;   // around the text; empty start: no title to set
    std::string save;         // sent before the first title: keeps the one found
    std::string restore;      // puts back what save kept, or clears a status line
    std::string clear;        // dsl
};
// From the current terminfo entry: tsl/fsl where it has a status line (hs),
// else xterm's OSC 2 where it says it takes xterm's title controls (XT).
void con_title_caps_from_terminfo(TitleCaps& caps);
// A UTF-8 text as it may stand between start and end: control characters
// dropped, malformed bytes (and, without UTF-8, every non-ASCII character)
// as '?', at most 200 characters.
std::string con_title_text(const std::string& text, bool utf8);

// --- Terminal capabilities -----------------------------------------------
struct TermCaps {
    std::string cup;                       // terminfo cursor address (for tiparm)
    std::array<std::string, 256> attr_seq; // full rendition for each PC attribute
    std::string sgr0;
    std::string clear;
    std::string cursor_hide;
    std::array<std::string, 3> cursor_shape;  // by hw_shape: hidden, underline, block
    std::string bell = "\a";
    std::string csr;            // scroll region; empty: no scrolling by the terminal
    std::string scroll_fwd;     // at the region's bottom: one line up
    std::string scroll_rev;     // at its top: one line down
    bool utf8 = true;
    bool mono = false;          // MDA rendering (blank for the invisible attributes)
    bool last_cell_ok = true;   // writing the bottom-right cell does not scroll
    SgrCaps sgr;                // colours and renditions for a line's own screen
    std::string cursor_normal;  // cnorm
    std::string cursor_style;   // Ss: DECSCUSR with one parameter; empty: none
    std::string cursor_reset;   // Se: the terminal's own cursor style
};

// Fills caps for the terminal whose terminfo entry is current (after
// setupterm). mono selects the MDA rendering whatever the colours.
// COLORTERM is read for the colours of a line's own screen.
void con_caps_from_terminfo(TermCaps& caps, bool utf8, bool mono);

// How long the status row is shown over the host's last row after it
// changed, on a terminal of 24 rows.
inline constexpr int CON_STATUS_NEWS_MS = 3000;

// A terminal cell as a grid frame left it: the character sent (a stand-in
// where the terminal cannot show it), a hash of its combining marks, the
// pen as fitted and its width (2 the left half of a wide character, 0 the
// right half).
struct ConShownCell {
    uint32_t ch = ' ';
    uint32_t marks = 0;
    SgrPen pen;
    uint8_t width = 1;
    bool operator==(const ConShownCell&) const = default;
};

// A shown cell as it is kept for every terminal cell, in 8 bytes: the
// cell itself where it fits (its character, renditions and two colours of
// the palette or the default), else (an RGB colour, combining marks) a
// 61-bit hash of it; the width beside either. Cells are told apart by it
// alone: two different hashed cells match once in 2^61 comparisons. A wide
// terminal's copy costs half the grid it shows.
struct ConShownPacked {
    uint64_t key = uint64_t{1} << 61 | ' ';   // a blank of the default colours
    bool operator==(const ConShownPacked&) const = default;
    int width() const { return static_cast<int>(key >> 61 & 3); }
};
inline uint64_t con_shown_mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}
inline ConShownPacked con_shown_pack(const ConShownCell& c) {
    static_assert(SGR_RENDITIONS <= 8);
    const uint64_t width = uint64_t(c.width & 3) << 61;
    const auto palette = [](const ConColour& k) { return k.kind != ConColourKind::rgb; };
    if (c.marks == 0 && c.ch <= 0x1FFFFF && palette(c.pen.fg) && palette(c.pen.bg)) {
        const auto bits = [](const ConColour& k) { return uint64_t(static_cast<uint8_t>(k.kind) & 3) << 8 | (k.value & 0xFF); };
        return {width | c.ch | uint64_t(c.pen.attrs & 0xFF) << 21 | bits(c.pen.fg) << 29 | bits(c.pen.bg) << 39};
    }
    const auto bits = [](const ConColour& k) { return uint64_t(static_cast<uint8_t>(k.kind)) << 24 | (k.value & 0xFFFFFF); };
    const uint64_t a = uint64_t{c.ch} | uint64_t{c.marks} << 32;
    const uint64_t b = bits(c.pen.fg) | bits(c.pen.bg) << 26 | uint64_t(c.pen.attrs & 0xFF) << 52;
    const uint64_t h = con_shown_mix(a ^ con_shown_mix(b + 0x9e3779b97f4a7c15ull));
    return {uint64_t{1} << 63 | width | (h & ((uint64_t{1} << 61) - 1))};
}

// What the terminal shows of the last grid frame.
struct GridShownState {
    bool active = false;               // the last frame drew a grid
    std::vector<ConShownPacked> cells; // term_rows x term_cols
    // Per terminal row but the last: a hash of what the row was drawn
    // from (its grid row, screen memory's row over it, the mark, reverse
    // video), 0 unknown; a scroll of the host's rows is found by them.
    std::vector<uint64_t> row_from;
    int rows = 0, cols = 0;            // the terminal's size then
    const EmuGrid* grid = nullptr;     // the grid drawn, its size and origin then
    int grid_rows = 0, grid_cols = 0, first_row = 0;
    ConGridMark mark;                  // the span shown reversed then
    bool reversed = false;             // the whole screen in reverse video then
    uint64_t seen = 0;                 // the grid's clock after the last frame
    std::array<uint8_t, CON_CELLS_BYTES> pc{};   // screen memory then
    SgrPen pen;                        // the terminal's pen, when known
    bool pen_known = false;
    int shape = -1;                    // the cursor as sent: -1 unknown, 0 hidden, 1 + DECSCUSR, 10 + PC shape
};

// What the terminal shows, as far as the presenter knows. Screen memory is
// shown through a view: its 25 rows, or on a terminal of 24 rows all but one
// (the spare row), centred in a larger terminal.
struct PresenterState {
    std::vector<uint8_t> shown;   // cells as on the terminal, by view row; empty: unknown
    int pen = -1;                 // attribute the terminal draws with; -1 unknown
    int cur_row = -1, cur_col = -1;   // by view row and screen column
    int shape = -1;
    int term_rows = CON_ROWS, term_cols = CON_COLS;
    int64_t now_ms = 0;           // the caller's clock, for the status row's news
    std::string notice_format;    // the too-small notice, "%d" columns and "%d" rows; empty: built in
    bool notice = false;          // the too-small notice is showing
    int notice_rows = 0, notice_cols = 0;
    bool bell = false;            // a bell goes out with the next frame
    std::array<bool, CON_ROWS> row_unknown{};   // view rows to send whole (scrolled in)
    // The view of the last frame: the terminal row of view row 0, the
    // terminal column of screen column 0, and the screen row on each view row.
    int top = 0, left = 0, view_rows = 0;
    std::array<int8_t, CON_ROWS> view{};
    std::array<uint8_t, CON_COLS * 2> status_seen{};   // row 24 at the last frame
    bool status_known = false;
    int64_t status_until = 0;     // news: the status row is shown until then
    GridShownState grid;          // when a grid is drawn
};

// Appends to out what brings the terminal from `st` to `mem` (cells, then
// the hardware cursor) and updates `st`. Sends nothing when nothing changed.
void con_render_frame(const TermCaps& caps, PresenterState& st, const ScreenMemory& mem, std::string& out);
// The same with a grid at the terminal's whole size (frame.grid not null):
// the grid on every row but the last, rows 0..23 of screen memory over it
// where they are not see-through (centred as the classic view), the status
// row (row 24) on the terminal's last row. Only what changed is sent: rows
// whose grid row, screen memory or place changed are compared with what
// the terminal shows, cell by cell. The cursor is screen memory's while
// anything of screen memory shows over the grid, else the grid's.
void con_render_grid(const TermCaps& caps, PresenterState& st, const ScreenMemory& mem, const ConGridFrame& frame,
                     std::string& out);
// Takes screen memory as what the terminal shows already (a started
// program drawing over its parent's screen).
void con_render_assume(PresenterState& st, const ScreenMemory& mem);
// When the view must change without any change in screen memory (the status
// row's news ends), by the caller's clock; -1 when it need not.
int64_t con_render_deadline(const PresenterState& st, const ScreenMemory& mem);
// The screen cell of a terminal cell in the last frame's view; cells of the
// margins give the nearest screen cell.
void con_view_cell(const PresenterState& st, int term_row, int term_col, int* row, int* col);
// The grid cell of a terminal cell in the last frame (the nearest one of the
// grid); false when the last frame drew no grid.
bool con_view_grid_cell(const PresenterState& st, int term_row, int term_col, int* row, int* col);

// --- Input decoder -------------------------------------------------------
inline constexpr int CON_ESC_TIMEOUT_MS = 50;

struct DecodedInput {
    bool is_mouse = false;
    uint16_t key = 0;
    uint32_t ch = 0;   // a character key beyond ASCII: the character as Unicode
    KeyInfo info;      // the key as typed, with every modifier
    MouseState mouse;
};

struct KeyDecoder {
    // Key strings of the terminal's terminfo entry (ESC-prefixed ones).
    struct TerminfoKey {
        std::string seq;
        uint16_t code;
        uint8_t id;   // KeyId
    };
    std::vector<TerminfoKey> terminfo_keys;
    bool utf8 = true;
    // The terminal's Backspace sends ^H (its kbs): ^H is then Backspace,
    // not Ctrl+Backspace.
    bool backspace_is_bs = false;
    std::string pending;          // an incomplete sequence
    int64_t pending_since = 0;    // ms when its first byte came
    uint8_t buttons = 0;          // mouse buttons held, as reported
    // The view that terminal cells are screen cells of; null: the same cells.
    const PresenterState* view = nullptr;
};

// Feeds bytes that arrived at now_ms; complete keys and mouse reports are
// appended to out. A pending sequence older than the time-out is settled
// first (a lone ESC becomes Esc).
void con_decode_bytes(KeyDecoder& d, const char* data, size_t n, int64_t now_ms, std::vector<DecodedInput>& out);
// Settles a pending sequence whose time-out has passed.
void con_decode_expire(KeyDecoder& d, int64_t now_ms, std::vector<DecodedInput>& out);
// When the pending sequence times out (ms), -1 when nothing is pending.
int64_t con_decode_deadline(const KeyDecoder& d);
// Fills terminfo_keys from the current terminfo entry.
void con_decode_load_terminfo(KeyDecoder& d);
