// The cell grid of an xterm line: rows through a rotating index, the pool
// of combining marks, and the edits the dialect makes of rows.
#include "grid.h"

#include <algorithm>

namespace {

constexpr size_t MARKS_PER_CELL = 6;   // more marks on one character are dropped

// A wide character cut at col (a right half there, or a left half just
// before it) loses its other half.
void split_wide_at(EmuGrid& g, EmuCell* row, int col, const EmuCell& blank) {
    // Column 0 and the column past the last have no pair across them, so callers can pass either
    // end of a range unchecked.
    if (col <= 0 || col >= g.cols) return;
    if (row[col].flags & EMU_CELL_RIGHT) {
        row[col - 1] = blank;
        row[col] = blank;
    }
}

void fill(EmuCell* from, int n, const EmuCell& blank) { std::fill(from, from + n, blank); }

// Takes a physical row, not a screen row. For the default blank only the cells before the extent
// are written and the extent drops to 0; a coloured blank fills the whole row and sets the extent
// to its full width, since those cells are no longer default.
void clear_physical(EmuGrid& g, int phys, const EmuCell& blank) {
    EmuCell* r = g.cells.data() + static_cast<size_t>(phys) * g.cols;
    const bool plain = blank == EmuCell{} && static_cast<size_t>(phys) < g.extent.size();
    fill(r, plain ? g.extent[phys] : g.cols, blank);
    if (static_cast<size_t>(phys) < g.extent.size()) g.extent[phys] = plain ? 0 : g.cols;
    g.wrapped[phys] = 0;
}

}  // namespace

