// The line loop: host bytes to the screen, keys and clicks to the host or
// to the hot-key actions; the status line, statistics and line switching.
#include "velterm.h"

#include <cstdio>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <string>
#include <vector>

#include "../console/events.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "lines_internal.h"

KeyBinding hotkey_table[] = {{21, {}}, {22, {}}, {23, {}}, {24, {}}, {25, {}}, {45, {}}, {46, {}}, {47, {}}, {80, {}}, {122, {}}, {123, {}}, {0, {}}};

enum { HK_MENU = 0, HK_DISCONNECT, HK_STATISTICS, HK_LEAVE_KEEP, HK_LEAVE_ALL, HK_CAPTURE, HK_BREAK = HK_SCROLLBACK + 1, HK_LOG, HK_ECHO, HK_HEX };

constexpr int STR_BREAK_SENT = 85, STR_NO_BREAK = 86;
constexpr int S_REPLIES_DROPPED = 168;

namespace {

// The scrollback view opens this far above the live screen: a page for its
// key, a few rows for a notch of the wheel.
constexpr int VIEW_PAGE = 24;
constexpr int WHEEL_ROWS = 3;

// More than this since the last wait is a flood, not an answer to a key.
constexpr size_t FLOOD_BYTES = 2048;
// A flood's pauses between two reads of the driver are microseconds; one
// this long is the end of it (or a host that waits), and its last screen is
// shown now rather than at the end of the frame's 16 ms.
constexpr int FLOOD_QUIET_MS = 2;
// Host bytes handed to the emulation at a time, between looks at the screen
// and the keyboard.
constexpr int FEED_PIECE = 4096;
// A flood this long reads ahead of the emulation (host_read_ahead).
constexpr unsigned READ_AHEAD_AFTER = 65536;

int shown_int_number() { return drv_info(*vt.cur_driver)->int_number; }
int shown_line() { return current_of(vt.cur_driver); }

// Sleeps until the shown line or the terminal has something, or a hangup.
// False when the shown line's driver went away.
// flooding: much came since the last wait, or the flood went on through
// it. In a flood the ring runs dry for a few microseconds at a time,
// between two reads of the driver; a frame at each would cost a frame per
// few kilobytes. So while the last frame is recent, the wait first gives
// the host a short while to go on; a pause that lasts FLOOD_QUIET_MS (the
// flood has ended, or the host waits) gets its frame then (once a frame's
// time), and a flood that goes on gets one when its 16 ms are up. A key's echo comes after a
// quiet spell, with no recent frame, and is shown at once.
bool idle_wait_shown(bool& flooding) {
    Driver& d = *vt.cur_driver;
    int line = shown_line();
    // A flood is read by the driver, beside us, as fast as the host writes.
    if (flooding) host_lent_read_flood();
    if (flooding) {
        if (const int due = con_frame_due_ms(); due > 0) {
            // A flood refills the ring within a fraction of a millisecond: a
            // short nap spares the driver a wake-up message for every read.
            // It must stay well under the time the driver takes to fill the
            // 64 KiB ring (about 250 us at the rate a pty gives): a full
            // ring stops the driver reading until the ring is handed back,
            // and the host's writes with it.
            const timespec nap{0, 50000};
            nanosleep(&nap, nullptr);
            if (drv_ready(d, line)) return true;
            if (drv_arm_wakeup(d, line)) return true;
            // At most one such early frame a frame's time: a host that
            // writes a screen every few milliseconds still gets its frames
            // paced, two in 16 ms at the most.
            static std::chrono::steady_clock::time_point early_frame;
            const auto now = std::chrono::steady_clock::now();
            const int wait = now - early_frame >= std::chrono::milliseconds(16) ? std::min(due, FLOOD_QUIET_MS) : due;
            pollfd p{drv_wait_fd(d), POLLIN, 0};
            if (p.fd >= 0 && poll(&p, 1, wait) > 0) {
                if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
                drv_take_wakeups(d);
                return true;   // the flood goes on
            }
            if (wait < due) early_frame = now;
        }
        flooding = false;
    }
    // The frame first: arming the wake-up is a call to the driver, and the
    // host's last bytes should not wait for it.
    screen_size_fit_shown();
    con_present();
    // The driver hears of the bytes we read once they are on the screen.
    host_lent_read_tell();
    // The echo of a key comes straight from the line's terminal. Asked
    // before the wake-up is armed: the call takes the wake-ups it meets.
    host_lent_read_take(d, line);
    if (drv_arm_wakeup(d, line)) return true;
    history_trim();
    host_trim();
    int fd = drv_wait_fd(d);
    std::vector<pollfd> fds;
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    const int lent_fd = host_lent_read_fd();
    const size_t lent_at = fds.size();
    if (lent_fd >= 0) fds.push_back({lent_fd, POLLIN, 0});
    // Writes still waiting for the line: their replies make room for more.
    if (const int out = host_out_fd(&d); out >= 0) fds.push_back({out, POLLIN, 0});
    // A free line may be connected by another client of the driver: the
    // idle work looks again once a second, so it is fed from then on.
    int timeout = marks_timed() || lines_any_free() ? 1000 : -1;
    if (const int held = held_keys_wait_ms(); held >= 0 && (timeout < 0 || held < timeout)) timeout = held;
    host_lent_read_loop_wait(true);
    const int woken = con_idle_wait(fds, timeout);
    host_lent_read_loop_wait(false);
    if (woken > 0) {
        if (lent_fd >= 0 && fds[lent_at].revents) host_lent_read_fill();
        host_out_pump();
        if (fd >= 0 && fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
        if (fd >= 0 && fds[0].revents) drv_take_wakeups(d);
    }
    host_lend_check();
    if (held_keys_wait_ms() == 0) held_keys_release();
    return true;
}

bool input_look_due() {
    static std::chrono::steady_clock::time_point last;
    auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(1)) return false;
    last = now;
    return true;
}

struct LineShown {
    LineShown() {
        set_line_shown(true);
        lines_set_shown(true);
        command_key_reset();
    }
    ~LineShown() {
        // Out of the line loop nothing here reads the terminal: the driver does.
        host_lent_read_end();
        set_line_shown(false);
        lines_set_shown(false);
        con_mouse_report_other(false);
        con_mouse_any_motion(false);
        xterm_mouse_forget();
    }
};

}  // namespace

