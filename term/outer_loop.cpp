// Screen set-up, the outer loop between the line menu and the line loop,
// and the program's way out.
#include "velterm.h"

#include <cstdio>
#include <cstdlib>

#include "../console/bindings.h"
#include "../console/events.h"
#include "../console/menu.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/sysfile.h"
#include "../console/terminal.h"
#include "hold.h"
#include "lines_internal.h"

static bool line_shown = false;

void set_line_shown(bool shown) { line_shown = shown; }
bool line_shown_now() { return line_shown; }

void velterm_setup() {
    term_emu_hooks_install();
    lines_feed_install();
    present_install();
    con_load_bindings(hotkey_table);
    con_load_menu_keys(line_menu_items);
    // String 39: the attribute words for monochrome and colour displays.
    uint16_t words[3] = {0x07, 0x07, 0};
    con_parse_keys(con_str(39), words);
    if (!con_open_terminal()) {
        std::fputs("velterm: standard input and output must be a terminal\n", stderr);
        std::exit(1);
    }
    con_set_small_notice(con_str(51));
    con_video_setup(words[0], words[1]);
    con_set_cursor_shape(0);
    con_set_attr(con_screen.base_attr);
    con_clear_rect(0, 0, CON_ROWS, CON_COLS);
}

namespace {

// velterm LINE: whether the line it was started for has been up, and has
// ended since (hung up from anywhere, or lost).
bool direct_was_up = false;

bool direct_line_state(bool* up) {
    if (!vt.direct_mode || !vt.direct_driver) return false;
    LineEntry* e = drv_line(*vt.direct_driver, vt.direct_line);
    *up = e && e->state == LINE_CONNECTED;
    if (*up) direct_was_up = true;
    return true;
}

}  // namespace

void leave_if_direct_line_ended() {
    bool up = false;
    if (direct_line_state(&up) && direct_was_up && !up) leave_program(0);
}

void outer_loop() {
    con_mouse_show(1);
    // The line named or shown last is entered at once; after the menu, the
    // line it chose.
    bool enter = vt.cur_driver != nullptr;
    for (;;) {
        if (con_hangup_signal) leave_on_hangup();
        if (Driver* d = enter ? vt.cur_driver : nullptr) {
            LineEntry* e = drv_line(*d, current_of(d));
            bool up = false;
            if (e && e->state == LINE_CONNECTED) {
                direct_line_state(&up);
                line_loop();
            } else if (e && connect_line(d)) {
                if (con_hangup_signal) leave_on_hangup();
                direct_line_state(&up);
                line_loop();
            } else if (direct_line_state(&up) && !direct_was_up) {
                // velterm LINE could not connect its line: a start that failed.
                current_of(d) = -1;
                leave_program(1);
            }
            // A failed connect leaves the line selected in the menu.
            if (con_hangup_signal) leave_on_hangup();
        }
        leave_if_direct_line_ended();
        if (!vt.cur_driver) {
            vt.cur_driver = vt.drivers[0];
            current_of(vt.cur_driver) = 0;
        }
        line_menu();
        enter = true;
    }
}

constexpr int S_TAKEN_OVER = 92;
constexpr int LEAVE_FLUSH_MS = 2000;

void leave_on_hangup() {
    if (line_shown && vt.cur_driver && current_of(vt.cur_driver) >= 0) {
        marks_hide();
        save_line_screen(drv_info(*vt.cur_driver)->int_number, current_of(vt.cur_driver));
        leave_program(2);
    }
    // Left from the too-small notice, or asked to leave by a velterm that
    // takes the lines over: the lines stay, as with the keep-lines key.
    leave_program(con_hangup_signal == CON_LEAVE_KEY || con_hangup_signal == HOLD_LEAVE_SIGNAL ? 2 : 0);
}

void leave_program(int code) {
    // What the hidden lines showed while this velterm ran stays for the next.
    lines_save_all();
    history_flush();
    con_set_attr(0x07);
    con_clear_rect(0, 0, CON_ROWS, CON_COLS);
    con_mouse_show(0);
    con_set_cursor_shape(1);
    con_set_cursor(0, 0);
    con_present();
    con_close_terminal();
    std::fflush(stdout);
    // Keys still queued for a host that was not reading go to the driver,
    // which keeps them for the line; what cannot go in time is said.
    if (const size_t dropped = host_out_flush(LEAVE_FLUSH_MS))
        std::fprintf(stderr, "velterm: %zu bytes of keys dropped: the host was not reading\n", dropped);
    // Taken over by a velterm -d: said once the terminal is the shell's again.
    if (con_hangup_signal == HOLD_LEAVE_SIGNAL) std::fputs(safe_text(con_str(S_TAKEN_OVER)).c_str(), stderr);
    std::exit(code);
}
