// The presenter's frames for a grid of Unicode cells at the terminal's whole
// size, with screen memory (the program's windows, boxes, the status row)
// over it: the difference between what the terminal shows and the picture
// wanted, as terminal output.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "term_internal.h"

namespace {

constexpr int PC_ROW_BYTES = CON_COLS * 2;
constexpr int STATUS_ROW = CON_ROWS - 1;
constexpr int MIN_ROWS = CON_ROWS - 1;

// PC colour numbers in ANSI order (the PC has blue at 1, red at 4).
constexpr int PC_TO_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

bool see_through(const uint8_t* cell) { return cell[0] == CON_SEE_THROUGH_CHAR && cell[1] == CON_SEE_THROUGH_ATTR; }

// Characters that must never reach the terminal as they are: controls
// (C0, DEL, C1), surrogates and what is no character at all.
bool drawable(uint32_t cp) {
    return cp >= 0x20 && !(cp >= 0x7F && cp < 0xA0) && !(cp >= 0xD800 && cp < 0xE000) && cp <= 0x10FFFF;
}

uint32_t marks_hash(const std::u32string& text) {
    uint32_t h = 2166136261u;
    for (size_t i = 1; i < text.size(); ++i) h = (h ^ static_cast<uint32_t>(text[i])) * 16777619u;
    return h | 1;   // never 0, which is "no marks"
}

ConColour colour_of(EmuColor c) {
    switch (emu_color_kind(c)) {
    case EMU_COLOR_KIND_PALETTE: return con_colour_index(emu_color_palette_index(c));
    case EMU_COLOR_KIND_RGB: return con_colour_rgb(c & 0xFFFFFF);
    default: return con_colour_default();
    }
}

SgrPen pen_of(const EmuCell& c) {
    SgrPen p;
    p.fg = colour_of(c.fg);
    p.bg = colour_of(c.bg);
    const uint16_t a = c.attr;
    if (a & EMU_ATTR_BOLD) p.attrs |= SGR_BOLD;
    if (a & EMU_ATTR_DIM) p.attrs |= SGR_DIM;
    if (a & EMU_ATTR_ITALIC) p.attrs |= SGR_ITALIC;
    if (a & EMU_ATTR_UNDERLINE_MASK) p.attrs |= SGR_UNDERLINE;
    if (a & EMU_ATTR_BLINK) p.attrs |= SGR_BLINK;
    if (a & EMU_ATTR_REVERSE) p.attrs |= SGR_REVERSE;
    if (a & EMU_ATTR_INVISIBLE) p.attrs |= SGR_INVISIBLE;
    if (a & EMU_ATTR_STRIKE) p.attrs |= SGR_STRIKE;
    return p;
}

// A PC attribute as a pen: the classic view's colours (bright foreground
// as the bright colour, blink bit as blink), or on a monochrome display the
// adapter's rendering.
SgrPen pc_pen(const TermCaps& caps, uint8_t a) {
    SgrPen p;
    const int fg = a & 7, bg = (a >> 4) & 7;
    const bool bright = a & 8;
    if (caps.mono) {
        if (bright) p.attrs |= SGR_BOLD;
        if (fg == 1 && bg == 0) p.attrs |= SGR_UNDERLINE;
        if (bg == 7) p.attrs |= SGR_REVERSE;
    } else {
        p.fg = con_colour_index(PC_TO_ANSI[fg] + (bright ? 8 : 0));
        p.bg = con_colour_index(PC_TO_ANSI[bg]);
    }
    if (a & 0x80) p.attrs |= SGR_BLINK;
    return con_sgr_fit(caps.sgr, p);
}

// A character the terminal shows as it is (UTF-8), or its stand-in.
uint32_t stand_in(uint32_t cp, bool utf8) {
    if (utf8 || cp < 0x80) return cp;
    const int pc = con_cp437_from_unicode(cp);
    return pc < 0 ? '?' : static_cast<uint32_t>(static_cast<unsigned char>(con_cp437_ascii(static_cast<uint8_t>(pc))));
}

// A wanted cell: the shown form, and the marks to send with it.
struct Want {
    ConShownCell cell;
    const std::u32string* text = nullptr;   // base and marks, when it has marks
    bool over = false;                      // screen memory's, over the grid
};

struct GridRenderer {
    const TermCaps& caps;
    PresenterState& st;
    GridShownState& gs;
    const ScreenMemory& mem;
    const ConGridFrame& frame;
    std::string& out;
    int rows, cols, top, left;
    std::vector<Want>& wants;   // cols: the picture wanted of the row at hand, as composed
    Want* want = nullptr;       // wants.data()
    std::vector<uint8_t> dirty;
    // The last grid pen fitted, for the runs of cells that share one.
    EmuPen last_in{};
    SgrPen last_out{};
    bool last_valid = false;
    std::array<SgrPen, 256> pc_pens{};
    std::array<bool, 256> pc_pen_made{};
    // A default blank of the grid as it is drawn: most of a wide screen's
    // cells are such blanks, and they are drawn alike.
    Want grid_blank{};
    bool grid_blank_made = false;

