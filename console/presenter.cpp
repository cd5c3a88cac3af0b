// The presenter's frame renderer: the difference between what the terminal
// shows and screen memory, as terminal output.
#include <algorithm>
#include <string>

#include "term_internal.h"

namespace {

// PC colour numbers in ANSI order (the PC has blue at 1, red at 4).
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string cap_str(const char* name) { return con_ti_str(name); }

std::string cap_param(const std::string& cap, int p) { return con_ti_param(cap, p); }

constexpr int MDA_INVISIBLE_MASK = 0x77;

bool mda_invisible(uint8_t a) { return (a & MDA_INVISIBLE_MASK) == 0; }

}  // namespace

void con_caps_from_terminfo(TermCaps& caps, bool utf8, bool mono) {
    caps.utf8 = utf8;
    caps.cup = cap_str("cup");
    caps.sgr0 = cap_str("sgr0");
    caps.clear = cap_str("clear");
    std::string bold = cap_str("bold"), blink = cap_str("blink"), rev = cap_str("rev"), smul = cap_str("smul");
    std::string setaf = cap_str("setaf"), setab = cap_str("setab");
    // The old colour capabilities number colours the PC way.
    std::string setf = cap_str("setf"), setb = cap_str("setb");
    int colors = con_ti_num("colors");
    bool ansi = !setaf.empty() && !setab.empty() && colors >= 8;
    bool old = !ansi && !setf.empty() && !setb.empty() && colors >= 8;
    caps.mono = mono || !(ansi || old);
    caps.last_cell_ok = !con_ti_flag("am") || con_ti_flag("xenl");
    caps.csr = cap_str("csr");
    caps.scroll_fwd = cap_str("ind");
    if (caps.scroll_fwd.empty()) caps.scroll_fwd = "\n";
    caps.scroll_rev = cap_str("ri");
    caps.bell = cap_str("bel");
    if (caps.bell.empty()) caps.bell = "\a";

    for (int a = 0; a < 256; ++a) {
        std::string s = caps.sgr0;
        int fg = a & 7, bg = (a >> 4) & 7;
        bool bright = a & 8, blinking = a & 0x80;
        if (caps.mono) {
            // Monochrome display adapter: 01h underline, background 7 reverse.
            if (bright) s += bold;
            if (fg == 1 && bg == 0) s += smul;
            if (bg == 7) s += rev;
        } else if (ansi) {
            if (colors >= 16) {
                s += cap_param(setaf, pc_to_ansi[fg] + (bright ? 8 : 0));
            } else {
                if (bright) s += bold;
                s += cap_param(setaf, pc_to_ansi[fg]);
            }
            s += cap_param(setab, pc_to_ansi[bg]);
        } else {
            if (bright) s += bold;
            s += cap_param(setf, fg);
            s += cap_param(setb, bg);
        }
        if (blinking) s += blink;
        caps.attr_seq[a] = s;
    }

    std::string civis = cap_str("civis"), cnorm = cap_str("cnorm"), cvvis = cap_str("cvvis");
    std::string ss = cap_str("Ss");
    caps.cursor_hide = civis;
    caps.cursor_shape[0] = civis;
    if (!ss.empty()) {
        // DECSCUSR: 3 blinking underline, 1 blinking block, as the PC cursor blinks.
        caps.cursor_shape[1] = cnorm + cap_param(ss, 3);
        caps.cursor_shape[2] = cnorm + cap_param(ss, 1);
    } else {
        caps.cursor_shape[1] = cnorm;
        caps.cursor_shape[2] = cvvis.empty() ? cnorm : cnorm + cvvis;
    }
}

namespace {

struct Renderer {
    const TermCaps& caps;
    PresenterState& st;
    std::string& out;

    void move(int row, int col) {
        if (st.cur_row == row && st.cur_col == col) return;
        out += con_ti_param(caps.cup, row, col);
        st.cur_row = row;
        st.cur_col = col;
    }

    void pen(int attr) {
        if (st.pen == attr) return;
        out += caps.attr_seq[attr];
        st.pen = attr;
    }

