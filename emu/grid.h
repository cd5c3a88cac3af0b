// The screen of an xterm line: a grid of Unicode cells of any size, rows
// reached through an index that scrolls by rotation (a line feed at the
// bottom moves no cells), a change stamp per row for whoever draws or keeps
// the rows, and the combining marks of the grid's cells in a pool of its own
// so a cell stays 16 bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// --- Colours ---------------------------------------------------------------
// A packed colour: the kind in the top byte, 0 the default colour, 1 an index
// of the 256-colour palette (0..15 the ANSI colours) in the low byte, 2 an
// RGB value in the low 24 bits (red highest).
using EmuColor = uint32_t;
inline constexpr EmuColor EMU_COLOR_DEFAULT = 0;
inline constexpr uint32_t EMU_COLOR_KIND_PALETTE = 1;
inline constexpr uint32_t EMU_COLOR_KIND_RGB = 2;

constexpr EmuColor emu_color_index(int n) { return (EMU_COLOR_KIND_PALETTE << 24) | static_cast<uint32_t>(n & 0xFF); }
constexpr EmuColor emu_color_rgb(int r, int g, int b) {
    return (EMU_COLOR_KIND_RGB << 24) | (static_cast<uint32_t>(r & 0xFF) << 16) | (static_cast<uint32_t>(g & 0xFF) << 8) |
           static_cast<uint32_t>(b & 0xFF);
}
constexpr uint32_t emu_color_kind(EmuColor c) { return c >> 24; }
constexpr bool emu_color_is_default(EmuColor c) { return emu_color_kind(c) == 0; }
constexpr int emu_color_palette_index(EmuColor c) { return static_cast<int>(c & 0xFF); }
constexpr int emu_color_red(EmuColor c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr int emu_color_green(EmuColor c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int emu_color_blue(EmuColor c) { return static_cast<int>(c & 0xFF); }
// The RGB value of a palette index as xterm's default palette has it.
void emu_palette_rgb(int index, int& r, int& g, int& b);

// --- Renditions -----------------------------------------------------------
enum : uint16_t {
    EMU_ATTR_BOLD = 1u << 0,
    EMU_ATTR_DIM = 1u << 1,
    EMU_ATTR_ITALIC = 1u << 2,
    EMU_ATTR_UNDERLINE_MASK = 3u << 3,   // one of the EMU_UNDERLINE_* kinds
    EMU_ATTR_BLINK = 1u << 5,
    EMU_ATTR_REVERSE = 1u << 6,
    EMU_ATTR_INVISIBLE = 1u << 7,
    EMU_ATTR_STRIKE = 1u << 8,
    EMU_ATTR_OVERLINE = 1u << 9,
};
inline constexpr int EMU_ATTR_UNDERLINE_SHIFT = 3;
enum : uint16_t {
    EMU_UNDERLINE_NONE = 0,
    EMU_UNDERLINE_SINGLE = 1u << EMU_ATTR_UNDERLINE_SHIFT,
    EMU_UNDERLINE_DOUBLE = 2u << EMU_ATTR_UNDERLINE_SHIFT,
    EMU_UNDERLINE_CURLY = 3u << EMU_ATTR_UNDERLINE_SHIFT,
};

// --- Cells -----------------------------------------------------------------
enum : uint8_t {
    EMU_CELL_WIDE = 1u << 0,    // the left half of a character two columns wide
    EMU_CELL_RIGHT = 1u << 1,   // the right half of one (ch 0: nothing of its own)
    EMU_CELL_MARKS = 1u << 2,   // combining marks follow: ch is an entry of the grid's pool
};

// What a character is drawn with: the colours and the renditions.
struct EmuPen {
    EmuColor fg = EMU_COLOR_DEFAULT;
    EmuColor bg = EMU_COLOR_DEFAULT;
    uint16_t attr = 0;
    bool operator==(const EmuPen&) const = default;
};

struct EmuCell {
    uint32_t ch = ' ';     // the Unicode scalar; with EMU_CELL_MARKS the pool entry
    EmuColor fg = EMU_COLOR_DEFAULT;
    EmuColor bg = EMU_COLOR_DEFAULT;
    uint16_t attr = 0;
    uint8_t flags = 0;
    uint8_t spare = 0;
    bool operator==(const EmuCell&) const = default;
};
static_assert(sizeof(EmuCell) == 16);

// A blank in a pen's background (erases keep the background, as xterm does).
inline EmuCell emu_blank(const EmuPen& pen) {
    EmuCell c;
    c.bg = pen.bg;
    return c;
}

// --- The grid ----------------------------------------------------------------
struct EmuGrid {
    int rows = 0;
    int cols = 0;
    std::vector<EmuCell> cells;       // rows * cols, in physical rows
    std::vector<int> index;           // screen row -> physical row
    std::vector<uint64_t> changed;    // per screen row: the stamp of its last change
    std::vector<uint8_t> wrapped;     // per physical row: its text goes on in the next row
    // Per physical row: the cells from this column on are default blanks
    // (EmuCell{}), as erases, scrolls and printed text left them; a touch
    // that names no column makes it the whole row. A wide screen's erase
    // at every redraw then writes only what was written since.
    std::vector<int> extent;
    uint64_t clock = 0;               // the last stamp given
    // Combining marks: an entry is the base character and its marks.
    std::vector<std::u32string> marks;
    std::vector<uint32_t> marks_free;
    size_t marks_live_guess = 0;      // entries made since the last compaction
};

// A grid of rows x cols blanks (at least 1 x 1).
void emu_grid_init(EmuGrid& g, int rows, int cols);
// A new size, the content kept at the top left; rows beyond the new height
// are cut from the bottom (the caller pushes rows off the top first if it
// wants the cursor's row kept). Every row counts as changed.
void emu_grid_resize(EmuGrid& g, int rows, int cols);

inline EmuCell* emu_grid_row(EmuGrid& g, int row) { return g.cells.data() + static_cast<size_t>(g.index[row]) * g.cols; }
inline const EmuCell* emu_grid_row(const EmuGrid& g, int row) {
    return g.cells.data() + static_cast<size_t>(g.index[row]) * g.cols;
}
inline EmuCell& emu_grid_cell(EmuGrid& g, int row, int col) { return emu_grid_row(g, row)[col]; }
inline const EmuCell& emu_grid_cell(const EmuGrid& g, int row, int col) { return emu_grid_row(g, row)[col]; }
inline bool emu_grid_row_wrapped(const EmuGrid& g, int row) { return g.wrapped[g.index[row]] != 0; }
inline void emu_grid_set_wrapped(EmuGrid& g, int row, bool on) { g.wrapped[g.index[row]] = on ? 1 : 0; }

// Damage: a row's stamp is newer than the clock a reader noted when it last
// drew. A reader notes g.clock after drawing; nothing is cleared, so any
// number of readers (presenter, capture, history) keep their own.
inline void emu_grid_touch(EmuGrid& g, int row) {
    g.changed[row] = ++g.clock;
    if (const size_t p = static_cast<size_t>(g.index[row]); p < g.extent.size()) g.extent[p] = g.cols;
}
// The same after cells before column `end` alone were written.
inline void emu_grid_touch_before(EmuGrid& g, int row, int end) {
    g.changed[row] = ++g.clock;
    if (const size_t p = static_cast<size_t>(g.index[row]); p < g.extent.size() && g.extent[p] < end)
        g.extent[p] = end < g.cols ? end : g.cols;
}
inline bool emu_grid_row_changed(const EmuGrid& g, int row, uint64_t seen) { return g.changed[row] > seen; }
void emu_grid_touch_all(EmuGrid& g);

// Cells [col, col + n) of a row set to the blank; wide characters cut by
// the range's edges lose their other half too.
void emu_grid_erase(EmuGrid& g, int row, int col, int n, const EmuCell& blank);
// Rows [top, bottom] scrolled up (or down) by n, n rows of blanks coming
// in: the row index rotated, no cells moved.
void emu_grid_scroll_up(EmuGrid& g, int top, int bottom, int n, const EmuCell& blank);
void emu_grid_scroll_down(EmuGrid& g, int top, int bottom, int n, const EmuCell& blank);
// Within a row: n blanks inserted at col (the cells after it move right,
// those past the end are lost), or n cells deleted at col (blanks come in
// at the end).
void emu_grid_insert_cells(EmuGrid& g, int row, int col, int n, const EmuCell& blank);
void emu_grid_delete_cells(EmuGrid& g, int row, int col, int n, const EmuCell& blank);

// The base character of a cell (a pool entry's base for a cell with marks).
uint32_t emu_cell_base(const EmuGrid& g, const EmuCell& c);
// A combining mark joined to a cell (kept in the pool; a cell holds at most
// a few marks, further ones are dropped).
void emu_cell_add_mark(EmuGrid& g, EmuCell& c, uint32_t mark);
// The cell's text as UTF-8, base and marks, appended to out. The right half
// of a wide character appends nothing.
void emu_cell_utf8(const EmuGrid& g, const EmuCell& c, std::string& out);
// The cell's characters (base and marks) appended as code points.
void emu_cell_text(const EmuGrid& g, const EmuCell& c, std::u32string& out);
// A row's text as UTF-8, trailing blanks dropped.
std::string emu_grid_row_utf8(const EmuGrid& g, int row);

// A copy of a row of another grid (or the same) into a row of this one, as
// many columns as both have; marks are copied into this grid's pool.
void emu_grid_copy_row(EmuGrid& to, int to_row, const EmuGrid& from, int from_row, const EmuCell& blank);
// A cell of one grid as a cell of another: marks copied into to's pool.
EmuCell emu_cell_copy(EmuGrid& to, const EmuGrid& from, const EmuCell& c);

// Marks no longer referenced by any cell are given back (the print path
// calls it when the pool has grown; cheap otherwise).
void emu_grid_compact_marks(EmuGrid& g);

// A Unicode scalar appended as UTF-8.
void emu_utf8_append(uint32_t cp, std::string& out);

// --- The PC screen's view of a grid --------------------------------------
// The nearest of the 16 colours (ANSI order) to an RGB value, and to any
// packed colour (def: the value of the default colour, ANSI order).
int emu_nearest_16(int r, int g, int b);
int emu_color_16(EmuColor c, int def);
// A row's first `cols` cells as PC cells (code page 437 glyph, attribute):
// colours to the nearest of the 16, bold as the bright foreground, reverse
// and invisible applied, base_attr for the default colours. For whoever
// keeps rows in the PC's form (history rows, the PC screen).
void emu_grid_row_pc(const EmuGrid& g, int row, uint8_t* out, int cols, uint8_t base_attr);