    ConShownPacked* shown_row(int r) { return gs.cells.data() + static_cast<size_t>(r) * static_cast<size_t>(cols); }

    SgrPen fitted(const EmuCell& c) {
        const EmuPen in{c.fg, c.bg, c.attr};
        if (!last_valid || !(in == last_in)) {
            last_in = in;
            last_out = con_sgr_fit(caps.sgr, pen_of(c));
            last_valid = true;
        }
        return last_out;
    }

    const SgrPen& pc_attr_pen(uint8_t a) {
        if (!pc_pen_made[a]) {
            pc_pens[a] = pc_pen(caps, a);
            pc_pen_made[a] = true;
        }
        return pc_pens[a];
    }

    Want pc_cell(uint8_t ch, uint8_t a) {
        Want w;
        w.over = true;
        w.cell.pen = pc_attr_pen(a);
        if (caps.mono && (a & 0x77) == 0) ch = ' ';
        if (ch == 0 || ch == 0xFF) ch = ' ';
        w.cell.ch = caps.utf8 ? con_cp437_unicode(ch) : static_cast<uint32_t>(static_cast<unsigned char>(con_cp437_ascii(ch)));
        return w;
    }

    Want grid_cell(const EmuGrid& g, const EmuCell& c) {
        Want w;
        if (frame.reversed) {
            // Reverse video swaps the default colours, and a reversed cell
            // shows as a plain one: as the terminal can say it, the cell's
            // colours swapped and its reverse rendition inverted.
            EmuCell r = c;
            std::swap(r.fg, r.bg);
            r.attr ^= EMU_ATTR_REVERSE;
            w.cell.pen = fitted(r);
        } else {
            w.cell.pen = fitted(c);
        }
        if (c.flags & EMU_CELL_RIGHT) {
            w.cell.ch = 0;
            w.cell.width = 0;
            return w;
        }
        uint32_t base = c.ch;
        if (c.flags & EMU_CELL_MARKS) {
            if (c.ch < g.marks.size() && !g.marks[c.ch].empty()) {
                const std::u32string& text = g.marks[c.ch];
                base = static_cast<uint32_t>(text[0]);
                if (text.size() > 1 && caps.utf8) {
                    w.text = &text;
                    w.cell.marks = marks_hash(text);
                }
            } else {
                base = ' ';
            }
        }
        // Hidden text the terminal cannot hide is not sent at all.
        if ((c.attr & EMU_ATTR_INVISIBLE) && caps.sgr.on[6].empty()) base = ' ';
        if (!drawable(base)) base = ' ';
        if (base == ' ') {
            w.text = nullptr;
            w.cell.marks = 0;
        }
        w.cell.ch = stand_in(base, caps.utf8);
        w.cell.width = (c.flags & EMU_CELL_WIDE) ? 2 : 1;
        return w;
    }