void show_status(const char* text) {
    int row = con_screen.cursor_row, col = con_screen.cursor_col;
    uint16_t attr = con_screen.attr_word;
    con_set_cursor(24, 0);
    con_set_attr(con_screen.base_attr | ATTR_REVERSE);
    char buf[81];
    std::snprintf(buf, sizeof buf, "%-80.80s", text ? text : "");
    // Cell by cell: a newline in a host's message (or in the strings file)
    // would otherwise move the output below the last row, outside the screen.
    for (int i = 0; i < 80; i++) con_put_char(static_cast<uint8_t>(buf[i]));
    con_set_attr(attr);
    con_set_cursor(row, col);
}

void show_statistics() {
    int row = con_screen.cursor_row, col = con_screen.cursor_col;
    int shape = con_screen.cursor_shape;
    uint16_t attr = con_screen.attr_word;
    // The counters are read once; the window does not follow them. Replies
    // velterm dropped for a host that was not reading get a row of their
    // own, only when there are any.
    int32_t counters[5] = {};
    host_lent_read_sync();
    if (LineEntry* e = drv_line(*vt.cur_driver, shown_line())) std::memcpy(counters, e->counters, sizeof counters);
    const uint64_t dropped = host_replies_dropped(vt.cur_driver, shown_line());
    const int rows = dropped ? 8 : 7;
    ConBlock saved = con_save_rect(8, 13, rows, 54);
    if (!saved) return;
    ConSpareRow spare(CON_ROWS - 2);

    uint16_t base = con_screen.base_attr;
    con_set_cursor_shape(0);
    con_set_attr(base);
    con_clear_rect(8, 13, rows, 54);
    con_draw_box(8, 13, rows, 54);
    con_set_attr(con_title_attr(base));
    for (auto [r, n] : {std::pair{8, 33}, std::pair{7 + rows, 19}}) {
        std::string t = con_str(n);
        if (t.size() > 54) t.resize(54);
        con_set_cursor(r, 13 + static_cast<int>(54 - t.size()) / 2);
        con_put_string(t.c_str());
    }
    con_set_attr(base);
    for (int k = 0; k < 5; ++k) {
        std::string label = con_str(34 + k);
        if (label.size() > 35) label.resize(35);
        con_set_cursor(9 + k, 15);
        con_put_string(label.c_str());
        char num[16];
        std::snprintf(num, sizeof num, "%ld", static_cast<long>(counters[k]));
        con_set_cursor(9 + k, 65 - static_cast<int>(std::strlen(num)));
        con_put_string(num);
    }
    if (dropped) {
        std::string label = con_str(S_REPLIES_DROPPED);
        if (label.size() > 35) label.resize(35);
        con_set_cursor(14, 15);
        con_put_string(label.c_str());
        const std::string num = std::to_string(dropped);
        con_set_cursor(14, 65 - static_cast<int>(num.size()));
        con_put_string(num.c_str());
    }
    con_wait_key();
    con_restore_rect(saved, 8, 13, rows, 54);
    con_set_cursor(row, col);
    con_set_cursor_shape(shape);
    con_set_attr(attr);
}

