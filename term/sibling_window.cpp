// Start-up and the framed window of the sibling programs line and dial.
#include "sibling_window.h"

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "../console/cli.h"
#include "../console/paths.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "../console/sysfile.h"

namespace {

// Message numbers for con_format, which finds their texts once sibling_start has loaded line.str.
enum { S_USAGE = 1, S_NO_DRIVER = 2, S_NO_LINE = 3, S_NO_TERMINAL = 4 };

// A whole argument as a number in C notation (0x60, 96, 0140).
bool sibling_number(const char* text, long lo, long hi, long* out) {
    if (text == nullptr || *text == '\0') return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the base from the prefix, so 0x60, 96 and 0140 all give 96. strtol reports
    // overflow only through errno, hence the clearing above, and a tail such as the "z" of "96z"
    // leaves end short of the terminator. *out is written only on success.
    long v = std::strtol(text, &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

// The terminal is opened last, so every failure before it can still print its message on the
// ordinary standard error.
int sibling_start(int argc, char** argv, const char* program, SiblingSetup& s) {
    // Without VELOR the system directory is where the siblings are (the
    // build tree), or share/velor of the tree they were installed in, from
    // libexec/velor.
    if (getenv("VELOR") == nullptr) {
        const std::string own = program_dir();
        const bool beside = access(path_join(own, "line.str").c_str(), R_OK) == 0;
        setenv("VELOR", (beside ? own : own + "/../../share/velor").c_str(), 1);
    }
    static const option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    bool help = false, bad = false;
    opterr = 0;
    optind = 1;
    for (int c; (c = getopt_long(argc, argv, "+:hV", long_options, nullptr)) != -1;) {
        if (c == 'h') {
            // Only noted here, because the usage text comes from line.str, which is loaded after
            // the loop. Help wins over a bad option and returns 0.
            help = true;
        } else if (c == 'V') {
            cli_print_version(program);
            return 0;
        } else {
            cli_report_bad_option(program, c, argv);
            bad = true;
        }
    }
    con_load_strings("line.str");
    if (help) {
        std::fputs(con_format(S_USAGE, "s", program).c_str(), stdout);
        return 0;
    }
    // Drops the parsed options so that argv[1] and argv[2] are the two arguments. After "-- 0x60
    // 0x7" optind is 2, argc falls from 4 to 3 and argv moves up by one.
    argc -= optind - 1;
    argv += optind - 1;
    long vector = 0, attr = 0;
    // The argc test has to come before the two reads of argv.
    if (bad || argc != 3 || !sibling_number(argv[1], DRV_FIRST_VECTOR, DRV_LAST_VECTOR, &vector) ||
        !sibling_number(argv[2], 0, 0xFFFF, &attr)) {
        std::fputs(safe_text(con_format(S_USAGE, "s", program)).c_str(), stderr);
        return 1;
    }
    s.driver = drv_open(static_cast<int>(vector));
    DriverInfo* info = s.driver ? drv_info(*s.driver) : nullptr;
    if (info == nullptr) {
        std::fputs(safe_text(con_format(S_NO_DRIVER, "ss", program, argv[1])).c_str(), stderr);
        return 1;
    }
    s.line = info->current;
    // current is -1 when the driver has no line selected, so the range is checked before the line
    // is looked up.
    if (s.line < 0 || s.line >= info->line_count || drv_line(*s.driver, s.line) == nullptr) {
        std::fputs(safe_text(con_format(S_NO_LINE, "s", program)).c_str(), stderr);
        return 1;
    }
    s.attr = static_cast<uint16_t>(attr);
    if (!con_open_terminal()) {
        std::fputs(safe_text(con_format(S_NO_TERMINAL, "s", program)).c_str(), stderr);
        return 1;
    }
    // One word serves both monochrome and colour displays, since velterm passes the colours it
    // already settled on.
    con_video_setup(s.attr, s.attr);
    return -1;
}

void sibling_window_open(SiblingWindow& w, int top, int rows, const char* title, const char* footer) {
    w.top = top;
    w.left = 5;
    w.rows = rows;
    w.cols = 70;
    // Taken before anything is drawn, as sibling_window_close puts this block back.
    w.saved = con_save_rect(w.top, w.left, w.rows, w.cols);
    // One row short, the status row shows over the host's last row, under the window.
    w.spare_was = con_spare_row();
    con_set_spare_row(CON_ROWS - 2);
    const uint16_t base = con_screen.base_attr;
    con_set_attr(base);
    con_clear_rect(w.top, w.left, w.rows, w.cols);
    con_draw_box(w.top, w.left, w.rows, w.cols);
    con_set_attr(con_title_attr(base));
    for (auto [row, text] : {std::pair<int, const char*>{w.top, title}, {w.top + w.rows - 1, footer}}) {
        std::string t = std::string(" ") + text + " ";
        // At most 68 of the 70 columns, which keeps the frame's corners. A 6-character text starts
        // at 5 + (70 - 6) / 2 = column 37.
        if (t.size() > static_cast<size_t>(w.cols - 2)) t.resize(static_cast<size_t>(w.cols - 2));
        con_set_cursor(row, w.left + (w.cols - static_cast<int>(t.size())) / 2);
        con_put_string(t.c_str());
    }
    con_set_attr(base);
}

void sibling_window_close(SiblingWindow& w) {
    con_restore_rect(w.saved, w.top, w.left, w.rows, w.cols);
    con_set_spare_row(w.spare_was);
}

int sibling_window_text_col(const SiblingWindow& w) { return w.left + 2; }
int sibling_window_text_width(const SiblingWindow& w) { return w.cols - 4; }

void sibling_window_text(const SiblingWindow& w, int r, const std::string& text, uint16_t attr) {
    // With 10 rows, r runs from 0 to 7; the frame takes the other two.
    if (r < 0 || r > w.rows - 3) return;   // interior rows only
    const int row = w.top + 1 + r;
    std::string t = text;
    const size_t width = static_cast<size_t>(sibling_window_text_width(w));
    if (t.size() > width) t.resize(width);
    // Control bytes become blanks. The cast keeps bytes from 0x80 up, which a signed char would
    // make negative and so below 0x20.
    for (char& c : t)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    // The row is cleared in the normal colours between the frame's sides, so attr colours the text
    // alone.
    con_set_attr(con_screen.base_attr);
    con_clear_rect(row, w.left + 1, 1, w.cols - 2);
    con_set_attr(attr);
    con_set_cursor(row, sibling_window_text_col(w));
    con_put_string(t.c_str());
    con_set_attr(con_screen.base_attr);
}

bool sibling_next_event(InputEvent& ev) {
    for (;;) {
        // Tested on every turn, before polling, so a signal that ends the wait is seen ahead of
        // further input.
        if (con_hangup_signal) return false;
        con_poll_event(ev);
        // A held button repeats its report at every poll; those say nothing new.
        if (ev.type == EV_KEY) return true;
        if (ev.type == EV_MOUSE && ev.code != MOUSE_LEFT_HELD && ev.code != MOUSE_RIGHT_HELD) return true;
        con_wait_input();
    }
}

bool sibling_wait_key() {
    InputEvent ev;
    for (;;) {
        if (!sibling_next_event(ev)) return false;
        if (ev.type == EV_KEY) return true;
        // The click counts at its release, so no release is left over for whoever reads events
        // next.
        if (ev.type == EV_MOUSE && ev.code == MOUSE_LEFT_RELEASE) return true;
    }
}

int sibling_finish(int code) {
    con_present();
    con_close_terminal();
    return code;
}
