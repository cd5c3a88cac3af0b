// Each line's emulator, made with the line's profile when the line is first
// shown after it connected, and what the emulation asks of velterm: replies
// on the shown line, the status text, the local command, the mouse
// position, the title and the cut text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "../console/events.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "lines_internal.h"
#include "velterm.h"

namespace {

constexpr int STR_STATUS_EMPTY = 20;

std::map<std::pair<const Driver*, int>, EmuLine> lines;
// A local command a line asked for while it was not shown: it runs when
// the line is shown (its host waits for the answer meanwhile).
struct Deferred {
    std::string text;
    bool too_long = false;
    int wait_s = 0;
    int64_t asked_ms = 0;   // its host's wait runs from here
};
std::map<std::pair<const Driver*, int>, Deferred> deferred;
EmuLine* stand_in = nullptr;
EmuLine no_line = emu_line_new(EmuProfile::classic);

// The line's emulator as its options ask: the profile and the character
// set. A set that cannot serve (the driver checks the names it reads)
// leaves the line on CP437, the bytes as they come.
EmuLine line_new(Driver* d, int line) {
    const LineOptions o = drv_options(*d, line);
    EmuLine e = emu_line_new(o.profile == PROFILE_XTERM ? EmuProfile::xterm : EmuProfile::classic);
    charset_open(e.charset, std::string_view(o.charset, strnlen(o.charset, sizeof o.charset)));
    e.lf_cr = o.lfcr != 0;
    return e;
}

// Host text in the fed line's set, as code page 437 cells.
std::string host_cells(EmuLine& e, std::string_view text) { return charset_text_cells(e.charset, text); }

// A hidden line's answers (DSR, DA) go to that line at once.
void reply(EmuLine&, const uint8_t* bytes, size_t n) {
    const FedLine f = lines_fed();
    if (f.d) host_reply_line(f.d, f.line, bytes, n);
    else host_reply(bytes, n);
}

void status(EmuLine& e, std::string_view text) {
    show_status(text.empty() ? con_str(STR_STATUS_EMPTY) : host_cells(e, text).c_str());
}

// The status line belongs to the local command while it runs; when row 24
// could not be saved it is left as the command leaves it.
void run_command(const std::string& text, bool too_long, int box_ms) {
    ConBlock saved = con_save_rect(24, 0, 1, 80);
    con_set_attr(con_screen.base_attr);
    con_clear_rect(24, 0, 1, 80);
    emu_hold_replies(true);
    lines_hold(true);
    run_host_command_text(text, too_long, box_ms);
    lines_hold(false);
    emu_hold_replies(false);
    if (saved) con_restore_rect(saved, 24, 0, 1, 80);
    con_set_attr(con_screen.base_attr);
    EmuLine& e = shown_emu();
    e.pen = EmuPen{};
}

void command(EmuLine&, std::string_view text, bool too_long, int wait_s) {
    if (const FedLine f = lines_fed(); f.d) {
        deferred[{f.d, f.line}] = Deferred{std::string(text), too_long, wait_s, host_request_clock_ms()};
        return;
    }
    run_command(std::string(text), too_long, host_request_box_ms(wait_s, host_request_clock_ms()));
}

void mouse_position(EmuLine&) {
    if (lines_fed().d) return;   // the pointer is over the shown line only
    uint16_t code = con_input.last_mouse_code;
    if (code == MOUSE_LEFT_PRESS || code == MOUSE_LEFT_HELD || code == MOUSE_LEFT_DOUBLE) {
        send_mouse_report(MOUSE_LEFT_PRESS, con_input.last_mouse_row, con_input.last_mouse_col);
    }
}

void title(EmuLine& e, std::string_view text) { show_title(host_cells(e, text)); }

// The cut file holds code page 437, whatever the host's set. Only a line
// whose clipboard= option allows it may set it (by default an xterm line,
// as terminals of that kind do): what one host puts there is pasted into
// the others.
void cut_text(EmuLine& e, std::string_view text) {
    FedLine f = lines_fed();
    if (!f.d && vt.cur_driver) f = FedLine{vt.cur_driver, current_of(vt.cur_driver)};
    uint32_t clipboard = CLIPBOARD_PROFILE;
    if (f.d && f.line >= 0) clipboard = drv_options(*f.d, f.line).clipboard;
    const bool allowed = clipboard == CLIPBOARD_ON || (clipboard != CLIPBOARD_OFF && e.profile == EmuProfile::xterm);
    if (allowed) write_cut_text(host_cells(e, text));
}

// A hidden line's bell is not the shown line's: it rings nothing here.
void bell(EmuLine&) {
    if (!lines_fed().d) con_beep();
}

void scrolled_off(EmuLine&, const uint8_t* cells, int rows) { history_add_rows(cells, rows); }

// An xterm line's history keeps the grid's rows, characters and colours.
void grid_scrolled_off(EmuLine&, const EmuGrid& grid, int rows) { history_grid_add(grid, rows); }

void rows_skipped(EmuLine& e, uint64_t rows) {
    if (e.profile == EmuProfile::xterm) history_grid_skip(rows);
    else history_skip_rows(rows);
}

}  // namespace

void term_emu_hooks_install() {
    emu_hooks.reply = reply;
    emu_hooks.status = status;
    emu_hooks.command = command;
    emu_hooks.mouse_position = mouse_position;
    emu_hooks.title = title;
    emu_hooks.cut_text = cut_text;
    emu_hooks.bell = bell;
    emu_hooks.scrolled_off = scrolled_off;
    emu_hooks.grid_scrolled_off = grid_scrolled_off;
    emu_hooks.rows_skipped = rows_skipped;
}

void term_emu_use(EmuLine* e) { stand_in = e; }

EmuLine& term_emu(Driver* d, int line) {
    auto key = std::make_pair(static_cast<const Driver*>(d), line);
    auto it = lines.find(key);
    if (it == lines.end()) {
        it = lines.emplace(key, line_new(d, line)).first;
        // A line first seen hidden starts at the size it will be shown at,
        // so its program writes for that width from the start.
        if (it->second.profile == EmuProfile::xterm) screen_size_fit(d, line);
    }
    return it->second;
}

EmuLine& shown_emu() {
    if (stand_in) return *stand_in;
    Driver* d = vt.cur_driver;
    if (!d) return no_line;
    const int line = current_of(d);
    if (line < 0) return no_line;
    return term_emu(d, line);
}

EmuLine* term_emu_find(Driver* d, int line) {
    auto it = lines.find({d, line});
    return it == lines.end() ? nullptr : &it->second;
}

void term_emu_drop(Driver* d, int line) {
    lines.erase({d, line});
    deferred.erase({d, line});
    zmodem_watch_forget(d, line);
}

void term_emu_run_deferred() {
    Driver* d = vt.cur_driver;
    if (!d) return;
    auto it = deferred.find({d, current_of(d)});
    if (it == deferred.end()) return;
    const Deferred c = std::move(it->second);
    deferred.erase(it);
    run_command(c.text, c.too_long, host_request_box_ms(c.wait_s, c.asked_ms));
}

void show_title(const std::string& text) {
    if (!text.empty()) show_status(text.c_str());
    // The text is code page 437 cells by now; the outer title takes UTF-8.
    if (const FedLine f = lines_fed(); f.d) title_set_host(f.d, f.line, con_pc_to_utf8(text));
    else if (Driver* d = vt.cur_driver; d && current_of(d) >= 0) title_set_host(d, current_of(d), con_pc_to_utf8(text));
}
