// Rows that can never be seen, left unfed while a backlog is caught up
// (emu.h, emu_skip_width). The state accepted here is one where a plain row
// touches nothing but cells and the history's count; the caller proves that
// the rows after the skipped ones push every cell the skipped ones wrote
// out of the screen and out of the history.
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../console/screen.h"
#include "emu.h"

namespace {

bool charset_quiet(const Charset& cs) {
    return cs.kind != CharsetKind::iconv && cs.need == 0 && cs.pending.empty() && cs.last == 0;
}

bool plain(uint8_t b) { return b >= 0x20 && b < 0x7F; }

}  // namespace

int emu_skip_width(const EmuLine& l) {
    if (l.parser.state != EmuParseState::ground || !charset_quiet(l.charset) || l.alternate || l.insert_mode ||
        !l.autowrap)
        return 0;
    if (l.profile == EmuProfile::classic) {
        // The classic host area is rows 0..23; the status row stays out of it.
        if (!con_screen.screen_mem || l.scroll_top != 0 || l.scroll_bottom != 23 || con_screen.cursor_row != 23 ||
            con_screen.cursor_col != 0)
            return 0;
        return CON_COLS;
    }
    const EmuGrid& g = l.grid;
    if (g.rows < 1 || g.cols < 2 || l.scroll_top != 0 || l.scroll_bottom != g.rows - 1 ||
        l.cur_row != g.rows - 1 || l.cur_col != 0 || l.wrap_pending)
        return 0;
    return g.cols;
}

size_t emu_skip_scan(const uint8_t* p, size_t n, uint64_t base, std::vector<uint64_t>& ends, bool* stopped) {
    *stopped = false;
    size_t row = 0;   // where the row being scanned starts
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen bytes a step: the bytes outside 20h..7Eh must be CR LF pairs.
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed: 80h..FFh are below 20h too.
        const __m128i odd = _mm_or_si128(_mm_cmpgt_epi8(space, w), _mm_cmpeq_epi8(w, del));
        const unsigned odd_mask = static_cast<unsigned>(_mm_movemask_epi8(odd));
        if (odd_mask == 0) continue;
        const unsigned lf_mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, lf)));
        const unsigned cr_mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(w, cr)));
        if ((odd_mask & ~(lf_mask | cr_mask)) != 0) break;   // another control: found below
        // Each CR before a CR or an LF and each LF right after a CR, across
        // the block's edges too (a CR last in the bytes waits below).
        if (((cr_mask << 1) & ~(cr_mask | lf_mask) & 0xFFFFu) != 0) break;
        if ((lf_mask & 0xFFFEu & ~(cr_mask << 1)) != 0) break;
        if ((lf_mask & 1u) && (i == 0 || p[i - 1] != '\r')) break;
        if ((cr_mask & 0x8000u) && i + 16 < n && p[i + 16] != '\n' && p[i + 16] != '\r') break;
        for (unsigned m = lf_mask; m != 0; m &= m - 1) {
            row = i + static_cast<size_t>(std::countr_zero(m)) + 1;
            ends.push_back(base + row);
        }
    }
    // The rest, and the block that stopped the loop, a byte at a time from
    // the row it is in.
    i = row;
#endif
    for (; i < n; ++i) {
        const uint8_t b = p[i];
        if (plain(b)) continue;
        if (b != '\r') break;
        // The row's end: CRs (a terminal's output processing may double
        // the one a program wrote), then the LF.
        size_t k = i;
        while (k < n && p[k] == '\r') ++k;
        if (k == n) return row;   // its LF may come
        if (p[k] != '\n') break;
        i = k;
        row = k + 1;
        ends.push_back(base + row);
    }
    if (i < n) *stopped = true;
    return row;
}

uint64_t emu_skip_row_chars(const uint8_t* row, size_t n) {
    size_t k = n - 1;   // the LF
    while (k > 0 && row[k - 1] == '\r') --k;
    return k;
}

uint64_t emu_skip_scrolls(uint64_t chars, int width) {
    return chars == 0 ? 1 : (chars + static_cast<uint64_t>(width) - 1) / static_cast<uint64_t>(width);
}

void emu_skip_rows(EmuLine& l, uint64_t rows) {
    if (rows > 0 && emu_hooks.rows_skipped) emu_hooks.rows_skipped(l, rows);
}
