// Every connected line is emulated as its bytes arrive, shown or not. A line
// that is not shown keeps its own copy of the PC screen (cells, cursor,
// attribute): while its bytes are fed the console's screen state points at
// that copy, so the classic dialect writes there exactly as it would on the
// screen, and the shown line's state is put back after. Showing the line
// copies its cells onto the screen. The reading is bounded per pass, so a
// flooding hidden line never starves the keys or the shown line, and it
// runs from every idle wait (the line loop, the menu, boxes) through the
// console's idle work; with nothing arriving nothing runs.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "lines_internal.h"

namespace {

// Bytes of one hidden line fed per pass, and of all of them together.
constexpr int LINE_PASS_BYTES = 32768;
constexpr int ALL_PASS_BYTES = 262144;
constexpr int STR_STATUS_EMPTY = 20;

struct LineScreen {
    ScreenMemory mem{};
    ConScreenState st{};
};

struct LineFeed {
    LineScreen screen;
    bool ended = false;   // the line failed and its ring is drained
};

std::map<std::pair<const Driver*, int>, LineFeed> feeds;
bool line_is_shown = false;   // the line loop shows cur_driver's current line
bool held = false;            // feeding waits (a local command owns the terminal)
FedLine fed;

// The shown screen's state alone: a scroll window ends first, so what is
// put back later is the screen itself.
ConScreenState shown_state() {
    con_scroll_window_end();
    return con_screen;
}

// The console's screen state on a line's own copy for as long as it lives;
// the shown screen's state (and the hardware cursor in shared memory) come
// back after.
class ScreenOn {
public:
    explicit ScreenOn(LineScreen& s) : s_(s), saved_(shown_state()) {
        ScreenMemory* shared = con_screen_memory();
        hw_row_ = shared->hw_row;
        hw_col_ = shared->hw_col;
        hw_shape_ = shared->hw_shape;
        con_screen = s.st;
        con_screen.screen_mem = s.mem.cells;
    }
    ~ScreenOn() {
        s_.st = con_screen;
        s_.st.screen_mem = nullptr;
        s_.mem.hw_shape = static_cast<int16_t>(con_screen.cursor_shape);
        con_screen = saved_;
        ScreenMemory* shared = con_screen_memory();
        shared->hw_row = hw_row_;
        shared->hw_col = hw_col_;
        shared->hw_shape = hw_shape_;
    }
    ScreenOn(const ScreenOn&) = delete;
    ScreenOn& operator=(const ScreenOn&) = delete;

private:
    LineScreen& s_;
    ConScreenState saved_;
    int16_t hw_row_ = 0, hw_col_ = 0, hw_shape_ = 0;
};

class FeedingLine {
public:
    FeedingLine(Driver* d, int line) : saved_(fed) { fed = {d, line}; }
    ~FeedingLine() { fed = saved_; }
    FeedingLine(const FeedingLine&) = delete;
    FeedingLine& operator=(const FeedingLine&) = delete;

private:
    FedLine saved_;
};

bool shown(const Driver* d, int line) {
    return line_is_shown && vt.cur_driver == d && current_of(vt.cur_driver) == line;
}

bool connected(Driver* d, int line) {
    LineEntry* e = drv_line(*d, line);
    return e && __atomic_load_n(&e->state, __ATOMIC_ACQUIRE) == LINE_CONNECTED;
}

// A line's first copy: its screen file when a velterm before this one left
// one, else a cleared screen with the status row as a line starts.
LineFeed& feed_of(Driver* d, int line) {
    auto key = std::make_pair(static_cast<const Driver*>(d), line);
    auto it = feeds.find(key);
    if (it != feeds.end()) return it->second;
    LineFeed& f = feeds[key];
    f.screen.st = con_screen;
    f.screen.st.screen_mem = nullptr;
    ScreenOn on(f.screen);
    if (!restore_line_screen(drv_info(*d)->int_number, line)) {
        con_set_attr(con_screen.base_attr);
        con_clear_rect(0, 0, CON_ROWS, CON_COLS);
        con_set_cursor(0, 0);
        con_set_cursor_shape(2);
        show_status(con_str(STR_STATUS_EMPTY));
    }
    return f;
}

// Feeds one hidden line up to `budget` bytes; the bytes it fed.
int feed_hidden(Driver* d, int line, int budget) {
    auto it = feeds.find({d, line});
    if (it != feeds.end() && it->second.ended) return 0;
    int done = 0;
    while (done < budget) {
        const uint8_t* bytes = nullptr;
        const int n = host_read_line(d, line, &bytes);
        if (n == 0) break;
        LineFeed& f = feed_of(d, line);
        if (n < 0) {
            f.ended = true;   // told when the line is shown
            break;
        }
        const int piece = std::min(n, budget - done);
        {
            ScreenOn on(f.screen);
            FeedingLine feeding(d, line);
            view_feed(d, line, term_emu(d, line), bytes, static_cast<size_t>(piece));
        }
        host_take_line(d, line, piece);
        done += piece;
    }
    return done;
}

bool idle_watch(std::vector<pollfd>& fds) {
    // A resize while the loop sleeps reaches the shown line before its frame.
    if (screen_size_fit_shown()) con_present();
    // The shown line's lent terminal, while a box or menu of the line loop waits.
    if (const int fd = host_lent_read_fd(true); fd >= 0) fds.push_back({fd, POLLIN, 0});
    if (held) return false;
    bool waiting = false;
    for (int i = 0; i < driver_count(); ++i) {
        Driver* d = vt.drivers[i];
        if (!d || d->sock < 0) continue;
        bool any = false;
        const int count = drv_info(*d)->line_count;
        for (int k = 0; k < count; ++k) {
            if (shown(d, k) || !connected(d, k) || zmodem_watch_waiting(d, k)) continue;
            auto it = feeds.find({d, k});
            if (it != feeds.end() && it->second.ended) continue;
            any = true;
            if (host_buffer_pending(d, k) || drv_arm_wakeup(*d, k)) waiting = true;
        }
        if (any) fds.push_back({drv_wait_fd(*d), POLLIN, 0});
    }
    return waiting;
}

bool idle_run() {
    for (int i = 0; i < driver_count(); ++i)
        if (Driver* d = vt.drivers[i]; d && d->sock >= 0) drv_take_wakeups(*d);
    if (host_lent_read_fill(true) > 0) host_lent_read_tell();
    const bool more = lines_feed_hidden();
    // What came on the hidden lines marks them on the shown line's status row.
    if (line_is_shown && marks_refresh()) con_present();
    return more;
}

}  // namespace

