// The presenter's frame renderer: the difference between what the terminal
// shows and screen memory, as terminal output.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "strings.h"

#include "term_internal.h"
#include "wrap.h"

namespace {

// PC colour numbers in ANSI order (the PC has blue at 1, red at 4).
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string cap_str(const char* name) { return con_ti_str(name); }

// The capability text comes from cap_str, so one string can be looked up once and expanded many
// times, as the attribute table below does.
std::string cap_param(const std::string& cap, int p) { return con_ti_param(cap, p); }

// Leaves out bit 3 (bright) and bit 7 (blink), so 00h, 08h, 80h and 88h all count as invisible.
constexpr int MDA_INVISIBLE_MASK = 0x77;

bool mda_invisible(uint8_t a) { return (a & MDA_INVISIBLE_MASK) == 0; }

}  // namespace

// Works out everything the renderer needs from terminfo once, so that drawing a frame only appends
// ready strings. The main product is attr_seq, with one complete sequence for each of the 256
// attribute bytes.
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
    // Each pair counts only when both halves exist and there are at least 8 colours. The ANSI pair
    // wins over the old one, and with neither the terminal is treated as monochrome.
    bool ansi = !setaf.empty() && !setab.empty() && colors >= 8;
    bool old = !ansi && !setf.empty() && !setb.empty() && colors >= 8;
    caps.mono = mono || !(ansi || old);
    // The last cell can be written when the terminal does not wrap by itself, or when it holds the
    // wrap back until the next character (xenl).
    caps.last_cell_ok = !con_ti_flag("am") || con_ti_flag("xenl");
    caps.csr = cap_str("csr");
    caps.scroll_fwd = cap_str("ind");
    // A line feed on the bottom row of the scroll region moves it up, so it can stand in for ind.
    // Reverse scrolling has no such substitute: scroll() skips downward moves when ri is empty.
    if (caps.scroll_fwd.empty()) caps.scroll_fwd = "\n";
    caps.scroll_rev = cap_str("ri");
    con_sgr_caps_from_terminfo(caps.sgr, std::getenv("COLORTERM"), mono);
    caps.bell = cap_str("bel");
    if (caps.bell.empty()) caps.bell = "\a";

    for (int a = 0; a < 256; ++a) {
        // Starting from sgr0 makes each sequence independent of the rendition before it. It has to
        // come first, since it would wipe out anything set earlier in the string.
        std::string s = caps.sgr0;
        // Bits 0-2 are the foreground, bit 3 bright, bits 4-6 the background and bit 7 blink. For
        // example, 1Fh gives foreground 7, background 1 and bright; with 16 colours that becomes
        // setaf 15 and setab 4.
        int fg = a & 7, bg = (a >> 4) & 7;
        bool bright = a & 8, blinking = a & 0x80;
        if (caps.mono) {
            // Monochrome display adapter: 01h underline, background 7 reverse.
            if (bright) s += bold;
            if (fg == 1 && bg == 0) s += smul;
            if (bg == 7) s += rev;
        } else if (ansi) {
            // With 16 colours brightness is part of the colour number, so bold is not sent. With
            // fewer, bold has to carry it.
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
    // An empty Ss also tells the shape table below that the terminal cannot choose between
    // underline and block.
    caps.cursor_normal = cnorm;
    caps.cursor_style = ss;
    caps.cursor_reset = cap_str("Se");
    caps.cursor_hide = civis;
    // Indexed by the shape in screen memory: 0 hides the cursor, 1 and 2 show it. The visible
    // entries begin with cnorm because the cursor may be hidden when they are sent.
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

// A terminal one row short is still usable: the view then leaves out one row of screen memory.
constexpr int MIN_ROWS = CON_ROWS - 1;

bool too_small(const PresenterState& st) { return st.term_rows < MIN_ROWS || st.term_cols < CON_COLS; }

// The row a terminal of 24 rows leaves out: the one the program named, else
// the status row, except while its news lasts (then it shows over row 23).
int spare_row(const PresenterState& st, const ScreenMemory& mem) {
    // mem.spare_row counts from 1, so 0 means that no row was named and gives -1 here; 1 names row
    // 0.
    const int named = mem.spare_row - 1;
    if (named >= 0 && named < CON_ROWS) return named;
    return st.now_ms < st.status_until ? CON_ROWS - 2 : CON_ROWS - 1;
}

// The part of screen memory on the terminal. top and left are its offset on the terminal, and
// row[] gives the screen memory row behind each view row.
struct View {
    int rows = CON_ROWS, top = 0, left = 0;
    std::array<int8_t, CON_ROWS> row{};
};

// Needs a terminal that too_small() accepts; a narrower one would give a negative offset. Larger
// terminals get the view centred.
View view_of(const PresenterState& st, const ScreenMemory& mem) {
    View v;
    v.rows = st.term_rows >= CON_ROWS ? CON_ROWS : MIN_ROWS;
    v.top = (st.term_rows - v.rows) / 2;
    v.left = (st.term_cols - CON_COLS) / 2;
    // -1 matches no row, so the full view maps each row to itself. With row 23 left out, view row
    // 23 shows screen memory row 24 and the rows above keep their numbers.
    const int spare = v.rows == CON_ROWS ? -1 : spare_row(st, mem);
    for (int r = 0, i = 0; r < CON_ROWS; ++r)
        if (r != spare) v.row[i++] = static_cast<int8_t>(r);
    return v;
}

// Appends the output for one frame and keeps st in step with what the terminal will show once it
// has read that output. Each change to the pen, cursor or shown cells must therefore be made in
// both, or later differences are taken from a wrong picture.
struct Renderer {
    const TermCaps& caps;
    PresenterState& st;
    std::string& out;
    const uint8_t* cells = nullptr;   // screen memory
    View view;

    // The cells screen memory has for view row v.
    const uint8_t* want(int v) const { return cells + view.row[v] * CON_COLS * 2; }
    // Indexed by view row, unlike screen memory. When another row is left out, the rows that shift
    // simply compare as different.
    uint8_t* shown(int v) { return st.shown.data() + v * CON_COLS * 2; }

    // Takes view coordinates and adds the offset only for the terminal. An unknown position is
    // held as -1, which equals no real row or column, so the move is then sent.
    void move(int row, int col) {
        if (st.cur_row == row && st.cur_col == col) return;
        out += con_ti_param(caps.cup, view.top + row, view.left + col);
        st.cur_row = row;
        st.cur_col = col;
    }

    // A pen of -1 means unknown and matches no attribute byte, which forces the sequence out.
    void pen(int attr) {
        if (st.pen == attr) return;
        out += caps.attr_seq[attr];
        st.pen = attr;
    }

    // Writes one cell at the tracked cursor with the rendition already in force, so reach() and
    // pen() have to run first. Codes 0 and FFh are drawn as blanks.
    void glyph(uint8_t ch, uint8_t attr) {
        if (caps.mono && mda_invisible(attr)) ch = ' ';
        if (!caps.utf8) {
            out += con_cp437_ascii(ch);
        } else if (ch == 0 || ch == 0xFF) {
            out += ' ';
        } else {
            con_utf8_append(out, con_cp437_unicode(ch));
        }
        // Past the last column the cursor's place depends on the terminal.
        if (++st.cur_col >= CON_COLS) st.cur_row = st.cur_col = -1;
    }

    // Moves to (row, col) of the view, rewriting a few unchanged cells of
    // the same rendition when that is shorter than addressing the cursor.
    void reach(int row, int col) {
        // With the cursor at column 10 and the next change at column 13, cells 10 to 12 are
        // written again if all three have the current pen's attribute. Taking them from screen
        // memory is right because the frame loop has already dealt with every cell left of col in
        // this row.
        if (st.cur_row == row && st.cur_col >= 0 && st.cur_col < col && col - st.cur_col <= 4) {
            const uint8_t* line = want(row);
            bool same = true;
            for (int c = st.cur_col; c < col && same; ++c) same = line[c * 2 + 1] == st.pen;
            if (same) {
                for (int c = st.cur_col; c < col;) {
                    glyph(line[c * 2], line[c * 2 + 1]);
                    c = st.cur_col;
                }
                return;
            }
        }
        move(row, col);
    }

    // A row of unknown content equals nothing, so it counts as changed and cannot be the source of
    // a move.
    bool row_is(int new_row, int shown_row) {
        if (st.row_unknown[shown_row]) return false;
        return std::equal(want(new_row), want(new_row) + CON_COLS * 2, shown(shown_row));
    }

    // When part of the change is a block of rows moved up or down (the host
    // scrolled), lets the terminal move them: a few bytes instead of every
    // cell again. Takes the move that saves the most changed rows.
    void scroll() {
        // Moving a block without disturbing the rows around it needs a settable scroll region.
        if (caps.csr.empty()) return;
        const int rows = view.rows;
        std::array<bool, CON_ROWS> changed{};
        int changes = 0;
        for (int row = 0; row < rows; ++row) {
            changed[row] = !row_is(row, row);
            changes += changed[row];
        }
        if (changes < 2) return;
        std::array<uint64_t, CON_ROWS> now{}, was{};
        for (int row = 0; row < rows; ++row) {
            // The hashes only rule out rows cheaply; row_is() confirms each match, so a collision
            // cannot cause a wrong move.
            now[row] = row_hash(want(row));
            was[row] = row_hash(shown(row));
        }
        constexpr int MAX_LINES = 8;
        // Starting at 1 with a strict comparison means a move must save at least two changed rows.
        // On a tie the first one found stays, which favours the shorter distance, then up over
        // down.
        int best_saved = 1, best_k = 0, best_top = 0, best_bottom = 0;
        bool best_up = true;
        for (int k = 1; k <= MAX_LINES; ++k) {
            for (int dir = 0; dir < 2; ++dir) {
                bool up = dir == 0;
                if (!up && caps.scroll_rev.empty()) continue;
                // Runs of rows whose new content is the shown row k further on.
                int run_start = -1, saved = 0;
                // The extra pass at row == rows never matches and so closes a run that reaches the
                // last row.
                for (int row = 0; row <= rows; ++row) {
                    int from = up ? row + k : row - k;
                    bool match = row < rows && from >= 0 && from < rows && now[row] == was[from] && row_is(row, from);
                    if (match) {
                        if (run_start < 0) run_start = row, saved = 0;
                        // Rows that already look right, such as repeated blank ones, extend the
                        // run but save nothing.
                        saved += changed[row];
                        continue;
                    }
                    if (run_start >= 0 && saved > best_saved) {
                        best_saved = saved;
                        best_k = k;
                        best_up = up;
                        // The region covers both the source and the target rows. If rows 0..21
                        // match the shown rows 1..22, then k is 1 and the region is 0..22; the
                        // same distance downward with run 1..22 also gives 0..22.
                        best_top = up ? run_start : run_start - k;
                        best_bottom = up ? row - 1 + k : row - 1;
                    }
                    run_start = -1;
                }
            }
        }
        if (best_k == 0) return;
        int k = best_k, first = best_top, last = best_bottom;
        // Resets the rendition first, as some terminals fill the lines that scroll in with the
        // current background. The pen is unknown afterwards.
        out += caps.sgr0;
        st.pen = -1;
        out += con_ti_param(caps.csr, view.top + first, view.top + last);
        // Setting the region moves the cursor, so its old position must not be relied on.
        st.cur_row = st.cur_col = -1;
        const int width = CON_COLS * 2;
        uint8_t* sh = st.shown.data();
        if (best_up) {
            // ind scrolls only from the bottom row of the region, and ri below only from its top
            // row.
            move(last, 0);
            for (int i = 0; i < k; ++i) out += caps.scroll_fwd;
            // Goes upward through the row numbers so that each source is read before it is
            // overwritten. With k 2 and region 0..5, rows 0..3 take 2..5 and rows 4 and 5 become
            // unknown, to be written whole.
            for (int row = first; row + k <= last; ++row) {
                std::copy(sh + (row + k) * width, sh + (row + k + 1) * width, sh + row * width);
                st.row_unknown[row] = st.row_unknown[row + k];
            }
            for (int row = last - k + 1; row <= last; ++row) st.row_unknown[row] = true;
        } else {
            move(first, 0);
            for (int i = 0; i < k; ++i) out += caps.scroll_rev;
            // The copy runs from the bottom here for the same reason: the sources lie above their
            // targets.
            for (int row = last; row - k >= first; --row) {
                std::copy(sh + (row - k) * width, sh + (row - k + 1) * width, sh + row * width);
                st.row_unknown[row] = st.row_unknown[row - k];
            }
            for (int row = first; row < first + k; ++row) st.row_unknown[row] = true;
        }
        // Gives the region back to the whole terminal, not just the view; this moves the cursor
        // again.
        out += con_ti_param(caps.csr, 0, st.term_rows - 1);
        st.cur_row = st.cur_col = -1;
    }

    // FNV-1a over characters and attributes, so a change of colour alone also alters the hash.
    static uint64_t row_hash(const uint8_t* p) {
        uint64_t h = 1469598103934665603ull;
        for (int i = 0; i < CON_COLS * 2; ++i) h = (h ^ p[i]) * 1099511628211ull;
        return h;
    }

    std::string notice_text() const {
        const std::string& f = st.notice_format;
        char buf[512];
        // The format is supplied text, so it reaches snprintf only after the check against two int
        // arguments; otherwise the built-in wording is used. The result is cut to fit buf.
        if (!f.empty() && con_format_ok(f.c_str(), "dd")) {
            std::snprintf(buf, sizeof buf, f.c_str(), st.term_cols, st.term_rows);
        } else {
            std::snprintf(buf, sizeof buf, "velor needs at least %d x %d; this terminal is %d x %d.",
                          CON_COLS, MIN_ROWS, st.term_cols, st.term_rows);
        }
        return buf;
    }

    void notice() {
        out += caps.sgr0;
        out += caps.clear;
        out += caps.cursor_hide;
        st.pen = -1;
        const int width = st.term_cols > 0 ? st.term_cols : 1;
        // Its own line breaks kept, longer lines broken at blanks.
        const std::vector<std::string> lines = con_wrap(notice_text(), static_cast<size_t>(width));
        const int n = static_cast<int>(lines.size());
        // Text taller than the terminal starts at row 0, and the loop drops the lines that do not
        // fit.
        const int first = st.term_rows > n ? (st.term_rows - n) / 2 : 0;
        for (int i = 0; i < n && first + i < st.term_rows; ++i) {
            const int len = static_cast<int>(lines[i].size());
            out += con_ti_param(caps.cup, first + i, (width - len) / 2);
            out += lines[i];
        }
        st.cur_row = st.cur_col = -1;
        st.shape = 0;
        st.notice = true;
        // The size is kept so that con_render_frame repeats the notice only after a resize.
        // Emptying shown makes the first frame after the notice a full one.
        st.notice_rows = st.term_rows;
        st.notice_cols = st.term_cols;
        st.shown.clear();
    }
};

// Notes a change of the status row: news, shown for a while.
void watch_status(PresenterState& st, const ScreenMemory& mem) {
    const uint8_t* row = mem.cells + (CON_ROWS - 1) * CON_COLS * 2;
    if (st.status_known && !std::equal(row, row + CON_COLS * 2, st.status_seen.begin()))
        st.status_until = st.now_ms + CON_STATUS_NEWS_MS;
    std::copy(row, row + CON_COLS * 2, st.status_seen.begin());
    st.status_known = true;
}

}  // namespace

// Brings the terminal up to date with screen memory by appending to out. st must persist between
// calls, as it holds the picture the difference is taken from.
void con_render_frame(const TermCaps& caps, PresenterState& st, const ScreenMemory& mem, std::string& out) {
    if (st.grid.active) {
        // The last frame drew a grid: everything again.
        st.grid.active = false;
        st.shown.clear();
        st.shape = -1;
    }
    Renderer r{caps, st, out, mem.cells, {}};
    // Has to come before view_of(), which consults status_until when it picks the row to leave
    // out.
    watch_status(st, mem);
    if (too_small(st)) {
        if (!st.notice || st.notice_rows != st.term_rows || st.notice_cols != st.term_cols) r.notice();
    } else {
        if (st.notice) {
            st.notice = false;
            st.shown.clear();
        }
        r.view = view_of(st, mem);
        const View& v = r.view;
        // A change in the view's size or place needs a clear and a complete redraw. A different
        // left-out row alone does not: the difference handles it.
        bool full = st.shown.size() != static_cast<size_t>(v.rows * CON_COLS * 2) || st.top != v.top ||
                    st.left != v.left || st.view_rows != v.rows;
        st.top = v.top;
        st.left = v.left;
        st.view_rows = v.rows;
        st.view = v.row;
        if (full) {
            out += caps.sgr0;
            out += caps.clear;
            st.pen = -1;
            st.cur_row = st.cur_col = -1;
            // The zeros are only placeholders, because full makes the loop write cells without
            // comparing them.
            st.shown.assign(static_cast<size_t>(v.rows * CON_COLS * 2), 0);
            st.row_unknown.fill(false);
        } else {
            // Must run before the cell loop: it rearranges shown, and the loop then repairs
            // whatever still differs.
            r.scroll();
        }
        // Writing the terminal's bottom-right cell would scroll some terminals.
        const bool corner = !caps.last_cell_ok && v.top + v.rows == st.term_rows && v.left + CON_COLS == st.term_cols;
        for (int row = 0; row < v.rows; ++row) {
            bool whole = full || st.row_unknown[row];
            st.row_unknown[row] = false;
            const uint8_t* line = r.want(row);
            uint8_t* shown = r.shown(row);
            for (int col = 0; col < CON_COLS; ++col) {
                uint8_t ch = line[col * 2], attr = line[col * 2 + 1];
                if (!whole && shown[col * 2] == ch && shown[col * 2 + 1] == attr) continue;
                shown[col * 2] = ch;
                shown[col * 2 + 1] = attr;
                if (corner && row == v.rows - 1 && col == CON_COLS - 1) continue;
                // reach() goes before pen() because it compares the cells in the gap with the
                // rendition still in force.
                r.reach(row, col);
                r.pen(attr);
                r.glyph(ch, attr);
            }
        }
        int shape = mem.hw_shape >= 0 && mem.hw_shape <= 2 ? mem.hw_shape : 1;
        // Keeps the cursor off the status row. The loop below then turns the screen memory row
        // into a view row: with row 0 left out, row 5 is found at view row 4.
        int hw = mem.hw_row < 0 ? 0 : mem.hw_row > CON_ROWS - 2 ? CON_ROWS - 2 : mem.hw_row;
        int at = -1;
        for (int i = 0; i < v.rows; ++i)
            if (v.row[i] == hw) at = i;
        // The cursor's row is left out: no cursor rather than one elsewhere.
        if (at < 0) shape = 0;
        if (shape != 0) r.move(at, mem.hw_col < 0 ? 0 : mem.hw_col > CON_COLS - 1 ? CON_COLS - 1 : mem.hw_col);
        if (shape != st.shape) {
            out += caps.cursor_shape[shape];
            st.shape = shape;
        }
    }
    // Outside both branches, so the bell also sounds while the terminal is too small.
    if (st.bell) {
        out += caps.bell;
        st.bell = false;
    }
}

// Tells when a frame is due even if screen memory stays the same: the moment the status news ends
// and the left-out row changes back. -1 means there is no such time.
int64_t con_render_deadline(const PresenterState& st, const ScreenMemory& mem) {
    // Over a grid the status row has a row of its own.
    if (st.grid.active || too_small(st) || st.term_rows >= CON_ROWS || mem.spare_row != 0) return -1;
    return st.status_until > st.now_ms ? st.status_until : -1;
}

// The reverse of the view: turns a terminal position into a screen memory cell. Positions in the
// margins go to the nearest cell of the view.
void con_view_cell(const PresenterState& st, int term_row, int term_col, int* row, int* col) {
    if (st.grid.active) {
        // Rows 0..23 centred over the grid, the status row on the last row.
        const int last = std::min(CON_ROWS - 2, st.grid.rows - 2 - st.top);
        *row = term_row >= st.grid.rows - 1 ? CON_ROWS - 1 : std::clamp(term_row - st.top, 0, std::max(last, 0));
        *col = std::clamp(term_col - st.left, 0, CON_COLS - 1);
        return;
    }
    // Before any view has been set, rows map straight through instead of using st.view.
    const int rows = st.view_rows > 0 ? st.view_rows : CON_ROWS;
    int v = term_row - st.top;
    v = v < 0 ? 0 : v >= rows ? rows - 1 : v;
    *row = st.view_rows > 0 ? st.view[v] : v;
    int c = term_col - st.left;
    *col = c < 0 ? 0 : c >= CON_COLS ? CON_COLS - 1 : c;
}

// Records screen memory as already shown, without any output, so that the next frame sends only
// differences. The caller must know that the terminal really displays it; pen, cursor and shape
// are left as they were.
void con_render_assume(PresenterState& st, const ScreenMemory& mem) {
    if (too_small(st)) return;
    const View v = view_of(st, mem);
    st.top = v.top;
    st.left = v.left;
    st.view_rows = v.rows;
    st.view = v.row;
    // The size and the offsets set above are what con_render_frame tests, so together they spare
    // the full redraw.
    st.shown.resize(static_cast<size_t>(v.rows * CON_COLS * 2));
    for (int i = 0; i < v.rows; ++i)
        std::copy(mem.cells + v.row[i] * CON_COLS * 2, mem.cells + (v.row[i] + 1) * CON_COLS * 2,
                  st.shown.begin() + i * CON_COLS * 2);
    // One row short, the terminal's last row may hold either of two rows.
    if (v.rows < CON_ROWS) st.row_unknown[v.rows - 1] = true;
}