    void glyph(uint8_t ch, uint8_t attr) {
        if (caps.mono && mda_invisible(attr)) ch = ' ';
        if (!caps.utf8) {
            out += con_cp437_ascii(ch);
        } else if (ch == 0 || ch == 0xFF) {
            out += ' ';
        } else {
            con_utf8_append(out, con_cp437_unicode(ch));
        }
        if (++st.cur_col >= st.term_cols || st.cur_col >= CON_COLS) {
            // At the margin the cursor's place depends on the terminal.
            st.cur_row = st.cur_col = -1;
        }
    }

    // Moves to (row, col), rewriting a few unchanged cells of the same
    // rendition when that is shorter than addressing the cursor.
    void reach(const uint8_t* cells, int row, int col) {
        if (st.cur_row == row && st.cur_col >= 0 && st.cur_col < col && col - st.cur_col <= 4) {
            bool same = true;
            for (int c = st.cur_col; c < col && same; ++c) same = cells[(row * CON_COLS + c) * 2 + 1] == st.pen;
            if (same) {
                for (int c = st.cur_col; c < col;) {
                    const uint8_t* p = cells + (row * CON_COLS + c) * 2;
                    glyph(p[0], p[1]);
                    c = st.cur_col;
                }
                return;
            }
        }
        move(row, col);
    }

