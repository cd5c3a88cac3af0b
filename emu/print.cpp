// Text on the classic host area (the PC screen): the print path, the
// pending wrap and the scrolls of the region. An xterm line's text and
// scrolls go to its grid (xterm_print.cpp).
//
// Column 80 is a real cursor position: the row is full and the wrap waits for
// the next printable byte (or a sequence that performs it), so a CR LF after a
// full row gives exactly one new row.
#include <algorithm>

#include "../console/screen.h"
#include "emu.h"
#include "xterm_internal.h"

namespace {

// Classic: host bytes 5Fh..FFh while line drawing is on; everything not a
// line piece shows as a blank (bytes below 5Fh show as themselves).
uint8_t classic_line_drawing(uint8_t b) {
    if (b < 0x5F) return b;
    switch (b) {
    case 'j': return 0xD9;
    case 'k': return 0xBF;
    case 'l': return 0xDA;
    case 'm': return 0xC0;
    case 'n': return 0xC5;
    case 'q': return 0xC4;
    case 't': return 0xC3;
    case 'u': return 0xB4;
    case 'v': return 0xC1;
    case 'w': return 0xC2;
    case 'x': return 0xB3;
    default: return 0x20;
    }
}

bool translating(const EmuLine& l) { return l.line_drawing != 0; }

uint8_t translate(const EmuLine&, uint8_t c) { return classic_line_drawing(c); }

// Decoded text: the line-drawing sets take the host's ASCII, never the
// glyphs of its other characters.
uint8_t translate_decoded(const EmuLine& l, uint8_t c) { return c < 0x80 ? translate(l, c) : c; }

// Cells within the row: n at most 80 - column.
void put_row(EmuLine& l, const uint8_t* cells, int n) {
    if (l.insert_mode) {
        for (int i = 0; i < n; ++i) con_insert_char(cells[i]);
    } else {
        con_put_chars(cells, n);
    }
}

}  // namespace

void emu_scroll_up(EmuLine& l, int top, int bottom, int n) {
    if (l.profile == EmuProfile::xterm) return emu_xterm_scroll_up(l, top, bottom, n);
    if (emu_hooks.scrolled_off && top == 0 && bottom == 23 && n > 0 && !l.alternate)
        emu_hooks.scrolled_off(l, con_cell(0, 0), n < 24 ? n : 24);
    con_scroll_up(top, bottom, n);
}
void emu_scroll_down(EmuLine& l, int top, int bottom, int n) {
    if (l.profile == EmuProfile::xterm) return emu_xterm_scroll_down(l, top, bottom, n);
    con_scroll_down(top, bottom, n);
}

void emu_index(EmuLine& l) {
    if (l.profile == EmuProfile::xterm) return emu_xterm_index(l);
    const int row = con_screen.cursor_row;
    // Classic compares with the region's bottom only: a cursor below it
    // scrolls the region and stays put.
    if (row >= l.scroll_bottom) {
        emu_scroll_up(l, l.scroll_top, l.scroll_bottom, 1);
    } else if (row < 23) {
        con_set_cursor(row + 1, con_screen.cursor_col);
    }
}

void emu_reverse_index(EmuLine& l) {
    if (l.profile == EmuProfile::xterm) return emu_xterm_reverse_index(l);
    const int row = con_screen.cursor_row;
    if (row <= l.scroll_top) {
        emu_scroll_down(l, l.scroll_top, l.scroll_bottom, 1);
    } else if (row > 0) {
        con_set_cursor(row - 1, con_screen.cursor_col);
    }
}

void emu_wrap_pending(EmuLine& l) {
    if (l.profile == EmuProfile::xterm) return;   // an xterm line wraps as it prints
    if (con_screen.cursor_col != 80) return;
    const int row = con_screen.cursor_row;
    con_set_cursor(row, 0);
    emu_index(l);
}