    // The picture wanted on terminal row r, drawn by draw_row(r) next.
    void compose(int r) {
        want = wants.data();
        const EmuGrid* g = frame.grid;
        const int gr = r + frame.first_row;
        const bool status = r == rows - 1;
        // Past the grid's edge the screen's own blank (reversed with it).
        const Want blank = !status && g && frame.reversed ? grid_cell(*g, EmuCell{}) : Want{};
        if (!status && g && gr >= 0 && gr < g->rows) {
            const EmuCell* row = emu_grid_row(*g, gr);
            const int n = std::min(cols, g->cols);
            if (!grid_blank_made) {
                grid_blank = grid_cell(*g, EmuCell{});
                grid_blank_made = true;
            }
            for (int c = 0; c < n; ++c) want[c] = row[c] == EmuCell{} ? grid_blank : grid_cell(*g, row[c]);
            if (frame.mark.on && !caps.sgr.on[5].empty())
                for (int c = 0; c < n; ++c)
                    if (frame.mark.covers(gr, c)) want[c].cell.pen.attrs ^= SGR_REVERSE;
            std::fill(want + n, want + cols, blank);
        } else {
            std::fill(want, want + cols, blank);
        }
        const int pr = status ? STATUS_ROW : r - top;
        if (status || (pr >= 0 && pr < STATUS_ROW)) {
            const uint8_t* line = mem.cells + pr * PC_ROW_BYTES;
            for (int pc = 0; pc < CON_COLS && left + pc < cols; ++pc) {
                const uint8_t* cell = line + pc * 2;
                if (!status && see_through(cell)) continue;
                want[left + pc] = pc_cell(cell[0], cell[1]);
            }
            // The status row spans the terminal: its end cells' colours go on to the edges.
            if (status) {
                for (int c = 0; c < left; ++c) want[c] = pc_cell(' ', line[1]);
                for (int c = left + CON_COLS; c < cols; ++c) want[c] = pc_cell(' ', line[PC_ROW_BYTES - 1]);
            }
        }
        // A wide character needs both its columns: one cut by the edge or by a
        // window is a blank, and so is a right half whose left half is gone.
        for (int c = 0; c < cols; ++c) {
            ConShownCell& w = want[c].cell;
            const bool cut = (w.width == 2 && (c + 1 >= cols || want[c + 1].cell.width != 0 || want[c + 1].over)) ||
                             (w.width == 0 && (c == 0 || want[c - 1].cell.width != 2));
            if (!cut) continue;
            w.ch = ' ';
            w.width = 1;
            w.marks = 0;
            want[c].text = nullptr;
        }
        // A non-UTF-8 terminal: the wide character's stand-in and a blank.
        if (!caps.utf8)
            for (int c = 0; c + 1 < cols; ++c)
                if (want[c].cell.width == 2) {
                    want[c].cell.width = 1;
                    want[c + 1].cell.width = 1;
                    want[c + 1].cell.ch = ' ';
                }
    }

    void move(int r, int c) {
        if (st.cur_row == r && st.cur_col == c) return;
        out += con_ti_param(caps.cup, r, c);
        st.cur_row = r;
        st.cur_col = c;
    }

    void pen(const SgrPen& p) {
        if (gs.pen_known && gs.pen == p) return;
        con_sgr_change(caps.sgr, gs.pen_known ? &gs.pen : nullptr, p, out);
        gs.pen = p;
        gs.pen_known = true;
    }

