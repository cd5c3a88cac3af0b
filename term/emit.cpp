// Character output: printable bytes at the cursor, the control characters,
// the line-drawing translation, the pending wrap and scrolling in the region.
//
// Column 80 is a real cursor position: the row is full and the wrap waits for
// the next printable byte (or a sequence that performs it), so a CR LF after a
// full row gives exactly one new row.
#include <cstdint>

#include "../console/screen.h"
#include "velterm.h"

EmuState emu;

namespace {

// Host bytes 5Fh..FFh while line drawing is on; everything not a line piece
// shows as a blank (bytes below 5Fh show as themselves).
uint8_t emit_line_drawing_char(uint8_t b) {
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

void emit_backspace() {
    int row = con_screen.cursor_row;
    int col = con_screen.cursor_col;
    if (col > 0) {
        con_set_cursor(row, col - 1);   // from the pending column 80 this gives 79
    } else if (row > 0) {
        con_set_cursor(row - 1, 79);
    }
}

void emit_line_feed() {
    wrap_pending();
    int row = con_screen.cursor_row;
    // Compared with the region's bottom only: a cursor below it scrolls the
    // region and stays put.
    if (row >= emu.scroll_bottom) {
        con_scroll_up(emu.scroll_top, emu.scroll_bottom, 1);
    } else {
        con_set_cursor(row + 1, con_screen.cursor_col);
    }
}

void emit_vertical_tab() {
    // Moves up, as reverse index does.
    wrap_pending();
    int row = con_screen.cursor_row;
    if (row <= emu.scroll_top) {
        con_scroll_down(emu.scroll_top, emu.scroll_bottom, 1);
    } else {
        con_set_cursor(row - 1, con_screen.cursor_col);
    }
}

void emit_tab() {
    wrap_pending();
    int col = con_screen.cursor_col;
    con_set_cursor(con_screen.cursor_row, col - col % 8 + 8);   // 72..79 give the pending column 80
}

}  // namespace

void wrap_pending() {
    if (con_screen.cursor_col != 80) return;
    int row = con_screen.cursor_row;
    if (row >= emu.scroll_bottom) {
        con_scroll_up(emu.scroll_top, emu.scroll_bottom, 1);
        con_set_cursor(row, 0);
    } else {
        con_set_cursor(row + 1, 0);
    }
}

int emit_printable_run(const uint8_t* p, int n) {
    if (emu.line_drawing) return 0;
    int taken = 0;
    while (taken < n && p[taken] >= 0x20) {
        wrap_pending();
        const int room = 80 - con_screen.cursor_col;
        int k = 0;
        while (k < room && taken + k < n && p[taken + k] >= 0x20) ++k;
        if (k == 0) break;   // no room: the byte takes the one-by-one way
        con_put_chars(p + taken, k);
        taken += k;
    }
    return taken;
}

void emit(uint8_t b) {
    switch (b) {
    case 0x00: return;
    case 0x07: con_beep(); return;
    case 0x08: emit_backspace(); return;
    case 0x09: emit_tab(); return;
    case 0x0A: emit_line_feed(); return;
    case 0x0B: emit_vertical_tab(); return;
    case 0x0D: con_set_cursor(con_screen.cursor_row, 0); return;
    case 0x1B: interpret_escape(); return;
    default: break;
    }
    wrap_pending();
    if (b < 0x20) return;
    if (emu.line_drawing) b = emit_line_drawing_char(b);
    con_put_char(b);
}