int hotkey_switch(int n, int keep_screens) {
    Driver* found = nullptr;
    int found_line = -1;
    for (int i = 0; i < driver_count() && !found; ++i) {
        Driver* d = vt.drivers[i];
        int count = drv_info(*d)->line_count;
        for (int k = 0; k < count; ++k) {
            LineEntry* e = drv_line(*d, k);
            if (e && e->hotkey == n) {
                found = d;
                found_line = k;
                break;
            }
        }
    }
    if (!found) {
        con_beep();
        return 0;
    }
    if (found == vt.cur_driver && found_line == current_of(found)) return 1;
    if (keep_screens && vt.cur_driver) {
        marks_hide();
        lines_park(vt.cur_driver, shown_line());
        save_line_screen(shown_int_number(), shown_line());
    }
    if (vt.cur_driver) current_of(vt.cur_driver) = -1;
    vt.cur_driver = found;
    current_of(found) = static_cast<int16_t>(found_line);
    // The line was emulated while hidden: its screen is shown as it is now.
    if (keep_screens && !lines_unpark(found, found_line)) restore_line_screen(shown_int_number(), found_line);
    // The line shown before reads through the driver again.
    host_lend_check();
    if (keep_screens) {
        present_see_through();
        screen_size_fit_shown();
        term_emu_run_deferred();
        zmodem_watch_run_deferred();
    }
    return 1;
}

void disconnect_shown() {
    con_set_cursor_shape(0);
    Driver* d = vt.cur_driver;
    int line = shown_line();
    drv_disconnect(*d, line);
    delete_line_screen(drv_info(*d)->int_number, line);
    if (LineEntry* e = drv_line(*d, line)) e->hotkey = 0;
    host_buffer_drop(d, line);
    host_command_forget(d, line);
    current_of(d) = -1;
    vt.cur_driver = nullptr;
}

void line_lost() {
    // The driver let the ended line's lend go before it marked the end: the
    // terminal is not kept open behind the box.
    host_lend_check();
    con_set_cursor_shape(0);
    ConSpareRow spare(CON_ROWS - 2);
    // Closed by Enter or Esc alone: keys typed on for the line that ended
    // are no commands for the menu behind the box.
    std::string s18 = con_str(18), s19 = confirm_close_text();
    if (s18.size() > 76) s18.resize(76);
    if (s19.size() > 76) s19.resize(76);
    int w = static_cast<int>(std::max(s18.size(), s19.size())) + 4;
    int left = (80 - w) / 2;
    con_set_attr(con_title_attr(con_screen.base_attr));
    con_clear_rect(10, left, 3, w);
    con_draw_box(10, left, 3, w);
    con_set_cursor(11, left + (w - static_cast<int>(s18.size())) / 2);
    con_put_string(s18.c_str());
    con_set_cursor(12, left + (w - static_cast<int>(s19.size())) / 2);
    con_put_string(s19.c_str());
    confirm_wait_close();
    disconnect_shown();
}