    void glyph(const Want& w) {
        const ConShownCell& c = w.cell;
        if (!caps.utf8) {
            out += static_cast<char>(c.ch < 0x80 ? c.ch : '?');
        } else if (w.text) {
            // No joiner (U+200D) is sent: the grid keeps what follows it in
            // a cell of its own, and a terminal that joins the next
            // character to it would draw that cell over this one.
            for (char32_t cp : *w.text)
                if (cp != 0x200D && drawable(static_cast<uint32_t>(cp))) con_utf8_append(out, static_cast<uint32_t>(cp));
        } else {
            con_utf8_append(out, c.ch);
        }
        st.cur_col += c.width;
        // Past the last column the cursor's place depends on the terminal;
        // after a wide character or marks it depends on the terminal's own
        // idea of their widths, so the next cell is addressed anew.
        if (st.cur_col >= cols || c.width != 1 || w.text) st.cur_row = st.cur_col = -1;
    }

    // To (r, c), rewriting up to four unchanged cells of the current pen
    // when that is shorter than addressing the cursor.
    void reach(int r, int c) {
        if (st.cur_row == r && st.cur_col >= 0 && st.cur_col < c && c - st.cur_col <= 4 && gs.pen_known) {
            bool plain = true;
            for (int k = st.cur_col; k < c && plain; ++k)
                plain = want[k].cell.width == 1 && !want[k].text && want[k].cell.pen == gs.pen;
            if (plain) {
                for (int k = st.cur_col; k < c; ++k) glyph(want[k]);
                return;
            }
        }
        move(r, c);
    }

    void draw_row(int r, bool whole) {
        ConShownPacked* shown = shown_row(r);
        for (int c = 0; c < cols; ++c) dirty[c] = whole || !(con_shown_pack(want[c].cell) == shown[c]);
        // Both halves of a wide character go together, shown or wanted.
        for (int pass = 0; pass < 2; ++pass)
            for (int c = 0; c + 1 < cols; ++c)
                if (shown[c].width() == 2 || want[c].cell.width == 2) {
                    const bool d = dirty[c] || dirty[c + 1];
                    dirty[c] = dirty[c + 1] = d;
                }
        const bool corner = !caps.last_cell_ok && r == rows - 1;
        for (int c = 0; c < cols; ++c) {
            if (!dirty[c]) continue;
            const Want& w = want[c];
            shown[c] = con_shown_pack(w.cell);
            if (w.cell.width == 0) {
                // A right half comes with its left; one alone is a blank.
                continue;
            }
            if (w.cell.width == 2) shown[c + 1] = con_shown_pack(want[c + 1].cell);
            if (corner && c + w.cell.width >= cols) continue;
            reach(r, c);
            pen(w.cell.pen);
            glyph(w);
        }
    }

    // A hash of what terminal row r (not the status row) is composed
    // from: the grid row's cells (marks by their text), the marked span on
    // it, reverse video and screen memory's row over it. Never 0.
    uint64_t from_hash(int r) const {
        uint64_t h = 1469598103934665603ull;
        const auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
        mix(frame.reversed);
        const EmuGrid* g = frame.grid;
        const int gr = r + frame.first_row;
        if (g && gr >= 0 && gr < g->rows) {
            const EmuCell* row = emu_grid_row(*g, gr);
            const int n = std::min(cols, g->cols);
            // The default blanks at the row's end by their number: a
            // compare a cell instead of two steps of the hash.
            int end = n;
            while (end > 0 && row[end - 1] == EmuCell{}) --end;
            mix(static_cast<uint64_t>(n));
            mix(static_cast<uint64_t>(end));
            for (int c = 0; c < end; ++c) {
                const EmuCell& e = row[c];
                uint32_t ch = e.ch;
                if (e.flags & EMU_CELL_MARKS) {
                    const bool any = ch < g->marks.size() && !g->marks[ch].empty();
                    ch = any ? marks_hash(g->marks[ch]) ^ static_cast<uint32_t>(g->marks[ch][0]) : 0;
                }
                mix(uint64_t{ch} | uint64_t{e.fg} << 32);
                mix(uint64_t{e.bg} | uint64_t{e.attr} << 32 | uint64_t{e.flags} << 48);
            }
            const ConGridMark& m = frame.mark;
            if (m.on && !caps.sgr.on[5].empty() && gr >= m.row1 && gr <= m.row2)
                mix(uint64_t(gr == m.row1 ? m.col1 : 0) << 32 | static_cast<uint32_t>(gr == m.row2 ? m.col2 : n));
        } else {
            mix(~uint64_t{0});
        }
        // Screen memory's cells over it, by their place; see-through cells
        // (both bytes 0) add nothing, so a row moved under a see-through
        // part of screen memory keeps its hash.
        if (const int pr = r - top; pr >= 0 && pr < STATUS_ROW) {
            static_assert(CON_SEE_THROUGH_CHAR == 0 && CON_SEE_THROUGH_ATTR == 0);
            const uint8_t* line = mem.cells + pr * PC_ROW_BYTES;
            for (int k = 0; k < PC_ROW_BYTES; k += 8) {
                uint64_t v;
                std::memcpy(&v, line + k, 8);
                if (v == 0) continue;
                mix(static_cast<uint64_t>(k));
                mix(v);
            }
        }
        return h | 1;
    }