// Three ranges: the 16 ANSI colours from the table, a 6 x 6 x 6 cube and a grey ramp. Index 208 is
// 192 in the cube: 192 / 36 = 5, 192 / 6 % 6 = 2, 192 % 6 = 0, so (255, 135, 0). The greys run
// from 8 at 232 to 238 at 255.
void emu_palette_rgb(int n, int& r, int& g, int& b) {
    static constexpr int ansi[16][3] = {
        {0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
        {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
        {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
        {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
    };
    n &= 0xFF;
    if (n < 16) {
        r = ansi[n][0];
        g = ansi[n][1];
        b = ansi[n][2];
    } else if (n < 232) {
        static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
        n -= 16;
        r = level[n / 36];
        g = level[n / 6 % 6];
        b = level[n % 6];
    } else {
        r = g = b = 8 + 10 * (n - 232);
    }
}

// The clock is not set back: it goes on from its last value, so a stamp a reader noted before
// still counts as older than every row here.
void emu_grid_init(EmuGrid& g, int rows, int cols) {
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    g.rows = rows;
    g.cols = cols;
    g.cells.assign(static_cast<size_t>(rows) * cols, EmuCell{});
    g.index.resize(rows);
    for (int r = 0; r < rows; ++r) g.index[r] = r;
    g.wrapped.assign(rows, 0);
    g.extent.assign(rows, cols);
    g.changed.assign(rows, 0);
    g.marks.clear();
    g.marks_free.clear();
    g.marks_live_guess = 0;
    emu_grid_touch_all(g);
}

// One stamp serves all rows. The extents go to the full width because nothing is known here about
// which cells were written.
void emu_grid_touch_all(EmuGrid& g) {
    ++g.clock;
    std::fill(g.changed.begin(), g.changed.end(), g.clock);
    std::fill(g.extent.begin(), g.extent.end(), g.cols);
}

void emu_grid_resize(EmuGrid& g, int rows, int cols) {
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    if (rows == g.rows && cols == g.cols) return;
    std::vector<EmuCell> cells(static_cast<size_t>(rows) * cols, EmuCell{});
    std::vector<uint8_t> wrapped(rows, 0);
    const int keep_rows = std::min(rows, g.rows), keep_cols = std::min(cols, g.cols);
    for (int r = 0; r < keep_rows; ++r) {
        // Found through the old index and width, so g.rows, g.cols and the index must not be
        // replaced before this loop is done.
        const EmuCell* from = emu_grid_row(g, r);
        EmuCell* to = cells.data() + static_cast<size_t>(r) * cols;
        std::copy(from, from + keep_cols, to);
        // A wide character cut by the new right edge goes whole.
        if (keep_cols < g.cols && keep_cols > 0 && (to[keep_cols - 1].flags & EMU_CELL_WIDE)) {
            to[keep_cols - 1] = EmuCell{};
            to[keep_cols - 1].bg = from[keep_cols - 1].bg;
        }
        // The mark that text goes on in the next row survives only when no column was cut from the
        // row.
        wrapped[r] = keep_cols == g.cols ? g.wrapped[g.index[r]] : 0;
    }
    g.rows = rows;
    g.cols = cols;
    g.cells = std::move(cells);
    g.wrapped = std::move(wrapped);
    g.extent.assign(rows, cols);
    g.index.resize(rows);
    // The rows were copied in screen order, so the rotation starts over from the identity.
    for (int r = 0; r < rows; ++r) g.index[r] = r;
    g.changed.assign(rows, 0);
    emu_grid_touch_all(g);
    // Pool entries keep their numbers across the copy; this gives back those whose cells were cut
    // off.
    emu_grid_compact_marks(g);
}

void emu_grid_erase(EmuGrid& g, int row, int col, int n, const EmuCell& blank) {
    if (row < 0 || row >= g.rows) return;
    col = std::max(col, 0);
    n = std::min(n, g.cols - col);
    if (n <= 0) return;
    EmuCell* r = emu_grid_row(g, row);
    const size_t phys = static_cast<size_t>(g.index[row]);
    const bool to_end = col + n >= g.cols;
    int filled = n, extent = g.cols;
    if (blank == EmuCell{} && phys < g.extent.size()) {
        // Cells from the row's extent on are such blanks already.
        const int e = g.extent[phys];
        // Returning without a new stamp spares readers a redraw. A wrapped row erased to its end
        // still goes on, because its wrap flag has to be cleared.
        if (col >= e && !(to_end && g.wrapped[phys])) return;   // nothing would change
        // With 132 columns and an extent of 40, erasing from column 10 to the end writes 30 cells,
        // not 122, and the extent becomes 10. Erasing only columns 10 to 19 writes 10 cells and
        // leaves the extent at 40.
        filled = std::max(0, std::min(n, e - col));
        extent = col + n >= e ? col : e;
    }
    // Both edges are checked before the fill, which would overwrite the flags that tell a cut
    // character.
    split_wide_at(g, r, col, blank);
    split_wide_at(g, r, col + n, blank);
    fill(r + col, filled, blank);
    if (to_end) emu_grid_set_wrapped(g, row, false);
    g.changed[row] = ++g.clock;
    // Set by hand instead of through emu_grid_touch, which would widen the extent to the whole
    // row.
    if (phys < g.extent.size()) g.extent[phys] = extent;
}

void emu_grid_scroll_up(EmuGrid& g, int top, int bottom, int n, const EmuCell& blank) {
    top = std::max(top, 0);
    bottom = std::min(bottom, g.rows - 1);
    if (top > bottom || n <= 0) return;
    n = std::min(n, bottom - top + 1);
    // For rows 0 to 3 and n = 1 an index of 0 1 2 3 becomes 1 2 3 0, and physical row 0 is then
    // cleared as the new bottom row. The wrap flags and extents are per physical row, so they
    // travel along.
    std::rotate(g.index.begin() + top, g.index.begin() + top + n, g.index.begin() + bottom + 1);
    for (int r = bottom - n + 1; r <= bottom; ++r) clear_physical(g, g.index[r], blank);
    ++g.clock;
    // Stamps belong to screen rows, and every row of the region now shows another physical row, so
    // all of them are stamped.
    std::fill(g.changed.begin() + top, g.changed.begin() + bottom + 1, g.clock);
}

void emu_grid_scroll_down(EmuGrid& g, int top, int bottom, int n, const EmuCell& blank) {
    top = std::max(top, 0);
    bottom = std::min(bottom, g.rows - 1);
    if (top > bottom || n <= 0) return;
    n = std::min(n, bottom - top + 1);
    // The other direction: 0 1 2 3 with n = 1 becomes 3 0 1 2, so the rows lost at the bottom come
    // in at the top to be cleared.
    std::rotate(g.index.begin() + top, g.index.begin() + bottom + 1 - n, g.index.begin() + bottom + 1);
    for (int r = top; r < top + n; ++r) clear_physical(g, g.index[r], blank);
    ++g.clock;
    std::fill(g.changed.begin() + top, g.changed.begin() + bottom + 1, g.clock);
}

void emu_grid_insert_cells(EmuGrid& g, int row, int col, int n, const EmuCell& blank) {
    if (row < 0 || row >= g.rows || col < 0 || col >= g.cols || n <= 0) return;
    n = std::min(n, g.cols - col);
    EmuCell* r = emu_grid_row(g, row);
    split_wide_at(g, r, col, blank);
    // The ranges overlap to the right, so the copy runs from the end. With 80 columns, col 10 and
    // n 3, cells 10 to 76 land on 13 to 79.
    std::move_backward(r + col, r + g.cols - n, r + g.cols);
    fill(r + col, n, blank);
    // A wide character pushed half over the edge goes.
    if (r[g.cols - 1].flags & EMU_CELL_WIDE) r[g.cols - 1] = blank;
    emu_grid_set_wrapped(g, row, false);
    emu_grid_touch(g, row);
}

void emu_grid_delete_cells(EmuGrid& g, int row, int col, int n, const EmuCell& blank) {
    if (row < 0 || row >= g.rows || col < 0 || col >= g.cols || n <= 0) return;
    n = std::min(n, g.cols - col);
    EmuCell* r = emu_grid_row(g, row);
    split_wide_at(g, r, col, blank);
    // The deleted range has two edges, and a wide character may straddle either; both are split
    // before the cells close up.
    split_wide_at(g, r, col + n, blank);
    std::move(r + col + n, r + g.cols, r + col);
    fill(r + g.cols - n, n, blank);
    emu_grid_set_wrapped(g, row, false);
    emu_grid_touch(g, row);
}

uint32_t emu_cell_base(const EmuGrid& g, const EmuCell& c) {
    if (!(c.flags & EMU_CELL_MARKS)) return c.ch;
    // An entry number outside the pool, or an entry already emptied, reads as a space.
    if (c.ch >= g.marks.size() || g.marks[c.ch].empty()) return ' ';
    return g.marks[c.ch][0];
}

void emu_cell_add_mark(EmuGrid& g, EmuCell& c, uint32_t mark) {
    if (c.flags & EMU_CELL_RIGHT) return;
    if (c.flags & EMU_CELL_MARKS) {
        // The entry's size counts the base character too, so <= lets it grow to seven: the base
        // and six marks.
        if (c.ch < g.marks.size() && g.marks[c.ch].size() <= MARKS_PER_CELL) g.marks[c.ch].push_back(mark);
        return;
    }
    // The base must be taken now, since c.ch becomes the entry's number below.
    std::u32string entry{static_cast<char32_t>(c.ch), static_cast<char32_t>(mark)};
    uint32_t at;
    if (!g.marks_free.empty()) {
        at = g.marks_free.back();
        g.marks_free.pop_back();
        g.marks[at] = std::move(entry);
    } else {
        // The pool grows; what overwritten cells left behind is taken back
        // once it is as large as the screen could need.
        if (g.marks.size() >= std::max<size_t>(64, g.cells.size() / 2)) {
            // Compaction counts only references from g.cells. A cell held outside the grid must be
            // stored there before another entry is made, or its own entry may be taken as free.
            emu_grid_compact_marks(g);
            if (!g.marks_free.empty()) {
                at = g.marks_free.back();
                g.marks_free.pop_back();
                g.marks[at] = std::move(entry);
                c.ch = at;
                c.flags |= EMU_CELL_MARKS;
                return;
            }
            if (g.marks.size() >= g.cells.size()) return;   // every cell has marks already
        }
        at = static_cast<uint32_t>(g.marks.size());
        g.marks.push_back(std::move(entry));
    }
    c.ch = at;
    c.flags |= EMU_CELL_MARKS;
    ++g.marks_live_guess;
}

// Entries in use never move, so the numbers held in cells stay valid. Of five entries with 0 and 2
// in use, 3 and 4 are removed from the end and 1 goes on the free list. Every cell is scanned
// unless the pool is empty.
void emu_grid_compact_marks(EmuGrid& g) {
    if (g.marks.empty()) return;
    std::vector<uint8_t> used(g.marks.size(), 0);
    for (const EmuCell& c : g.cells)
        if ((c.flags & EMU_CELL_MARKS) && c.ch < used.size()) used[c.ch] = 1;
    g.marks_free.clear();
    // Going downwards leaves the lowest number at the back of the free list, where it is reused
    // first, so the pool's tail has a better chance to empty.
    for (size_t i = g.marks.size(); i-- > 0;) {
        if (used[i]) continue;
        g.marks[i].clear();
        g.marks[i].shrink_to_fit();
        g.marks_free.push_back(static_cast<uint32_t>(i));
    }
    // Trailing free entries go for good.
    while (!g.marks.empty() && !used[g.marks.size() - 1]) {
        g.marks.pop_back();
        used.pop_back();
    }
    g.marks_free.erase(std::remove_if(g.marks_free.begin(), g.marks_free.end(),
                                      [&](uint32_t i) { return i >= g.marks.size(); }),
                       g.marks_free.end());
    g.marks_live_guess = 0;
}

void emu_utf8_append(uint32_t cp, std::string& out) {
    // Surrogates and values beyond Unicode's range become the replacement character, so the output
    // stays valid UTF-8.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // U+20AC, for one, becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void emu_cell_text(const EmuGrid& g, const EmuCell& c, std::u32string& out) {
    if (c.flags & EMU_CELL_RIGHT) return;
    if (c.flags & EMU_CELL_MARKS) {
        // A missing entry gives a space here, as in emu_cell_base.
        if (c.ch < g.marks.size() && !g.marks[c.ch].empty()) out += g.marks[c.ch];
        else out.push_back(U' ');
        return;
    }
    out.push_back(static_cast<char32_t>(c.ch));
}

void emu_cell_utf8(const EmuGrid& g, const EmuCell& c, std::string& out) {
    if (c.flags & EMU_CELL_RIGHT) return;
    if (c.flags & EMU_CELL_MARKS) {
        if (c.ch < g.marks.size() && !g.marks[c.ch].empty()) {
            for (char32_t m : g.marks[c.ch]) emu_utf8_append(m, out);
        } else {
            out.push_back(' ');
        }
        return;
    }
    emu_utf8_append(c.ch, out);
}

std::string emu_grid_row_utf8(const EmuGrid& g, int row) {
    std::string s;
    if (row < 0 || row >= g.rows) return s;
    const EmuCell* r = emu_grid_row(g, row);
    // Only the character counts, so trailing blanks with a coloured background are dropped as
    // well. The flags are tested because a cell with marks holds an entry number in ch, and entry
    // 32 would look like a space.
    int end = g.cols;
    while (end > 0 && r[end - 1].ch == ' ' && !(r[end - 1].flags & (EMU_CELL_MARKS | EMU_CELL_RIGHT))) --end;
    for (int c = 0; c < end; ++c) emu_cell_utf8(g, r[c], s);
    return s;
}

EmuCell emu_cell_copy(EmuGrid& to, const EmuGrid& from, const EmuCell& c) {
    if (!(c.flags & EMU_CELL_MARKS) || &to == &from) return c;
    EmuCell out = c;
    // The entry number means nothing in the other pool: the cell goes back to its bare base
    // character, and adding the marks one by one builds a new entry there.
    out.flags = static_cast<uint8_t>(out.flags & ~EMU_CELL_MARKS);
    std::u32string text;
    emu_cell_text(from, c, text);
    out.ch = text.empty() ? U' ' : text[0];
    for (size_t i = 1; i < text.size(); ++i) emu_cell_add_mark(to, out, text[i]);
    return out;
}

void emu_grid_copy_row(EmuGrid& to, int to_row, const EmuGrid& from, int from_row, const EmuCell& blank) {
    if (to_row < 0 || to_row >= to.rows || from_row < 0 || from_row >= from.rows) return;
    const int n = std::min(to.cols, from.cols);
    const EmuCell* src = emu_grid_row(from, from_row);
    EmuCell* dst = emu_grid_row(to, to_row);
    // Each cell is stored before the next is copied, so a compaction set off by a later cell finds
    // its marks in use.
    for (int c = 0; c < n; ++c) dst[c] = emu_cell_copy(to, from, src[c]);
    fill(dst + n, to.cols - n, blank);
    // When the source is wider, its last copied column may be a left half whose right half stayed
    // behind.
    if (n > 0 && n < from.cols && (dst[n - 1].flags & EMU_CELL_WIDE)) dst[n - 1] = blank;
    emu_grid_set_wrapped(to, to_row, n == from.cols && emu_grid_row_wrapped(from, from_row));
    emu_grid_touch(to, to_row);
}
