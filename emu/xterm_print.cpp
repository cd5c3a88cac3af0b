// Text on an xterm line's grid: Unicode scalars with their widths, the
// character sets' translation, the pending wrap, insert mode, combining
// marks joined to the cell before, wide characters over two cells; and the
// scrolls of the grid, which hand rows leaving the main screen's top to the
// history.
//
// The pending wrap: writing the last column leaves the cursor there with
// wrap_pending set; the next character wraps first. Every movement and
// erase clears it.
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "emu.h"
#include "xterm_internal.h"

namespace {

// Columns a scalar takes: 1 or 2; 0 for a mark that joins the cell before
// (combining, enclosing, format characters such as ZWJ); -1 for what shows
// nothing (C1 controls that came as text). The Basic Multilingual Plane from
// a table made once.
int width_of_uncached(uint32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return -1;
    const utf8proc_category_t cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    if (cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME || cat == UTF8PROC_CATEGORY_CF) return 0;
    if (cat == UTF8PROC_CATEGORY_CC) return -1;
    const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(c));
    return w >= 2 ? 2 : w <= 0 ? 0 : 1;
}

const std::array<int8_t, 0x10000>& bmp_widths() {
    static const auto table = [] {
        std::array<int8_t, 0x10000> t{};
        for (uint32_t c = 0; c < 0x10000; ++c) t[c] = static_cast<int8_t>(width_of_uncached(c));
        return t;
    }();
    return table;
}

inline int width_of(const int8_t* bmp, uint32_t c) {
    if (c < 0x10000) return bmp[c];
    if (c > 0x10FFFF) return 1;
    return width_of_uncached(c);
}

// The DEC special graphics set, 5Fh..7Eh.
constexpr char32_t dec_graphics[32] = {
    U' ',      U'\u25C6', U'\u2592', U'\u2409', U'\u240C', U'\u240D', U'\u240A', U'\u00B0',
    U'\u00B1', U'\u2424', U'\u240B', U'\u2518', U'\u2510', U'\u250C', U'\u2514', U'\u253C',
    U'\u23BA', U'\u23BB', U'\u2500', U'\u23BC', U'\u23BD', U'\u251C', U'\u2524', U'\u2534',
    U'\u252C', U'\u2502', U'\u2264', U'\u2265', U'\u03C0', U'\u2260', U'\u00A3', U'\u00B7',
};

// A character of the shown set (G0..G3 as GL points): '0' DEC graphics,
// 'A' the United Kingdom set; only the ASCII range is translated.
inline uint32_t translate(uint8_t set, uint32_t c) {
    if (set == '0') return c >= 0x5F && c <= 0x7E ? dec_graphics[c - 0x5F] : c;
    if (set == 'A') return c == '#' ? U'\u00A3' : c;
    return c;
}

inline EmuCell pen_cell(const EmuPen& pen) {
    EmuCell c;
    c.fg = pen.fg;
    c.bg = pen.bg;
    c.attr = pen.attr;
    return c;
}

// The cursor's row, wrapped to the next when a wrap is pending.
void take_pending(EmuLine& l, EmuGrid& g) {
    if (!l.wrap_pending) return;
    l.wrap_pending = false;
    if (!l.autowrap) return;
    emu_grid_set_wrapped(g, l.cur_row, true);
    l.cur_col = 0;
    emu_xterm_index(l);
}

// After the last column was written.
inline void at_end(EmuLine& l, const EmuGrid& g) {
    l.cur_col = g.cols - 1;
    l.wrap_pending = l.autowrap;
}

// A combining mark on the cell before the cursor (the cursor's own while a
// wrap is pending); at the row's start there is none, and it is dropped.
void join_mark(EmuLine& l, EmuGrid& g, uint32_t mark) {
    int col = l.wrap_pending ? l.cur_col : l.cur_col - 1;
    if (col < 0) return;
    EmuCell* row = emu_grid_row(g, l.cur_row);
    if ((row[col].flags & EMU_CELL_RIGHT) && col > 0) --col;
    emu_cell_add_mark(g, row[col], mark);
    emu_grid_touch(g, l.cur_row);
}

// One character the fast path leaves: a wide one, or any in insert mode.
void put_one(EmuLine& l, EmuGrid& g, uint32_t ch, int w) {
    take_pending(l, g);
    if (w == 2 && g.cols < 2) {
        ch = ' ';   // no room for it anywhere
        w = 1;
    }
    if (w == 2 && l.cur_col == g.cols - 1) {
        if (!l.autowrap) return;   // no room and no wrap: it is dropped, as tmux does
        // It goes whole to the next row; the last cell stays as it is.
        l.wrap_pending = true;
        take_pending(l, g);
    }
    const EmuCell blank = emu_blank(l.pen);
    if (l.insert_mode) emu_grid_insert_cells(g, l.cur_row, l.cur_col, w, blank);
    EmuCell* row = emu_grid_row(g, l.cur_row);
    const int col = l.cur_col;
    if ((row[col].flags & EMU_CELL_RIGHT) && col > 0) row[col - 1] = blank;
    if (col + w < g.cols && (row[col + w].flags & EMU_CELL_RIGHT)) row[col + w] = blank;
    EmuCell c = pen_cell(l.pen);
    c.ch = ch;
    if (w == 2) {
        c.flags = EMU_CELL_WIDE;
        row[col] = c;
        c.ch = 0;
        c.flags = EMU_CELL_RIGHT;
        row[col + 1] = c;
    } else {
        row[col] = c;
    }
    emu_grid_touch(g, l.cur_row);
    l.last_char = ch;
    if (col + w >= g.cols) at_end(l, g);
    else l.cur_col = col + w;
}