    // When the change is a block of rows moved up or down (the host
    // scrolled), lets the terminal move them: a few bytes instead of every
    // cell again. Rows are told apart by hashes of what they are drawn
    // from; the move that saves the most changed rows is taken. The status
    // row never moves. composed: the rows looked at (the changed ones);
    // now: each row's hash in this frame. Returns the rows the move
    // touched, first and last, or -1.
    std::pair<int, int> scroll(const std::vector<uint8_t>& composed, const std::vector<uint64_t>& now) {
        const int area = rows - 1;
        if (caps.csr.empty() || caps.scroll_fwd.empty() || area < 2) return {-1, -1};
        std::vector<uint64_t>& was = gs.row_from;
        int changes = 0;
        for (int r = 0; r < area; ++r) changes += composed[r] && now[r] != was[r];
        if (changes < 2) return {-1, -1};
        constexpr int MAX_LINES = 16;
        int best_saved = 1, best_k = 0, best_top = 0, best_bottom = 0;
        bool best_up = true;
        for (int k = 1; k <= MAX_LINES && k < area; ++k)
            for (int dir = 0; dir < 2; ++dir) {
                const bool up = dir == 0;
                if (!up && caps.scroll_rev.empty()) continue;
                int start = -1, saved = 0;
                for (int r = 0; r <= area; ++r) {
                    const int from = up ? r + k : r - k;
                    const bool match = r < area && from >= 0 && from < area && now[r] == was[from];
                    if (match) {
                        if (start < 0) start = r, saved = 0;
                        saved += composed[r] && now[r] != was[r];
                        continue;
                    }
                    if (start >= 0 && saved > best_saved) {
                        best_saved = saved;
                        best_k = k;
                        best_up = up;
                        best_top = up ? start : start - k;
                        best_bottom = up ? r - 1 + k : r - 1;
                    }
                    start = -1;
                }
            }
        if (best_k == 0) return {-1, -1};
        const int k = best_k, first = best_top, last = best_bottom;
        // What comes in is blank in the default colours.
        out += caps.sgr0;
        gs.pen = SgrPen{};
        gs.pen_known = true;
        out += con_ti_param(caps.csr, first, last);
        st.cur_row = st.cur_col = -1;
        const size_t width = static_cast<size_t>(cols);
        ConShownPacked* sh = gs.cells.data();
        const ConShownPacked blank = con_shown_pack(ConShownCell{});
        if (best_up) {
            move(last, 0);
            for (int i = 0; i < k; ++i) out += caps.scroll_fwd;
            std::copy(sh + static_cast<size_t>(first + k) * width, sh + static_cast<size_t>(last + 1) * width,
                      sh + static_cast<size_t>(first) * width);
            std::fill(sh + static_cast<size_t>(last - k + 1) * width, sh + static_cast<size_t>(last + 1) * width, blank);
            std::copy(was.begin() + first + k, was.begin() + last + 1, was.begin() + first);
            std::fill(was.begin() + last - k + 1, was.begin() + last + 1, 0);
        } else {
            move(first, 0);
            for (int i = 0; i < k; ++i) out += caps.scroll_rev;
            std::copy_backward(sh + static_cast<size_t>(first) * width, sh + static_cast<size_t>(last + 1 - k) * width,
                               sh + static_cast<size_t>(last + 1) * width);
            std::fill(sh + static_cast<size_t>(first) * width, sh + static_cast<size_t>(first + k) * width, blank);
            std::copy_backward(was.begin() + first, was.begin() + last + 1 - k, was.begin() + last + 1);
            std::fill(was.begin() + first, was.begin() + first + k, 0);
        }
        out += con_ti_param(caps.csr, 0, rows - 1);
        st.cur_row = st.cur_col = -1;
        return {first, last};
    }

