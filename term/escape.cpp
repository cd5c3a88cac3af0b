// The escape-sequence interpreter: the rest of a sequence after ESC, read from
// the host with waiting reads; a failed line abandons the sequence at once.
//
// Choices where the dialect leaves room:
// - Parameters beyond the tenth are read and dropped; the sequence still acts
//   on the first ten.
// - A parameter saturates at 32767 while its digits are accumulated, so no
//   value overflows; each handler then clamps as it needs.
// - Counts of L, M, S, T and P are limited to the rows or cells their range
//   covers; L and M with the cursor below the region's bottom do nothing.
//   @ reads all the bytes it counts, so the stream stays in step, and
//   inserts those that fit in the row; the rest are dropped.
// - A final of no sequence of the dialect does nothing at all, not even
//   the pending wrap that the sequences' handlers perform first.
// - ESC [ top ; bottom r: a bottom beyond row 23 is taken as row 23 (a host
//   that believes the screen is taller still gets a usable region); a region
//   that then does not satisfy 0 <= top <= bottom is ignored.
// - Back tab goes to the tab stop strictly left of the cursor (a multiple of
//   8), each further step 8 columns more, never below column 0.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "../console/events.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "velterm.h"

namespace {

constexpr int ESC_MAX_PARAMS = 10;
constexpr int ESC_PARAM_MAX = 32767;
constexpr int ESC_STATUS_MAX = 80;
constexpr int STR_STATUS_EMPTY = 20;

struct EscParams {
    int value[ESC_MAX_PARAMS] = {};
    int count = 0;
};

// One further byte of the sequence; false when the line failed.
bool esc_read(uint8_t* b) { return host_read_byte(b, 1) == 1; }

bool esc_is_param_byte(uint8_t b) { return (b >= '0' && b <= '9') || b == ';'; }

// Reads a parameter list and its final byte. `b` holds the first byte after
// the introducer. A semicolon right before the final byte presets a parameter
// that is never stored, so "5;H" has one parameter.
bool esc_read_params(EscParams& p, uint8_t b, uint8_t* final_byte) {
    while (esc_is_param_byte(b)) {
        int v = 0;
        while (b >= '0' && b <= '9') {
            v = std::min(v * 10 + (b - '0'), ESC_PARAM_MAX);
            if (!esc_read(&b)) return false;
        }
        if (p.count < ESC_MAX_PARAMS) p.value[p.count++] = v;
        if (b == ';' && !esc_read(&b)) return false;
    }
    *final_byte = b;
    return true;
}

int esc_n(const EscParams& p) { return p.count >= 1 ? p.value[0] : 1; }

int esc_clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

int row() { return con_screen.cursor_row; }
int col() { return con_screen.cursor_col; }

void esc_index() {
    if (row() >= emu.scroll_bottom) {
        con_scroll_up(emu.scroll_top, emu.scroll_bottom, 1);
    } else {
        con_set_cursor(row() + 1, col());
    }
}

void esc_reverse_index() {
    if (row() <= emu.scroll_top) {
        con_scroll_down(emu.scroll_top, emu.scroll_bottom, 1);
    } else {
        con_set_cursor(row() - 1, col());
    }
}

int esc_region_rows() { return emu.scroll_bottom - emu.scroll_top + 1; }

// @: the next n host bytes are inserted as they come, no control handling.
void esc_insert_bytes(int n) {
    const int fit = 80 - col();
    for (int i = 0; i < n; i++) {
        uint8_t b;
        if (!esc_read(&b)) return;
        if (i < fit) con_insert_char(b);
    }
}

void esc_back_tab(int n) {
    int c = col();
    if (c == 0 || n <= 0) return;
    // Ten further steps reach column 0 from anywhere; more cannot go further.
    int target = (c - 1) / 8 * 8 - 8 * std::min(n - 1, 10);
    con_set_cursor(row(), std::max(target, 0));
}

void esc_erase_display(const EscParams& p) {
    if (p.count == 0 || p.value[0] == 0) {
        con_clear_rect(row(), col(), 1, 80 - col());
        if (row() < 23) con_clear_rect(row() + 1, 0, 23 - row(), 80);
    } else {
        con_clear_rect(0, 0, 24, 80);
    }
}

void esc_erase_line(const EscParams& p) {
    int v = p.count == 0 ? 0 : p.value[0];
    if (v == 0) {
        con_clear_rect(row(), col(), 1, 80 - col());
    } else if (v == 1) {
        if (col() > 0) con_clear_rect(row(), 0, 1, col());   // the cursor's own cell stays
    } else {
        con_clear_rect(row(), 0, 1, 80);
    }
}

void esc_insert_lines(int n) {
    if (row() > emu.scroll_bottom) return;
    con_scroll_down(row(), emu.scroll_bottom, std::min(n, emu.scroll_bottom - row() + 1));
}

void esc_delete_lines(int n) {
    if (row() > emu.scroll_bottom) return;
    con_scroll_up(row(), emu.scroll_bottom, std::min(n, emu.scroll_bottom - row() + 1));
}

void esc_delete_chars(int n) {
    n = std::min(n, 80 - col());
    for (int i = 0; i < n; i++) con_delete_char();
}

void esc_mouse_position() {
    uint16_t code = con_input.last_mouse_code;
    if (code == MOUSE_LEFT_PRESS || code == MOUSE_LEFT_HELD || code == MOUSE_LEFT_DOUBLE) {
        send_mouse_report(MOUSE_LEFT_PRESS, con_input.last_mouse_row, con_input.last_mouse_col);
    }
}

void esc_region(const EscParams& p) {
    if (p.count == 0) {
        con_set_cursor_shape(2);
        return;
    }
    if (p.count != 2) return;
    int top = p.value[0] - 1;
    int bottom = std::min(p.value[1] - 1, 23);
    if (top < 0 || top > bottom) return;
    emu.scroll_top = static_cast<int16_t>(top);
    emu.scroll_bottom = static_cast<int16_t>(bottom);
}

// The status line belongs to the local command while it runs; when row 24
// could not be saved it is left as the command leaves it.
void esc_local_command() {
    ConBlock saved = con_save_rect(24, 0, 1, 80);
    con_set_attr(con_screen.base_attr);
    con_clear_rect(24, 0, 1, 80);
    run_host_command();
    if (saved) con_restore_rect(saved, 24, 0, 1, 80);
    con_set_attr(con_screen.base_attr);
}

// Bytes up to a NUL; the first 80 are shown, the rest are read and dropped.
void esc_status_message() {
    std::string text;
    for (;;) {
        uint8_t b;
        if (!esc_read(&b)) return;
        if (b == 0) break;
        if (text.size() < ESC_STATUS_MAX) text.push_back(static_cast<char>(b));
    }
    show_status(text.empty() ? con_str(STR_STATUS_EMPTY) : text.c_str());
}

void esc_control_sequence() {
    uint8_t b;
    if (!esc_read(&b)) return;
    EscParams p;
    uint8_t final_byte;
    if (!esc_read_params(p, b, &final_byte)) return;
    if (final_byte < '?' || final_byte > 'w') return;

    switch (final_byte) {
    case '?': set_private_mode(); return;
    case 'H':
        if (p.count == 0) {
            con_set_cursor(0, 0);
        } else {
            int c = p.count >= 2 ? p.value[1] : 0;
            con_set_cursor(esc_clamp(p.value[0] - 1, 0, 23), esc_clamp(c - 1, 0, 79));
        }
        return;
    case 'Z': esc_back_tab(esc_n(p)); return;
    case 'm':
        if (p.count == 0) set_rendition(0);
        for (int i = 0; i < p.count; i++) set_rendition(p.value[i]);
        return;
    case 'p': esc_mouse_position(); return;
    case 'q': con_set_cursor_shape(0); return;
    case 'r': esc_region(p); return;
    case 'v': esc_local_command(); return;
    case 'w': esc_status_message(); return;
    default: break;
    }

    static constexpr std::string_view HANDLED = "@ABCDEFGJKLMPSTd";
    if (HANDLED.find(static_cast<char>(final_byte)) == std::string_view::npos) return;
    wrap_pending();
    int n = esc_n(p);
    switch (final_byte) {
    case '@': esc_insert_bytes(n); break;
    case 'A': con_set_cursor(std::max(row() - n, 0), col()); break;
    case 'B': con_set_cursor(std::min(row() + n, 23), col()); break;
    case 'C': con_set_cursor(row(), std::min(col() + n, 79)); break;
    case 'D': con_set_cursor(row(), std::max(col() - n, 0)); break;
    case 'E': con_set_cursor(std::min(row() + n, 23), 0); break;
    case 'F': con_set_cursor(std::max(row() - n, 0), 0); break;
    case 'G': con_set_cursor(row(), p.count == 0 ? 1 : esc_clamp(p.value[0] - 1, 0, 79)); break;
    case 'J': esc_erase_display(p); break;
    case 'K': esc_erase_line(p); break;
    case 'L': esc_insert_lines(n); break;
    case 'M': esc_delete_lines(n); break;
    case 'P': esc_delete_chars(n); break;
    case 'S': con_scroll_up(emu.scroll_top, emu.scroll_bottom, std::min(n, esc_region_rows())); break;
    case 'T': con_scroll_down(emu.scroll_top, emu.scroll_bottom, std::min(n, esc_region_rows())); break;
    case 'd': con_set_cursor(p.count == 0 ? 1 : esc_clamp(p.value[0] - 1, 0, 23), col()); break;
    default: break;
    }
}

}  // namespace

