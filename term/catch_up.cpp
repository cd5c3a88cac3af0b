// The shown line's bytes into its emulation, leaving out rows nobody can
// ever see. A backlog (what came while no velterm ran, or while a line was
// hidden) is mostly text that scrolls through the screen and out of the
// history again: only the screenful and the history rows it ends with are
// seen. When the bytes already read hold a run of plain rows (emu.h,
// emu_skip_width) more than `keep` rows long, with the line in the state
// that accepts them, the rows before the last `keep` are left unfed: they
// would print on the bottom row and scroll up, and the `keep` rows after
// them push everything they wrote out of the screen and out of the
// history, so the cells, the history's rows and every mode end as if they
// had been fed. Only their number counts (the history's row count).
//
// While rows were left out and the `keep` rows after them are not all fed
// yet, the screen and the history still show older rows: the line owes
// those rows (`debt`). catch_up_settle feeds them, and the line loop calls
// it before a frame and before it leaves its feeding, so nothing between
// is ever shown or kept.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lines_internal.h"
#include "zmodem.h"

namespace {

struct CatchUp {
    Driver* d = nullptr;
    int line = -1;
    bool scanning = false;       // `ends` are rows of a plain run from `at` on
    uint64_t at = 0;             // the stream position the state is known at
    int width = 0;               // the screen's width the run was found at
    std::vector<uint64_t> ends;  // the unfed rows' ends (stream positions), from `head` on
    size_t head = 0;
    uint64_t to = 0;             // the run is scanned to here
    bool stopped = false;        // the run ends at `to`
    uint64_t debt = 0;           // fed to here, the state is exact again
    bool waited = false;         // a wait for the driver's refill brought nothing
};
CatchUp cu;
uint64_t skipped_total = 0;

void reset(Driver* d, int line, uint64_t pos) {
    cu.d = d;
    cu.line = line;
    cu.scanning = false;
    cu.at = pos;
    cu.ends.clear();
    cu.head = 0;
    cu.to = pos;
    cu.stopped = false;
    if (cu.debt < pos) cu.debt = 0;
}

size_t rows_ahead() { return cu.ends.size() - cu.head; }

// Rows left out must be followed by this many fed ones: the history's rows
// and the screen's, one for the row the cursor stands on, and one more.
uint64_t keep_rows(Driver* d, int line, const EmuLine& e) {
    const uint64_t history = drv_options(*d, line).history;
    const uint64_t rows = e.profile == EmuProfile::xterm ? static_cast<uint64_t>(e.grid.rows) : 24;
    return history + rows + 2;
}

// Whether what the line does with its bytes besides the emulation lets
// plain rows go unfed.
bool line_lets_skip(Driver* d, int line) { return !view_hex(d, line) && zmodem_watch_idle(d, line); }

void feed(Driver* d, int line, EmuLine& e, const uint8_t* run, size_t n) {
    host_take(static_cast<int>(n));
    view_feed(d, line, e, run, n);
}

}  // namespace