    bool any_over() const {
        const int shown_rows = std::min(STATUS_ROW, rows - 1 - top);
        for (int pr = 0; pr < shown_rows; ++pr) {
            const uint8_t* line = mem.cells + pr * PC_ROW_BYTES;
            for (int pc = 0; pc < CON_COLS && left + pc < cols; ++pc)
                if (!see_through(line + pc * 2)) return true;
        }
        return false;
    }

    void cursor() {
        int shape = 0, r = -1, c = -1;
        if (any_over() || !frame.grid) {
            // The program's own window has the cursor (a field being edited).
            const int hw_shape = mem.hw_shape >= 0 && mem.hw_shape <= 2 ? mem.hw_shape : 1;
            const int hr = std::clamp<int>(mem.hw_row, 0, STATUS_ROW - 1);
            r = top + hr;
            c = left + std::clamp<int>(mem.hw_col, 0, CON_COLS - 1);
            shape = hw_shape == 0 || r >= rows - 1 || c >= cols ? 0 : 10 + hw_shape;
        } else {
            const ConGridCursor& k = frame.cursor;
            r = k.row - frame.first_row;
            c = k.col;
            const bool on = k.visible && r >= 0 && r < rows - 1 && c >= 0 && c < cols && c < frame.grid->cols &&
                            k.row < frame.grid->rows;
            shape = on ? 1 + std::min<int>(k.shape, 6) : 0;
        }
        if (shape != 0) move(r, c);
        if (shape == gs.shape) return;
        if (shape == 0) out += caps.cursor_hide;
        else if (shape >= 10) out += caps.cursor_shape[shape - 10];
        else if (caps.cursor_style.empty()) out += caps.cursor_normal;
        else if (shape == 1 && !caps.cursor_reset.empty()) out += caps.cursor_normal + caps.cursor_reset;
        else out += caps.cursor_normal + con_ti_param(caps.cursor_style, shape - 1);
        gs.shape = shape;
    }
};

}  // namespace