    bool row_is(const uint8_t* cells, int new_row, int shown_row) const {
        if (st.row_unknown[shown_row]) return false;
        const uint8_t* a = cells + new_row * CON_COLS * 2;
        const uint8_t* b = st.shown.data() + shown_row * CON_COLS * 2;
        for (int i = 0; i < CON_COLS * 2; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    // When part of the change is a block of rows moved up or down (the host
    // scrolled), lets the terminal move them: a few bytes instead of every
    // cell again. Takes the move that saves the most changed rows.
    void scroll(const uint8_t* cells) {
        if (caps.csr.empty()) return;
        std::array<bool, CON_ROWS> changed{};
        int changes = 0;
        for (int row = 0; row < CON_ROWS; ++row) {
            changed[row] = !row_is(cells, row, row);
            changes += changed[row];
        }
        if (changes < 2) return;
        std::array<uint64_t, CON_ROWS> now{}, was{};
        for (int row = 0; row < CON_ROWS; ++row) {
            now[row] = row_hash(cells + row * CON_COLS * 2);
            was[row] = row_hash(st.shown.data() + row * CON_COLS * 2);
        }
        constexpr int MAX_LINES = 8;
        int best_saved = 1, best_k = 0, best_top = 0, best_bottom = 0;
        bool best_up = true;
        for (int k = 1; k <= MAX_LINES; ++k) {
            for (int dir = 0; dir < 2; ++dir) {
                bool up = dir == 0;
                if (!up && caps.scroll_rev.empty()) continue;
                // Runs of rows whose new content is the shown row k further on.
                int run_start = -1, saved = 0;
                for (int row = 0; row <= CON_ROWS; ++row) {
                    int from = up ? row + k : row - k;
                    bool match = row < CON_ROWS && from >= 0 && from < CON_ROWS && now[row] == was[from] &&
                                 row_is(cells, row, from);
                    if (match) {
                        if (run_start < 0) run_start = row, saved = 0;
                        saved += changed[row];
                        continue;
                    }
                    if (run_start >= 0 && saved > best_saved) {
                        best_saved = saved;
                        best_k = k;
                        best_up = up;
                        best_top = up ? run_start : run_start - k;
                        best_bottom = up ? row - 1 + k : row - 1;
                    }
                    run_start = -1;
                }
            }
        }
        if (best_k == 0) return;
        int k = best_k, first = best_top, last = best_bottom;
        out += caps.sgr0;
        st.pen = -1;
        out += con_ti_param(caps.csr, first, last);
        st.cur_row = st.cur_col = -1;
        uint8_t* shown = st.shown.data();
        const int width = CON_COLS * 2;
        if (best_up) {
            move(last, 0);
            for (int i = 0; i < k; ++i) out += caps.scroll_fwd;
            for (int row = first; row + k <= last; ++row) {
                std::copy(shown + (row + k) * width, shown + (row + k + 1) * width, shown + row * width);
                st.row_unknown[row] = st.row_unknown[row + k];
            }
            for (int row = last - k + 1; row <= last; ++row) st.row_unknown[row] = true;
        } else {
            move(first, 0);
            for (int i = 0; i < k; ++i) out += caps.scroll_rev;
            for (int row = last; row - k >= first; --row) {
                std::copy(shown + (row - k) * width, shown + (row - k + 1) * width, shown + row * width);
                st.row_unknown[row] = st.row_unknown[row - k];
            }
            for (int row = first; row < first + k; ++row) st.row_unknown[row] = true;
        }
        out += con_ti_param(caps.csr, 0, st.term_rows - 1);
        st.cur_row = st.cur_col = -1;
    }

    static uint64_t row_hash(const uint8_t* p) {
        uint64_t h = 1469598103934665603ull;
        for (int i = 0; i < CON_COLS * 2; ++i) h = (h ^ p[i]) * 1099511628211ull;
        return h;
    }

    void notice() {
        std::string text = "velor needs 80 x 25; this terminal is " + std::to_string(st.term_cols) + " x " +
                           std::to_string(st.term_rows);
        out += caps.sgr0;
        out += caps.clear;
        out += caps.cursor_hide;
        st.pen = -1;
        int width = st.term_cols > 0 ? st.term_cols : 1;
        for (size_t at = 0, row = 0; at < text.size() && static_cast<int>(row) < st.term_rows; at += width, ++row) {
            st.cur_row = st.cur_col = -1;
            move(static_cast<int>(row), 0);
            out += text.substr(at, width);
        }
        st.cur_row = st.cur_col = -1;
        st.shape = 0;
        st.notice = true;
        st.notice_rows = st.term_rows;
        st.notice_cols = st.term_cols;
        st.shown.clear();
    }
};

}  // namespace

void con_render_frame(const TermCaps& caps, PresenterState& st, const ScreenMemory& mem, std::string& out) {
    Renderer r{caps, st, out};
    if (st.term_rows < CON_ROWS || st.term_cols < CON_COLS) {
        if (!st.notice || st.notice_rows != st.term_rows || st.notice_cols != st.term_cols) r.notice();
    } else {
        if (st.notice) {
            st.notice = false;
            st.shown.clear();
        }
        bool full = st.shown.size() != static_cast<size_t>(CON_CELLS_BYTES);
        if (full) {
            out += caps.sgr0;
            out += caps.clear;
            st.pen = -1;
            st.cur_row = st.cur_col = -1;
            st.shown.assign(mem.cells, mem.cells + CON_CELLS_BYTES);
            st.row_unknown.fill(false);
        } else {
            r.scroll(mem.cells);
        }
        for (int row = 0; row < CON_ROWS; ++row) {
            bool whole = full || st.row_unknown[row];
            st.row_unknown[row] = false;
            for (int col = 0; col < CON_COLS; ++col) {
                int i = (row * CON_COLS + col) * 2;
                uint8_t ch = mem.cells[i], attr = mem.cells[i + 1];
                if (!whole && st.shown[i] == ch && st.shown[i + 1] == attr) continue;
                st.shown[i] = ch;
                st.shown[i + 1] = attr;
                if (row == CON_ROWS - 1 && col == CON_COLS - 1 && !caps.last_cell_ok &&
                    st.term_rows == CON_ROWS && st.term_cols == CON_COLS)
                    continue;   // this terminal would scroll
                r.reach(mem.cells, row, col);
                r.pen(attr);
                r.glyph(ch, attr);
            }
        }
        int shape = mem.hw_shape >= 0 && mem.hw_shape <= 2 ? mem.hw_shape : 1;
        if (shape != 0) {
            int row = mem.hw_row < 0 ? 0 : mem.hw_row > CON_ROWS - 2 ? CON_ROWS - 2 : mem.hw_row;
            int col = mem.hw_col < 0 ? 0 : mem.hw_col > CON_COLS - 1 ? CON_COLS - 1 : mem.hw_col;
            r.move(row, col);
        }
        if (shape != st.shape) {
            out += caps.cursor_shape[shape];
            st.shape = shape;
        }
    }
    if (st.bell) {
        out += caps.bell;
        st.bell = false;
    }
}