// n cells of the pen's colours and renditions holding the n ASCII bytes.
inline void store_ascii(EmuCell* to, const uint8_t* from, int n, EmuCell pen) {
    pen.ch = 0;
#if defined(__SSE2__)
    // The character is the cell's first word: one store a cell.
    static_assert(offsetof(EmuCell, ch) == 0);
    const __m128i rest = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&pen));
    for (int k = 0; k < n; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_or_si128(rest, _mm_cvtsi32_si128(from[k])));
#else
    for (int k = 0; k < n; ++k) {
        pen.ch = from[k];
        to[k] = pen;
    }
#endif
}

// A run of characters, bytes (ASCII, one column each) or scalars. raw: the
// set's translation is done already (REP repeats what was shown).
template <class T>
void put_run(EmuLine& l, const T* p, size_t n, bool raw) {
    EmuGrid& g = emu_active_grid(l);
    const uint8_t set = raw ? 'B' : l.g[l.gl & 3];
    const bool tr = set != 'B';
    const int8_t* bmp = sizeof(T) == 1 ? nullptr : bmp_widths().data();
    EmuCell cell = pen_cell(l.pen);
    size_t i = 0;
    while (i < n) {
        uint32_t ch = p[i];
        const int w = sizeof(T) == 1 ? 1 : width_of(bmp, ch);
        if (w != 1 || l.insert_mode) {
            ++i;
            if (tr) ch = translate(set, ch);
            if (w == 0) join_mark(l, g, ch);
            else if (w > 0) put_one(l, g, ch, w);
            continue;
        }
        // One-column characters while the row has room, stored as they come.
        take_pending(l, g);
        EmuCell* row = emu_grid_row(g, l.cur_row);
        const int start = l.cur_col;
        int col = start;
        if ((row[col].flags & EMU_CELL_RIGHT) && col > 0) row[col - 1] = emu_blank(l.pen);
        const int cols = g.cols;
        bool stored = false;
        if constexpr (sizeof(T) == 1) {
            if (!tr) {
                // Plain ASCII, the bulk of any host's text: stored as it comes.
                const int k = static_cast<int>(std::min<size_t>(n - i, static_cast<size_t>(cols - col)));
                store_ascii(row + col, p + i, k, cell);
                col += k;
                i += static_cast<size_t>(k);
                cell.ch = p[i - 1];
                stored = true;
            }
        }
        while (!stored) {
            cell.ch = tr ? translate(set, ch) : ch;
            row[col++] = cell;
            ++i;
            if (i == n || col == cols) break;
            ch = p[i];
            if constexpr (sizeof(T) != 1) {
                if (width_of(bmp, ch) != 1) break;
            }
        }
        if (col < cols && (row[col].flags & EMU_CELL_RIGHT)) row[col] = emu_blank(l.pen);
        emu_grid_touch_before(g, l.cur_row, col + 1);
        l.last_char = cell.ch;
        if (col == cols) at_end(l, g);
        else l.cur_col = col;
    }
}

}  // namespace

void emu_xterm_ascii(EmuLine& l, const uint8_t* bytes, size_t n) { put_run(l, bytes, n, false); }

void emu_xterm_put_scalars(EmuLine& l, const uint32_t* cps, size_t n) { put_run(l, cps, n, false); }

void emu_xterm_repeat(EmuLine& l, int n) {
    if (l.last_char == 0 || n <= 0) return;
    const EmuGrid& g = emu_active_grid(l);
    n = std::min(n, g.rows * g.cols);
    uint32_t buf[256];
    std::fill(std::begin(buf), std::end(buf), l.last_char);
    while (n > 0) {
        const int k = std::min(n, 256);
        put_run(l, buf, static_cast<size_t>(k), true);
        n -= k;
    }
}

