// libvterm as the terminal a frame is written to, for tests of what the
// presenter's output makes a real terminal show.
#pragma once
#include <vterm.h>

#include <cstdint>
#include <string>

#include "term_internal.h"

struct VtermTerm {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int rows, cols;
    VtermTerm(int r, int c) : rows(r), cols(c) {
        vt = vterm_new(r, c);
        vterm_set_utf8(vt, 1);
        screen = vterm_obtain_screen(vt);
        vterm_screen_reset(screen, 1);
    }
    ~VtermTerm() { vterm_free(vt); }
    VtermTerm(const VtermTerm&) = delete;
    VtermTerm& operator=(const VtermTerm&) = delete;
    void resize(int r, int c) {
        rows = r;
        cols = c;
        vterm_set_size(vt, r, c);
    }
    void write(const std::string& s) { vterm_input_write(vt, s.data(), s.size()); }
    VTermScreenCell cell(int r, int c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
        return cell;
    }
    // The row's text as UTF-8 (an empty cell as a blank), a wide character
    // once, its marks kept.
    std::string row(int r, int c0 = 0, int n = -1) {
        std::string s;
        if (n < 0) n = cols - c0;
        for (int c = c0; c < c0 + n; ++c) {
            VTermScreenCell k = cell(r, c);
            if (k.chars[0] == static_cast<uint32_t>(-1)) continue;   // the right half of a wide one
            if (k.chars[0] == 0) {
                s += ' ';
                continue;
            }
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && k.chars[i]; ++i) con_utf8_append(s, k.chars[i]);
            if (k.width == 2) ++c;
        }
        return s;
    }
    VTermPos cursor() {
        VTermPos p{};
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &p);
        return p;
    }
};