void con_render_grid(const TermCaps& caps, PresenterState& st, const ScreenMemory& mem, const ConGridFrame& frame,
                     std::string& out) {
    GridShownState& gs = st.grid;
    if (!frame.grid || st.term_rows < MIN_ROWS || st.term_cols < CON_COLS) {
        // Screen memory alone, or the too-small notice: the classic view.
        if (gs.active) {
            gs.active = false;
            st.shown.clear();
            st.shape = -1;
        }
        con_render_frame(caps, st, mem, out);
        return;
    }
    const int rows = st.term_rows, cols = st.term_cols;
    const int top = std::max(0, (rows - CON_ROWS) / 2), left = (cols - CON_COLS) / 2;
    const bool full = !gs.active || st.notice || gs.rows != rows || gs.cols != cols ||
                      gs.cells.size() != static_cast<size_t>(rows) * static_cast<size_t>(cols) ||
                      gs.row_from.size() != static_cast<size_t>(rows);
    if (full) {
        out += caps.sgr0;
        out += caps.clear;
        gs.cells.assign(static_cast<size_t>(rows) * static_cast<size_t>(cols), con_shown_pack(ConShownCell{}));
        gs.row_from.assign(static_cast<size_t>(rows), 0);
        gs.pen = SgrPen{};
        gs.pen_known = true;
        if (!gs.active) gs.shape = -1;
        st.cur_row = st.cur_col = -1;
        st.notice = false;
        // The classic view draws everything again when it comes back.
        st.shown.clear();
        st.pen = -1;
    }
    const EmuGrid& g = *frame.grid;
    const bool same = !full && gs.grid == &g && gs.grid_rows == g.rows && gs.grid_cols == g.cols &&
                      gs.first_row == frame.first_row && gs.reversed == frame.reversed;
    // The wanted picture of a row, kept from frame to frame so a frame costs no allocation.
    static std::vector<Want> wants;
    wants.resize(static_cast<size_t>(cols));
    GridRenderer r{caps, st, gs, mem, frame, out, rows, cols, top, left, wants, nullptr, {}, {}, {}, false, {}, {}};
    r.dirty.resize(static_cast<size_t>(cols));
    std::vector<uint8_t> composed(static_cast<size_t>(rows), 0);
    // Each row's hash of what it is drawn from: new for the rows looked at.
    std::vector<uint64_t> now(gs.row_from);
    int looked = 0;
    for (int row = 0; row < rows; ++row) {
        const bool status = row == rows - 1;
        bool look = !same;
        const int gr = row + frame.first_row;
        if (!look && !status && gr >= 0 && gr < g.rows) look = emu_grid_row_changed(g, gr, gs.seen);
        // The marked span moved: the rows it covers now or covered.
        if (!look && !(gs.mark == frame.mark))
            look = (gs.mark.on && gr >= gs.mark.row1 && gr <= gs.mark.row2) ||
                   (frame.mark.on && gr >= frame.mark.row1 && gr <= frame.mark.row2);
        const int pr = status ? STATUS_ROW : row - top;
        if (!look && (status || (pr >= 0 && pr < STATUS_ROW)))
            look = std::memcmp(mem.cells + pr * PC_ROW_BYTES, gs.pc.data() + pr * PC_ROW_BYTES, PC_ROW_BYTES) != 0;
        if (!look) continue;
        if (!status) now[row] = r.from_hash(row);
        composed[row] = 1;
        ++looked;
    }
    if (!full && looked >= 2) {
        // Rows the terminal moved are compared again, changed or not.
        const auto [first, last] = r.scroll(composed, now);
        for (int row = first; first >= 0 && row <= last; ++row) composed[row] = 1;
    }
    for (int row = 0; row < rows; ++row)
        if (composed[row]) {
            r.compose(row);
            r.draw_row(row, false);
        }
    gs.row_from.swap(now);
    std::memcpy(gs.pc.data(), mem.cells, CON_CELLS_BYTES);
    gs.active = true;
    gs.rows = rows;
    gs.cols = cols;
    gs.grid = &g;
    gs.grid_rows = g.rows;
    gs.grid_cols = g.cols;
    gs.first_row = frame.first_row;
    gs.mark = frame.mark;
    gs.reversed = frame.reversed;
    gs.seen = g.clock;
    st.top = top;
    st.left = left;
    r.cursor();
    if (st.bell) {
        out += caps.bell;
        st.bell = false;
    }
}

bool con_view_grid_cell(const PresenterState& st, int term_row, int term_col, int* row, int* col) {
    const GridShownState& gs = st.grid;
    if (!gs.active || gs.grid_rows <= 0 || gs.grid_cols <= 0) return false;
    const int last = std::min(gs.rows - 2, gs.grid_rows - 1 - gs.first_row);
    *row = std::clamp(term_row, 0, std::max(last, 0)) + gs.first_row;
    *col = std::clamp(term_col, 0, std::min(gs.cols, gs.grid_cols) - 1);
    return true;
}