void line_loop() {
    LineShown shown;
    title_show_line();
    if (!lines_unpark(vt.cur_driver, shown_line()) && !restore_line_screen(shown_int_number(), shown_line())) {
        con_set_cursor_shape(2);
        con_set_attr(con_screen.base_attr);
        // An xterm line's status row names its command key.
        if (shown_emu().profile == EmuProfile::xterm) show_status(command_key_status().c_str());
        else show_status(con_str(20));
    }
    // At its first frame the line has the terminal's size.
    screen_size_fit_shown();
    present_see_through();
    term_emu_run_deferred();
    zmodem_watch_run_deferred();
    if (!vt.cur_driver) return;
    marks_forget();
    size_t since_wait = 0;   // host bytes since the loop last slept
    InputEvent replay;       // a key handed back by the scrollback view
    bool flooding = false;
    for (;;) {
        if (con_hangup_signal) leave_on_hangup();
        // Host bytes first: what the line has, through the emulation in
        // pieces. A sequence cut by the end of the bytes waits in the
        // emulator, so the keys are read while the rest is on its way.
        int r = 1;
        unsigned burst = 0;
        // In a flood a classic screen scrolls in a window of its own (the
        // shared screen gets its cells at each frame and when this ends).
        struct WindowEnds {
            ~WindowEnds() { con_scroll_window_end(); }
        } window_ends;
        for (;;) {
            const uint8_t* run = nullptr;
            if (host_buffered(&run) == 0) {
                if ((r = host_fill()) != 1) break;
                continue;
            }
            if (burst >= FLOOD_BYTES && shown_emu().profile != EmuProfile::xterm) con_scroll_window_begin();
            // Rows of a backlog that can never be seen are left unfed here;
            // what that owes is fed before a frame and when this loop ends.
            const size_t avail = catch_up_step(vt.cur_driver, shown_line(), shown_emu(), FEED_PIECE);
            since_wait += avail;
            if (!vt.cur_driver) return;   // cannot happen from the host, but never read a dropped line
            // A long run still reaches the screen, and a closed terminal
            // window is still noticed. Looking at the input costs a system
            // call: in a flood it is done at most once a millisecond, which
            // no typist can tell. It must read the terminal, not only the
            // queue: a host that writes faster than the screen takes it
            // never lets the ring run dry, and nothing else would read.
            const unsigned before = burst;
            burst += static_cast<unsigned>(avail);
            if (burst >= READ_AHEAD_AFTER) host_read_ahead();
            if ((before >> 12) != (burst >> 12)) {
                if (con_frame_due_ms() == 0) {
                    catch_up_settle(vt.cur_driver, shown_line(), shown_emu());
                    screen_size_fit_shown();
                }
                con_present_paced();
                if (con_hangup_signal) {
                    catch_up_settle(vt.cur_driver, shown_line(), shown_emu());
                    leave_on_hangup();
                }
            }
            // The other lines go on too while this one floods.
            if ((before >> 15) != (burst >> 15)) lines_feed_hidden();
            if (input_look_due() && con_input_arrived()) break;
        }
        if (vt.cur_driver) catch_up_settle(vt.cur_driver, shown_line(), shown_emu());
        con_scroll_window_end();
        screen_size_fit_shown();
        con_present_paced();
        if (r == -1) {
            line_lost();
            return;
        }
        // Events, one after the other, until none is waiting.
        for (;;) {
            if (con_hangup_signal) leave_on_hangup();
            {
                // What the shown line's host asked of the mouse decides what
                // the terminal reports and the poll gives.
                const EmuLine& e = shown_emu();
                const bool tracking = e.profile == EmuProfile::xterm && e.mouse_mode != EMU_MOUSE_OFF;
                con_mouse_report_other(tracking);
                con_mouse_any_motion(tracking && e.mouse_mode == EMU_MOUSE_ANY);
            }
            InputEvent ev;
            if (replay.type == EV_KEY) {
                // The key that ended the scrollback view acts here.
                ev = replay;
                replay = InputEvent{};
            } else {
                con_poll_event(ev);
            }
            // A button held down is reported at every poll; it is nothing
            // new, and waiting for it must not turn into a busy loop.
            bool held = ev.type == EV_MOUSE && (ev.code == MOUSE_LEFT_HELD || ev.code == MOUSE_RIGHT_HELD);
            EmuLine& emu = shown_emu();
            const bool xterm = emu.profile == EmuProfile::xterm;
            // On xterm lines whose host tracks the mouse, every button and
            // motion goes to the host (Shift with the right button stays
            // velterm's cut and paste).
            const bool tracked = xterm && emu.mouse_mode != EMU_MOUSE_OFF;
            // An xterm line's own screen is the grid: its cells, where the
            // pointer is over it.
            const bool on_grid = xterm && con_input.last_mouse_grid_row >= 0;
            const int mrow = on_grid ? con_input.last_mouse_grid_row : con_input.last_mouse_row;
            const int mcol = on_grid ? con_input.last_mouse_grid_col : con_input.last_mouse_col;
            if (tracked && held) xterm_mouse_event(emu, ev, mrow, mcol);
            if (ev.type == EV_NONE || held) {
                // Nothing from the host and no event: sleep until either.
                if (r == 0 && !host_buffer_pending(vt.cur_driver, shown_line()) && !con_input_pending()) {
                    marks_refresh();
                    if (since_wait >= FLOOD_BYTES) flooding = true;
                    since_wait = 0;
                    // Rows kept so far reach the file before the loop sleeps.
                    history_flush();
                    if (!idle_wait_shown(flooding)) {
                        line_lost();
                        return;
                    }
                }
                break;
            }
            if (ev.type == EV_MOUSE) {
                if (tracked && !(ev.code == MOUSE_RIGHT_PRESS && !xterm_mouse_takes_right(emu, ev))) {
                    xterm_mouse_event(emu, ev, mrow, mcol);
                    break;
                }
                switch (ev.code) {
                case MOUSE_LEFT_PRESS:
                case MOUSE_LEFT_RELEASE:
                case MOUSE_LEFT_DOUBLE:
                case MOUSE_WHEEL_UP:
                case MOUSE_WHEEL_DOWN:
                    if (!xterm && ev.code <= MOUSE_LEFT_DOUBLE) send_mouse_report(ev.code, mrow, mcol);
                    // The wheel up, when the host does not take it, opens
                    // the history of the main screen.
                    if (ev.code == MOUSE_WHEEL_UP && !emu.alternate) scrollback_view(WHEEL_ROWS, &replay);
                    break;
                case MOUSE_RIGHT_PRESS: cut_and_paste(); break;
                default: break;
                }
                break;
            }
            if (ev.type != EV_KEY) continue;
            if (xterm) {
                // Every key is the host's but the command key's commands.
                switch (command_key_take(ev, &replay)) {
                case CommandKeyResult::to_host:
                    view_keys_begin();
                    key_event_to_host(ev);
                    view_keys_end();
                    break;
                case CommandKeyResult::taken: break;
                case CommandKeyResult::leave_loop: return;
                }
                continue;
            }
            uint16_t key = ev.code;
            if (con_key_bound(key, hotkey_table[HK_SCROLLBACK])) {
                // The key that leaves the view acts as if typed now, the
                // host's keys with the character they carry.
                InputEvent passed;
                key = scrollback_view(VIEW_PAGE, &passed);
                if (!key) continue;
                ev = passed;
            }
            if (con_key_bound(key, hotkey_table[HK_MENU])) {
                marks_hide();
                lines_park(vt.cur_driver, shown_line());
                save_line_screen(shown_int_number(), shown_line());
                con_set_cursor_shape(0);
                return;
            }
            if (con_key_bound(key, hotkey_table[HK_DISCONNECT])) {
                disconnect_shown();
                return;
            }
            if (con_key_bound(key, hotkey_table[HK_STATISTICS])) {
                show_statistics();
                continue;
            }
            if (con_key_bound(key, hotkey_table[HK_LEAVE_KEEP])) {
                marks_hide();
                save_line_screen(shown_int_number(), shown_line());
                leave_program(2);
            }
            if (con_key_bound(key, hotkey_table[HK_LEAVE_ALL])) {
                disconnect_all();
                leave_program(0);
            }
            if (con_key_bound(key, hotkey_table[HK_BREAK])) {
                // The driver sends it on a serial or modem line and refuses
                // it on the others, where the key does nothing.
                // Said on the status row either way.
                const DrvResult b = drv_break(*vt.cur_driver, shown_line());
                show_status(b.ax == 0 ? con_str(STR_BREAK_SENT) : con_str(STR_NO_BREAK));
                marks_forget();
                continue;
            }
            if (con_key_bound(key, hotkey_table[HK_ECHO]) || con_key_bound(key, hotkey_table[HK_HEX])) {
                view_toggle(con_key_bound(key, hotkey_table[HK_HEX]) != 0);
                continue;
            }
            if (con_key_bound(key, hotkey_table[HK_LOG])) {
                marks_toggle_log();
                continue;
            }
            if (con_key_bound(key, hotkey_table[HK_CAPTURE])) {
                con_mouse_show(0);
                capture_screen();
                con_mouse_show(1);
            }
            int n = 0;
            if (con_hotkey_number(ev, &n)) {
                hotkey_switch(n, 1);
                title_show_line();
                continue;
            }
            view_keys_begin();
            key_event_to_host(ev);
            view_keys_end();
        }
    }
}
