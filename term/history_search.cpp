// Search in the scrollback view: a row's text as the characters of its
// columns, from either kind of row (a classic row's code page 437 cells, an
// xterm row's grid cells), and the next match up or down from a place. Case
// is ignored unless the text has a capital letter.
#include <utf8proc.h>

#include <algorithm>

#include "../console/events.h"
#include "../console/screen.h"
#include "velterm.h"

namespace {

uint32_t fold(uint32_t c) { return static_cast<uint32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))); }

bool match_at(const SearchRow& row, const std::u32string& needle, bool fold_case, size_t start) {
    for (size_t i = 0; i < needle.size(); ++i) {
        const uint32_t c = fold_case ? fold(row.ch[start + i]) : row.ch[start + i];
        if (c != needle[i]) return false;
    }
    return true;
}

// The character index where the needle starts: the first at or after
// `from` (forward), the last before `before` (backward); -1 none.
long find_in(const SearchRow& row, const std::u32string& needle, bool fold_case, bool forward, long limit) {
    const long n = static_cast<long>(needle.size()), len = static_cast<long>(row.ch.size());
    if (n == 0 || n > len) return -1;
    if (forward) {
        for (long s = std::max(limit, 0L); s + n <= len; ++s)
            if (match_at(row, needle, fold_case, static_cast<size_t>(s))) return s;
    } else {
        for (long s = std::min(limit - 1, len - n); s >= 0; --s)
            if (match_at(row, needle, fold_case, static_cast<size_t>(s))) return s;
    }
    return -1;
}

// The index of the first character at or right of column `col`.
long index_of_col(const SearchRow& row, int col) {
    long i = 0;
    while (i < static_cast<long>(row.col.size()) && row.col[i] < col) ++i;
    return i;
}

}  // namespace

uint32_t key_character(const InputEvent& ev) {
    if (ev.code == KEY_CHAR) return ev.ch;
    const uint8_t low = static_cast<uint8_t>(ev.code);
    // A key with no character of its own has 0 in the low byte (Alt and the
    // function keys); the low byte is the code page 437 character otherwise.
    if (low < 0x20 || low == 0x7F) return 0;
    return ev.ch ? ev.ch : charset_cell_unicode(low);
}

bool search_folds_case(const std::u32string& text) {
    for (uint32_t c : text)
        if (utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LU) return false;
    return true;
}

void search_row_from_cells(const uint8_t* cells, SearchRow& out) {
    out.ch.resize(CON_COLS);
    out.col.resize(CON_COLS);
    for (int c = 0; c < CON_COLS; ++c) {
        out.ch[c] = charset_cell_unicode(cells[c * 2]);
        out.col[c] = c;
    }
}

void search_row_from_grid(const EmuGrid& g, int row, SearchRow& out) {
    out.ch.clear();
    out.col.clear();
    const EmuCell* cells = emu_grid_row(g, row);
    // A wide character's right half is no character of its own.
    for (int c = 0; c < g.cols; ++c) {
        if (cells[c].flags & EMU_CELL_RIGHT) continue;
        out.ch.push_back(emu_cell_base(g, cells[c]));
        out.col.push_back(c);
    }
}

SearchHit search_find(const SearchRows& rows, const std::u32string& text, bool forward, uint64_t row, int col) {
    SearchHit hit;
    const uint64_t total = rows.count();
    if (text.empty() || total == 0 || row >= total) return hit;
    const bool fold_case = search_folds_case(text);
    std::u32string needle = text;
    if (fold_case)
        for (auto& c : needle) c = fold(c);
    SearchRow r;
    // The place's own row (right of it going down, left of it going up),
    // then the rows beyond it to the end of the history or the screen.
    for (uint64_t at = row;; forward ? ++at : --at) {
        rows.text(at, r);
        long limit;
        if (at == row) limit = forward ? index_of_col(r, col + 1) : index_of_col(r, col);
        else limit = forward ? 0 : static_cast<long>(r.ch.size());
        const long i = find_in(r, needle, fold_case, forward, limit);
        if (i >= 0) {
            hit.found = true;
            hit.row = at;
            hit.col = r.col[i];
            const long last = i + static_cast<long>(needle.size()) - 1;
            // Through the last character's columns (two for a wide one).
            const int end = last + 1 < static_cast<long>(r.col.size()) ? r.col[last + 1] : r.col[last] + 1;
            hit.len = end - hit.col;
            return hit;
        }
        if (forward ? at + 1 >= total : at == 0) return hit;
    }
}