void interpret_escape() {
    uint8_t b;
    if (!esc_read(&b)) return;
    switch (b) {
    case '[': esc_control_sequence(); break;
    case '(': {
        uint8_t x;
        if (!esc_read(&x)) return;
        emu.line_drawing = x == '0' ? 1 : 0;
        break;
    }
    case '7':
        emu.saved_row = con_screen.cursor_row;
        emu.saved_col = con_screen.cursor_col;
        break;
    case '8': con_set_cursor(emu.saved_row, emu.saved_col); break;
    case 'D': esc_index(); break;
    case 'E':
        esc_index();
        con_set_cursor(row(), 0);
        break;
    case 'M': esc_reverse_index(); break;
    default: break;   // consumed and ignored; what follows shows as text
    }
}

void set_private_mode() {
    uint8_t b;
    if (!esc_read(&b)) return;
    EscParams p;
    uint8_t final_byte;
    if (!esc_read_params(p, b, &final_byte)) return;
    if (p.count != 1) return;
    bool set = final_byte == 'h';
    if (!set && final_byte != 'l') return;
    switch (p.value[0]) {
    case 1: emu.cursor_keys_app = set ? 1 : 0; break;
    case 5:
        // Swaps the cells shown now; a second request in the same state is
        // a no-op, so the swap cannot be applied twice.
        if (set != (emu.screen_reversed != 0)) {
            con_reverse_rect(0, 0, 24, 80);
            emu.screen_reversed = set ? 1 : 0;
        }
        break;
    case 25: con_set_cursor_shape(set ? 2 : 0); break;
    default: break;
    }
}

void set_rendition(int v) {
    uint16_t w = con_screen.attr_word;
    static const uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    switch (v) {
    case 0: w = static_cast<uint16_t>(con_screen.base_attr & ~ATTR_BOLD); break;
    case 1: w |= ATTR_BOLD; break;
    case 2: w |= 0x0800; break;   // kept with the word; shows nothing
    case 4: w |= ATTR_UNDERLINE; break;
    case 7: w |= ATTR_REVERSE; break;
    case 22: w &= static_cast<uint16_t>(~ATTR_BOLD); break;
    case 24: w &= static_cast<uint16_t>(~ATTR_UNDERLINE); break;
    case 27: w &= static_cast<uint16_t>(~ATTR_REVERSE); break;
    default:
        if (v >= 30 && v <= 37) {
            w = static_cast<uint16_t>((w & ~0x000F) | pc_colour[v - 30]);
        } else if (v >= 40 && v <= 47) {
            w = static_cast<uint16_t>((w & ~0x00F0) | (pc_colour[v - 40] << 4));
        } else {
            return;
        }
        break;
    }
    con_set_attr(w);
}