namespace {

// UTF-8 text straight into the row: ASCII and two- and three-byte
// characters one column wide, decoded and stored in one pass (the bulk of
// any UTF-8 text). Stops before anything else (a wide character, a mark,
// a four-byte or malformed sequence, one the bytes cut) and returns the
// bytes it took; the general path goes on from there.
// One character of the fast kinds at p (left bytes there): its length, or
// 0 when it is not one.
[[gnu::always_inline]] inline size_t utf8_one(const uint8_t* p, size_t left, const int8_t* bmp, uint32_t& c) {
    const uint32_t b = p[0];
    if (b < 0x80) {
        c = b;
        return 1;
    }
    // The sequence's bytes in one word (little-endian order: the lead byte
    // lowest), so they stay in one register.
    uint32_t w = b;
    if (left >= 4) {
        std::memcpy(&w, p, 4);
        if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap32(w);
    } else {
        if (left >= 2) w |= static_cast<uint32_t>(p[1]) << 8;
        if (left >= 3) w |= static_cast<uint32_t>(p[2]) << 16;
    }
    size_t len;
    if ((w & 0xC0C0F0u) == 0x8080E0u && left >= 3) {
        c = (w & 0x0Fu) << 12 | (w >> 2 & 0xFC0u) | (w >> 16 & 0x3Fu);
        if (c < 0x800 || (c - 0xD800u) < 0x800u) return 0;
        len = 3;
    } else if ((w & 0xC0E0u) == 0x80C0u && left >= 2 && b >= 0xC2) {
        c = (w & 0x1Fu) << 6 | (w >> 8 & 0x3Fu);
        len = 2;
    } else {
        return 0;
    }
    return bmp[c] == 1 ? len : 0;
}

size_t utf8_fast(EmuLine& l, const uint8_t* p, size_t n) {
    if (l.insert_mode || l.g[l.gl & 3] != 'B') return 0;
    EmuGrid& g = emu_active_grid(l);
    const int8_t* bmp = bmp_widths().data();
    EmuCell cell = pen_cell(l.pen);
    const EmuCell blank = emu_blank(l.pen);
    const int cols = g.cols;
    size_t i = 0;
    uint32_t c;
    size_t len = utf8_one(p, n, bmp, c);
    while (len != 0) {
        take_pending(l, g);
        EmuCell* row = emu_grid_row(g, l.cur_row);
        int col = l.cur_col;
        if ((row[col].flags & EMU_CELL_RIGHT) && col > 0) row[col - 1] = blank;
        do {
            cell.ch = c;
            row[col++] = cell;
            i += len;
            if (i == n) {
                len = 0;
                break;
            }
            len = utf8_one(p + i, n - i, bmp, c);
        } while (len != 0 && col < cols);
        if (col < cols && (row[col].flags & EMU_CELL_RIGHT)) row[col] = blank;
        emu_grid_touch_before(g, l.cur_row, col + 1);
        l.last_char = cell.ch;
        if (col == cols) at_end(l, g);
        else l.cur_col = col;
    }
    return i;
}

}  // namespace

void emu_xterm_text(EmuLine& l, const uint8_t* bytes, size_t n) {
    Charset& cs = l.charset;
    uint32_t buf[72];
    while (n > 0) {
        if (cs.kind == CharsetKind::utf8 && cs.need == 0) {
            const size_t k = utf8_fast(l, bytes, n);
            bytes += k;
            n -= k;
            if (n == 0) return;
        }
        // The rest a piece at a time: at most a scalar a byte, and one for
        // a sequence cut short.
        const size_t take = std::min<size_t>(n, 64);
        size_t got = 0;
        const size_t used = charset_decode_scalars(cs, bytes, take, buf, std::size(buf), got);
        put_run(l, buf, got, false);
        bytes += used;
        n -= used;
    }
}

void emu_xterm_text_end(EmuLine& l) {
    uint32_t r;
    if (charset_interrupt_scalar(l.charset, r)) put_run(l, &r, 1, false);
}

void emu_xterm_scroll_up(EmuLine& l, int top, int bottom, int n) {
    EmuGrid& g = emu_active_grid(l);
    n = std::min(n, bottom - top + 1);
    if (n <= 0) return;
    if (top == 0 && bottom == g.rows - 1 && !l.alternate && emu_hooks.grid_scrolled_off)
        emu_hooks.grid_scrolled_off(l, g, n);
    emu_grid_scroll_up(g, top, bottom, n, emu_blank(l.pen));
}

void emu_xterm_scroll_down(EmuLine& l, int top, int bottom, int n) {
    emu_grid_scroll_down(emu_active_grid(l), top, bottom, n, emu_blank(l.pen));
}

void emu_xterm_index(EmuLine& l) {
    const EmuGrid& g = emu_active_grid(l);
    if (l.cur_row == l.scroll_bottom) emu_xterm_scroll_up(l, l.scroll_top, l.scroll_bottom, 1);
    else if (l.cur_row < g.rows - 1) ++l.cur_row;
}

void emu_xterm_reverse_index(EmuLine& l) {
    if (l.cur_row == l.scroll_top) emu_xterm_scroll_down(l, l.scroll_top, l.scroll_bottom, 1);
    else if (l.cur_row > 0) --l.cur_row;
}

int emu_xterm_width(uint32_t cp) { return width_of(bmp_widths().data(), cp); }