namespace {

void print_cells(EmuLine& l, const uint8_t* cells, size_t n, bool decoded);

// A wide character: its glyph and a blank, both on one row. At the last
// column the row is left and the character goes to the next one.
void print_wide(EmuLine& l, uint8_t glyph) {
    if (!l.autowrap && con_screen.cursor_col >= 79) {
        print_cells(l, &glyph, 1, true);
        return;
    }
    if (con_screen.cursor_col == 79) con_set_cursor(con_screen.cursor_row, 80);
    const uint8_t pair[2] = {glyph, 0x20};
    print_cells(l, pair, 2, true);
}

// A mark that composed: the glyph of the character printed `back` columns
// before the cursor becomes the composed one, its attribute kept.
void print_join(uint8_t glyph, int back) {
    const int col = con_screen.cursor_col - back;
    if (col < 0 || col >= CON_COLS) return;
    con_cell(con_screen.cursor_row, col)[0] = glyph;
}

// Decoded cells with their widths: runs of one-column cells in one piece.
void print_widths(EmuLine& l, const uint8_t* cell, const int8_t* width, size_t n) {
    size_t i = 0;
    while (i < n) {
        size_t k = i;
        while (k < n && width[k] == 1) ++k;
        if (k > i) {
            print_cells(l, cell + i, k - i, true);
            i = k;
            continue;
        }
        if (width[i] == 2) print_wide(l, cell[i]);
        else print_join(cell[i], -width[i]);
        ++i;
    }
}

void print_decoded(EmuLine& l, const CharsetCells& c) { print_widths(l, c.cell.data(), c.width.data(), c.size()); }

// The one-column runs between the odd cells in one piece each.
void print_chunk(EmuLine& l, const CharsetChunk& c) {
    size_t at = 0;
    for (size_t k = 0; k < c.odd; ++k) {
        const size_t odd = c.odd_at[k];
        if (odd > at) print_cells(l, c.cell + at, odd - at, true);
        if (c.odd_width[k] == 2) print_wide(l, c.cell[odd]);
        else print_join(c.cell[odd], -c.odd_width[k]);
        at = odd + 1;
    }
    if (c.n > at) print_cells(l, c.cell + at, c.n - at, true);
}

CharsetCells scratch;   // of the iconv kind and the interrupt, kept for its capacity
CharsetChunk chunk;

}  // namespace

void emu_text(EmuLine& l, const uint8_t* bytes, size_t n) {
    if (l.profile == EmuProfile::xterm) return emu_xterm_text(l, bytes, n);
    Charset& cs = l.charset;
    if (cs.kind == CharsetKind::cp437) return emu_print_run(l, bytes, n);
    while (n > 0) {
        // Plain ASCII goes out as it is, with no copy.
        const size_t ascii = charset_ascii_prefix(cs, bytes, n);
        if (ascii > 0) emu_print_run(l, bytes, ascii);
        bytes += ascii;
        n -= ascii;
        if (n == 0) return;
        if (cs.kind == CharsetKind::iconv) {
            scratch.clear();
            charset_decode(cs, bytes, n, scratch);
            print_decoded(l, scratch);
            return;
        }
        // The rest a chunk at a time: cells in place, no allocation.
        const size_t used = charset_decode_chunk(cs, bytes, n, chunk);
        print_chunk(l, chunk);
        bytes += used;
        n -= used;
    }
}

void emu_text_end(EmuLine& l) {
    if (l.profile == EmuProfile::xterm) return emu_xterm_text_end(l);
    if (charset_interrupt_quiet(l.charset)) return;
    scratch.clear();
    charset_interrupt(l.charset, scratch);
    print_decoded(l, scratch);
}

void emu_print_run(EmuLine& l, const uint8_t* cells, size_t n) {
    if (l.profile == EmuProfile::xterm) return emu_xterm_ascii(l, cells, n);
    print_cells(l, cells, n, false);
}

namespace {

void print_cells(EmuLine& l, const uint8_t* cells, size_t n, bool decoded) {
    const bool tr = translating(l);
    uint8_t mapped[80];
    size_t i = 0;
    while (i < n) {
        if (l.autowrap) {
            emu_wrap_pending(l);
        } else if (con_screen.cursor_col >= 79) {
            // No wrap: every further cell lands in the last column.
            con_set_cursor(con_screen.cursor_row, 79);
            const uint8_t c = cells[n - 1];
            const uint8_t last = !tr ? c : decoded ? translate_decoded(l, c) : translate(l, c);
            put_row(l, &last, 1);
            con_set_cursor(con_screen.cursor_row, 79);
            return;
        }
        const int room = 80 - con_screen.cursor_col;
        const int k = static_cast<int>(std::min(n - i, static_cast<size_t>(room)));
        const uint8_t* run = cells + i;
        if (tr) {
            for (int j = 0; j < k; ++j) mapped[j] = decoded ? translate_decoded(l, run[j]) : translate(l, run[j]);
            run = mapped;
        }
        put_row(l, run, k);
        i += static_cast<size_t>(k);
        if (!l.autowrap && con_screen.cursor_col == 80) con_set_cursor(con_screen.cursor_row, 79);
    }
}

}  // namespace