namespace {

constexpr size_t WAIT = ~size_t(0);
// A backlog's refill is a moment away: waiting for it beats feeding the
// rows that more rows would let go unfed.
constexpr int REFILL_WAIT_MS = 5;

// One step; WAIT (only when `may_wait`) after a wait for more bytes while a
// run had too few rows behind it to leave any unfed.
size_t step(Driver* d, int line, EmuLine& e, size_t piece, bool may_wait) {
    const uint8_t* run = nullptr;
    const int got = host_buffered(&run);
    if (got <= 0) return 0;
    const size_t avail = static_cast<size_t>(got);
    const uint64_t pos = host_position();
    if (cu.d != d || cu.line != line || pos != cu.at || cu.to > pos + avail) reset(d, line, pos);
    if (!cu.scanning) {
        const int width = line_lets_skip(d, line) ? emu_skip_width(e) : 0;
        if (width > 0) {
            cu.scanning = true;
            cu.width = width;
        }
    }
    if (cu.scanning && !cu.stopped && cu.to < pos + avail) {
        const size_t from = static_cast<size_t>(cu.to - pos);
        if (cu.head > 4096 && cu.head * 2 > cu.ends.size()) {
            cu.ends.erase(cu.ends.begin(), cu.ends.begin() + static_cast<std::ptrdiff_t>(cu.head));
            cu.head = 0;
        }
        const size_t before = cu.ends.size();
        cu.to += emu_skip_scan(run + from, avail - from, cu.to, cu.ends, &cu.stopped);
        if (cu.ends.size() != before) cu.waited = false;
    }
    if (rows_ahead() == 0) {
        // No whole plain row here: a piece as it comes, ended after its
        // last line feed where it has one, so the next piece may start a run.
        size_t n = std::min(avail, piece);
        if (n < avail) {
            const void* lf = memrchr(run, '\n', n);
            if (lf) n = static_cast<size_t>(static_cast<const uint8_t*>(lf) - run) + 1;
        }
        cu.scanning = false;
        cu.to = pos + n;
        cu.stopped = false;
        cu.at = pos + n;
        feed(d, line, e, run, n);
        return n;
    }
    const uint64_t keep = keep_rows(d, line, e);
    if (rows_ahead() > keep && emu_skip_width(e) == cu.width && line_lets_skip(d, line)) {
        // Rows 0..j-1 ahead go unfed. The first row fed after them prints
        // something, so the last character printed (REP) is its own.
        size_t j = rows_ahead() - static_cast<size_t>(keep);
        const auto start_of = [&](size_t k) { return k == 0 ? pos : cu.ends[cu.head + k - 1]; };
        const auto chars_of = [&](size_t k) {
            return emu_skip_row_chars(run + (start_of(k) - pos), static_cast<size_t>(cu.ends[cu.head + k] - start_of(k)));
        };
        while (j > 0 && chars_of(j) == 0) --j;
        if (j > 0) {
            const uint64_t end = cu.ends[cu.head + j - 1];
            const size_t n = static_cast<size_t>(end - pos);
            uint64_t scrolls = 0;
            for (size_t k = 0; k < j; ++k) scrolls += emu_skip_scrolls(chars_of(k), cu.width);
            cu.head += j;
            cu.at = end;
            cu.debt = std::max(cu.debt, cu.ends[cu.head + static_cast<size_t>(keep) - 1]);
            host_take(static_cast<int>(n));
            emu_skip_rows(e, scrolls);
            skipped_total += j;
            return n;
        }
    }
    // Too few rows behind the run's front to leave any unfed: more may be a
    // moment away in the driver.
    if (may_wait && !cu.stopped && !cu.waited && rows_ahead() <= keep) {
        if (!host_wait_ahead(REFILL_WAIT_MS)) cu.waited = true;   // not again until more came
        return WAIT;   // the buffer may have moved: the bytes are looked up again
    }
    // Whole rows of the run, up to a piece of them (at least one row).
    size_t k = cu.head;
    while (k + 1 < cu.ends.size() && cu.ends[k + 1] - pos <= piece) ++k;
    const uint64_t end = cu.ends[k];
    cu.head = k + 1;
    const size_t n = static_cast<size_t>(end - pos);
    cu.at = end;
    feed(d, line, e, run, n);
    return n;
}

}  // namespace

size_t catch_up_step(Driver* d, int line, EmuLine& e, size_t piece) {
    // After a wait, once more: the new bytes may let rows go unfed.
    size_t n = step(d, line, e, piece, true);
    if (n == WAIT) n = step(d, line, e, piece, false);
    return n;
}

bool catch_up_owing() { return cu.debt != 0 && cu.d && host_position() < cu.debt; }

void catch_up_settle(Driver* d, int line, EmuLine& e) {
    if (cu.d != d || cu.line != line) return;
    while (cu.debt != 0) {
        const uint8_t* run = nullptr;
        const int got = host_buffered(&run);
        const uint64_t pos = host_position();
        if (got <= 0 || pos >= cu.debt || pos != cu.at) break;
        // The rows owed are plain rows already scanned: fed as they are.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(cu.debt - pos, static_cast<uint64_t>(got)));
        while (cu.head < cu.ends.size() && cu.ends[cu.head] <= pos + n) ++cu.head;
        cu.at = pos + n;
        feed(d, line, e, run, n);
    }
    cu.debt = 0;
}

uint64_t catch_up_rows_skipped() { return skipped_total; }

void catch_up_forget() {
    cu = CatchUp{};
}
