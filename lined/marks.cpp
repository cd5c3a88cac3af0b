// The marks a line carries for whoever lists or shows lines: output that
// came while it was not the shown line, a bell among it, and a quiet line
// (no output for its silence= seconds). The driver sees every line's bytes,
// so the marks hold while no velterm runs; the client that shows a line
// clears its activity and bell marks.
#include <ctime>

#include "daemon.h"

namespace {

int64_t wall_ms() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void arm_quiet(Daemon& dm, Line& l) {
    const uint32_t silence = dm.rec->options(l.index).silence;
    l.quiet_at = silence ? now_ms() + static_cast<int64_t>(silence) * 1000 : 0;
    line_dirty(dm, l);
}

}  // namespace

void marks_output(Daemon& dm, Line& l, const uint8_t* p, size_t n, bool by_shown) {
    if (n == 0) return;
    LineStatus* s = dm.rec->status(l.index);
    // The scan goes on for the shown line too: a sequence it is inside of
    // must not make a bell of its end later.
    const size_t bells = strip_feed(l.scan, p, n, nullptr);
    __atomic_store_n(&s->last_output, wall_ms(), __ATOMIC_RELAXED);
    const bool shown = by_shown || __atomic_load_n(&dm.rec->info()->current, __ATOMIC_ACQUIRE) == l.index;
    const uint32_t set = shown ? 0u : static_cast<uint32_t>(STATUS_ACTIVITY) | (bells ? static_cast<uint32_t>(STATUS_BELL) : 0u);
    const uint32_t flags = __atomic_load_n(&s->flags, __ATOMIC_RELAXED);
    if (flags & STATUS_SILENT) __atomic_fetch_and(&s->flags, ~STATUS_SILENT, __ATOMIC_SEQ_CST);
    if ((flags & set) != set) __atomic_fetch_or(&s->flags, set, __ATOMIC_SEQ_CST);
    if (dm.rec->options(l.index).silence) arm_quiet(dm, l);
}

void marks_connected(Daemon& dm, Line& l) {
    LineStatus* s = dm.rec->status(l.index);
    __atomic_fetch_and(&s->flags, ~(STATUS_ACTIVITY | STATUS_BELL | STATUS_SILENT), __ATOMIC_SEQ_CST);
    __atomic_store_n(&s->last_output, 0, __ATOMIC_RELAXED);
    l.scan = LogStrip{};
    arm_quiet(dm, l);
}

void marks_timer(Daemon& dm, Line& l, int64_t now) {
    if (!l.quiet_at || now < l.quiet_at) return;
    l.quiet_at = 0;
    __atomic_fetch_or(&dm.rec->status(l.index)->flags, STATUS_SILENT, __ATOMIC_SEQ_CST);
    line_dirty(dm, l);
}