FedLine lines_fed() { return fed; }

void lines_set_shown(bool on) { line_is_shown = on; }

bool lines_shown_now() { return line_is_shown; }

bool lines_any_free() {
    for (Driver* d : vt.drivers) {
        if (!d || d->sock < 0) continue;
        const int count = drv_info(*d)->line_count;
        for (int k = 0; k < count; ++k)
            if (LineEntry* e = drv_line(*d, k); e && __atomic_load_n(&e->state, __ATOMIC_ACQUIRE) == LINE_FREE) return true;
    }
    return false;
}

void lines_hold(bool on) {
    held = on;
    // A local command or transfer reads the line through the driver.
    if (on) host_lent_read_end();
}

void lines_feed_install() { con_set_idle_work({idle_watch, idle_run}); }

bool lines_feed_hidden() {
    if (held) return false;
    bool more = false;
    int left = ALL_PASS_BYTES;
    for (int i = 0; i < driver_count() && left > 0; ++i) {
        Driver* d = vt.drivers[i];
        if (!d || d->sock < 0) continue;
        const int count = drv_info(*d)->line_count;
        for (int k = 0; k < count && left > 0; ++k) {
            if (shown(d, k) || !connected(d, k) || zmodem_watch_waiting(d, k)) continue;
            const int budget = std::min(LINE_PASS_BYTES, left);
            const int done = feed_hidden(d, k, budget);
            left -= done;
            if (done == budget) more = true;   // it may have more
        }
    }
    return more || left <= 0;
}

void lines_park(Driver* d, int line) {
    if (!d || line < 0 || !connected(d, line)) return;
    auto key = std::make_pair(static_cast<const Driver*>(d), line);
    LineFeed& f = feeds[key];
    std::memcpy(f.screen.mem.cells, con_screen.screen_mem, CON_CELLS_BYTES);
    f.screen.st = con_screen;
    f.screen.st.screen_mem = nullptr;
    f.screen.mem.hw_shape = static_cast<int16_t>(con_screen.cursor_shape);
}

bool lines_unpark(Driver* d, int line) {
    auto it = feeds.find({d, line});
    if (it == feeds.end()) return false;
    const LineScreen& s = it->second.screen;
    // A file saved when it left the screen is behind what it showed since.
    const std::string path = line_screen_path(drv_info(*d)->int_number, line);
    if (!path.empty()) unlink(path.c_str());
    std::memcpy(con_screen.screen_mem, s.mem.cells, CON_CELLS_BYTES);
    con_set_attr(s.st.attr_word);
    con_set_cursor(s.st.cursor_row, s.st.cursor_col);
    con_set_cursor_shape(s.st.cursor_shape);
    return true;
}

bool lines_ended(Driver* d, int line) {
    auto it = feeds.find({d, line});
    return it != feeds.end() && it->second.ended;
}

void lines_save_all() {
    for (auto& [key, f] : feeds) {
        Driver* d = const_cast<Driver*>(key.first);
        if (shown(d, key.second) || !connected(d, key.second)) continue;
        ScreenOn on(f.screen);
        FeedingLine feeding(d, key.second);
        save_line_screen(drv_info(*d)->int_number, key.second);
    }
}

void lines_drop(const Driver* d, int line) { feeds.erase({d, line}); }
