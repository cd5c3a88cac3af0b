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

enum class EmuProfile : uint8_t { classic, xterm };

inline constexpr int EMU_MAX_PARAMS = 32;
inline constexpr int EMU_CLASSIC_PARAMS = 10;
inline constexpr int EMU_PARAM_MAX = 32767;
inline constexpr int EMU_MAX_INTERMEDIATES = 2;
inline constexpr size_t EMU_STRING_KEEP = 65536;   // bytes of an OSC kept; the rest is consumed
inline constexpr size_t EMU_STATUS_KEEP = 80;      // status text shown
inline constexpr size_t EMU_COMMAND_KEEP = 1024;   // command text kept; a longer one is refused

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

// What the emulation needs of the program around it. Null hooks do nothing.
struct EmuHooks {
    void (*reply)(const uint8_t* bytes, size_t n) = nullptr;       // DSR, DA answers
    void (*status)(std::string_view text) = nullptr;               // ESC [ w
    void (*command)(std::string_view text, bool too_long) = nullptr;  // ESC [ v
    void (*mouse_position)() = nullptr;                            // ESC [ p
    void (*title)(std::string_view text) = nullptr;                // OSC 0/1/2
    void (*cut_text)(std::string_view text) = nullptr;             // OSC 52
    // Rows about to scroll off the top of the whole host area (rows 0..23,
    // the main screen): `rows` rows of 80 cells from `cells`.
    void (*scrolled_off)(const uint8_t* cells, int rows) = nullptr;
};
extern EmuHooks emu_hooks;

enum EmuMouseMode : uint8_t { EMU_MOUSE_OFF = 0, EMU_MOUSE_X10, EMU_MOUSE_NORMAL, EMU_MOUSE_BUTTON, EMU_MOUSE_ANY };
enum EmuMouseEncoding : uint8_t { EMU_MOUSE_DEFAULT = 0, EMU_MOUSE_SGR, EMU_MOUSE_URXVT };

// The host's screen state of one line, beyond the console's own cells,
// cursor and attribute.
struct EmuLine {
    EmuProfile profile = EmuProfile::classic;
    EmuParser parser;

    int16_t scroll_top = 0;
    int16_t scroll_bottom = 23;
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
    int cursor_style = 2;          // console shape when visible: 1 underline, 2 block
    bool bracketed_paste = false;
    uint8_t mouse_mode = EMU_MOUSE_OFF;
    uint8_t mouse_encoding = EMU_MOUSE_DEFAULT;
    uint8_t g[4] = {'B', 'B', 'B', 'B'};   // designated sets; '0' DEC line drawing
    uint8_t gl = 0;                         // SI 0, SO 1
    bool tabs[80] = {};

    // SGR as the host set it; -1 default colour.
    int8_t fg = -1, bg = -1;
    bool bold = false, reverse = false;

    struct Saved {
        int16_t row = 0, col = 0;
        int8_t fg = -1, bg = -1;
        bool bold = false, reverse = false, origin = false, autowrap = true;
        uint8_t g[4] = {'B', 'B', 'B', 'B'};
        uint8_t gl = 0;
    } saved;                        // DECSC
    bool alternate = false;
    std::vector<uint8_t> other_cells;   // the screen not shown: 24 rows of cells
    Saved alt_saved;                    // ?1049's and ?1048's cursor

    std::string title;

    Charset charset;   // the host's character set; CP437 takes the bytes as cells
    // A line feed returns to column 0 as well (the line's lfcr option), for
    // hosts that end their lines with LF alone.
    bool lf_cr = false;
};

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
// order, decoded into code page 437 cells (as they are on a CP437 line). A
// character cut by the end waits in the line's charset for its rest.
void emu_text(EmuLine& line, const uint8_t* bytes, size_t n);
// The text ends here (a control or a sequence follows): a character left
// open is one replacement glyph, and no later mark joins what was printed.
void emu_text_end(EmuLine& line);
// Code page 437 cells at the cursor with the current attribute: the line's
// character-set translation (line drawing), wrap and insert mode applied.
void emu_print_run(EmuLine& line, const uint8_t* cells, size_t n);

// A pending wrap (the cursor in column 80) performed: the next row, the
// region scrolled at its bottom.
void emu_wrap_pending(EmuLine& line);
// The region from top to bottom scrolled up by n: every scroll of the host
// area goes through here.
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
// The attribute of the host's SGR state, applied to the console.
void emu_xterm_apply_attr(EmuLine& line);
void emu_xterm_set_mode(EmuLine& line, const EmuSeq& seq, bool set);
void emu_xterm_reset(EmuLine& line);   // RIS
// The nearest of the 16 colours (ANSI order) to an RGB value.
int emu_nearest_16(int r, int g, int b);
// The host's cursor shape shown (DECTCEM, DECSCUSR).
void emu_xterm_show_cursor(EmuLine& line);
// DECSC and DECRC, also the cursor of ?1048 and ?1049: the position, the
// renditions, origin and wrap modes and the character sets.
void emu_xterm_save_cursor(EmuLine& line, EmuLine::Saved& saved);
void emu_xterm_restore_cursor(EmuLine& line, const EmuLine::Saved& saved);

// Dialect helpers of the parser's text states.
void emu_begin_text(EmuLine& line, bool status);       // ESC [ w (status) or ESC [ v
void emu_begin_insert(EmuLine& line, int n, int fit);  // classic ESC [ n @
void emu_classic_insert_byte(EmuLine& line, uint8_t b);

// Sends a reply to the host unless replies are held (while another
// program owns the line).
void emu_reply(std::string_view bytes);
void emu_hold_replies(bool hold);
