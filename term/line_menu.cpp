// The line menu: every line of every driver in one list, the selection kept
// in cur_driver and its current line, and the six commands of the menu bar.
#include <cstring>
#include <string>

#include "../console/events.h"
#include "../console/menu.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "velterm.h"

MenuItem line_menu_items[] = {
    {0, 0, 11, 1, nullptr, 26, {0, 0, 0}},
    {0, 0, 12, 2, can_disconnect, 27, {0, 0, 0}},
    {0, 0, 13, 3, can_run_line_program, 28, {0, 0, 0}},
    {0, 0, 14, 4, can_run_dial_program, 29, {0, 0, 0}},
    {0, 0, 15, 5, nullptr, 30, {0, 0, 0}},
    {0, 0, 16, 6, nullptr, 31, {0, 0, 0}},
    {},
};

namespace {

constexpr int LIST_TOP = 5;
constexpr int LIST_ROWS = 15;   // rows 5 to 19
constexpr int LIST_COL = 5;

// More lines than rows: the list scrolls. list_first is the list index of
// the line shown on row 5; it is moved so that the selected line is always
// one of the listed rows, and rows and mouse hits count from it. So no
// highlight is ever drawn outside rows 5 to 19.
int list_first = 0;

int lines_of(Driver* d) {
    DriverInfo* info = d ? drv_info(*d) : nullptr;
    return info ? info->line_count : 0;
}

int list_total() {
    int n = 0;
    for (Driver* d : vt.drivers)
        if (d) n += lines_of(d);
    return n;
}

// List index of the driver's line k: the lines of the drivers before it
// come first.
int list_index(Driver* d, int k) {
    int before = 0;
    for (Driver* x : vt.drivers) {
        if (x == nullptr || x == d) break;
        before += lines_of(x);
    }
    return before + k;
}

// The selection's list index, or -1 when nothing is selected.
int selected_index() {
    if (vt.cur_driver == nullptr) return -1;
    int cur = current_of(vt.cur_driver);
    if (cur < 0 || cur >= lines_of(vt.cur_driver)) return -1;
    return list_index(vt.cur_driver, cur);
}

// Moves the listed window so that it holds the selection; true when it moved.
bool keep_selection_listed() {
    int was = list_first;
    int total = list_total();
    if (list_first > total - LIST_ROWS) list_first = total - LIST_ROWS;
    if (list_first < 0) list_first = 0;
    int sel = selected_index();
    if (sel >= 0) {
        if (sel < list_first) list_first = sel;
        if (sel >= list_first + LIST_ROWS) list_first = sel - LIST_ROWS + 1;
    }
    return list_first != was;
}

// Removes the selection's highlight by repainting its whole row.
void unhighlight_selected() {
    if (selected_index() < 0) return;
    int row = selected_row(vt.cur_driver);
    if (row < LIST_TOP || row >= LIST_TOP + LIST_ROWS) return;
    con_set_attr(con_screen.base_attr);
    con_paint_rect(row, 0, 1, CON_COLS);
}

// Draws the selection highlighted, scrolling the list first when it lies
// outside the listed rows.
void highlight_selected() {
    if (keep_selection_listed()) {
        draw_line_list();
        return;
    }
    if (selected_index() < 0) return;
    draw_line_row(selected_row(vt.cur_driver), vt.cur_driver, current_of(vt.cur_driver), 1);
}

void put_centred(int row, const char* text) {
    std::string s(text);
    if (s.size() > static_cast<size_t>(CON_COLS)) s.resize(CON_COLS);
    con_set_cursor(row, (CON_COLS - static_cast<int>(s.size())) / 2);
    con_put_string(s.c_str());
}

LineEntry* selected_line() {
    if (vt.cur_driver == nullptr) return nullptr;
    return drv_line(*vt.cur_driver, current_of(vt.cur_driver));
}

int driver_flags() {
    DriverInfo* info = vt.cur_driver ? drv_info(*vt.cur_driver) : nullptr;
    return info ? info->flags : 0;
}

}  // namespace

int selected_row(Driver* d) {
    return LIST_TOP + list_index(d, current_of(d)) - list_first;
}

void draw_line_row(int row, Driver* d, int line, int highlighted) {
    LineEntry* e = drv_line(*d, line);
    if (e == nullptr) return;
    std::string hotkey = e->hotkey ? con_format(7, "d", static_cast<int>(e->hotkey)) : std::string();
    const std::string state = con_str(e->state != LINE_FREE ? 9 : 10) + marks_menu_text(d, line);
    std::string text = con_format(8, "ssss", hotkey.c_str(), drv_line_name(*d, line), drv_name(*d), state.c_str());
    // One screen row from column 5, and no control character that would
    // move the cursor off it.
    if (text.size() > static_cast<size_t>(CON_COLS - LIST_COL)) text.resize(CON_COLS - LIST_COL);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';

    const uint16_t base = con_screen.base_attr;
    con_set_cursor(row, LIST_COL);
    if (!highlighted) {
        con_set_attr(base);
        con_put_string(text.c_str());
        return;
    }
    // Each column of the row in reverse video; gaps of two or more blanks
    // between them in normal video.
    bool reverse = false;
    con_set_attr(base);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != ' ' && !reverse) {
            reverse = true;
            con_set_attr(base | ATTR_REVERSE);
        } else if (c == ' ' && reverse && i + 1 < text.size() && text[i + 1] == ' ') {
            reverse = false;
            con_set_attr(base);
        }
        con_put_char(static_cast<uint8_t>(c));
    }
    con_set_attr(base);
}

void draw_line_list() {
    keep_selection_listed();
    con_set_attr(con_screen.base_attr);
    int index = 0, drawn = 0;
    for (Driver* d : vt.drivers) {
        if (d == nullptr) break;
        int n = lines_of(d);
        for (int k = 0; k < n && drawn < LIST_ROWS; ++k, ++index) {
            if (index < list_first) continue;
            int highlighted = (d == vt.cur_driver && k == current_of(d)) ? 1 : 0;
            // A row is drawn over its whole width, so what a longer row left
            // before the list scrolled does not stay behind.
            con_set_attr(con_screen.base_attr);
            con_clear_rect(LIST_TOP + drawn, 0, 1, CON_COLS);
            draw_line_row(LIST_TOP + drawn, d, k, highlighted);
            ++drawn;
        }
    }
    con_set_attr(con_screen.base_attr);
    if (drawn < LIST_ROWS) con_clear_rect(LIST_TOP + drawn, 0, LIST_ROWS - drawn, CON_COLS);
}

Driver* line_under_pointer(int* line) {
    int row = con_input.last_mouse_row;
    if (row < LIST_TOP || row >= LIST_TOP + LIST_ROWS) return nullptr;
    int want = list_first + row - LIST_TOP;
    int index = 0;
    for (Driver* d : vt.drivers) {
        if (d == nullptr) break;
        int n = lines_of(d);
        if (want < index + n) {
            *line = want - index;
            return d;
        }
        index += n;
    }
    return nullptr;
}

void move_selection(int direction) {
    if (vt.cur_driver == nullptr) return;
    unhighlight_selected();
    int count = driver_count();
    int at = 0;
    while (at < count && vt.drivers[at] != vt.cur_driver) ++at;
    int16_t& cur = current_of(vt.cur_driver);
    if (direction < 0) {
        ++cur;
        if (cur >= lines_of(vt.cur_driver)) {
            cur = -1;
            vt.cur_driver = vt.drivers[at + 1 < count ? at + 1 : 0];
            current_of(vt.cur_driver) = 0;
        }
    } else {
        --cur;
        if (cur < 0) {
            cur = -1;
            vt.cur_driver = vt.drivers[at > 0 ? at - 1 : count - 1];
            current_of(vt.cur_driver) = static_cast<int16_t>(lines_of(vt.cur_driver) - 1);
        }
    }
    highlight_selected();
}

int can_disconnect() {
    LineEntry* e = selected_line();
    return e && e->state == LINE_CONNECTED ? 1 : 0;
}

int can_run_line_program() {
    LineEntry* e = selected_line();
    if (!e || !(driver_flags() & DRV_LINE_SETUP)) return 0;
    if (e->state == LINE_FREE) return 1;
    // A connected serial or modem line's settings can change without a hang-up.
    uint8_t* p = drv_params(*vt.cur_driver, current_of(vt.cur_driver));
    LineParamsHead h{};
    if (p) std::memcpy(&h, p, sizeof h);
    return e->state == LINE_CONNECTED && (h.kind == KIND_SERIAL || h.kind == KIND_MODEM) ? 1 : 0;
}

int can_run_dial_program() {
    LineEntry* e = selected_line();
    return e && (driver_flags() & DRV_DIAL) && e->state == LINE_FREE ? 1 : 0;
}

void line_menu() {
    const uint16_t base = con_screen.base_attr;
    title_show_menu();
    // One row short, the blank row under the title goes: the menu bar stays whole.
    ConSpareRow spare(2);
    con_set_attr(base);
    con_clear_rect(0, 0, CON_ROWS, CON_COLS);
    con_set_attr(con_title_attr(base));
    put_centred(0, con_str(4));
    put_centred(1, con_str(5));
    con_set_cursor(3, LIST_COL);
    con_put_string(con_str(6));
    draw_line_list();

    MenuItem* remembered = nullptr;
    InputEvent ev;
    for (;;) {
        con_menu_run(line_menu_items, &remembered, ev);
        if (con_hangup_signal) leave_on_hangup();
        if (ev.type == EV_MENU) {
            switch (ev.code) {
            case 1:
                return;
            case 2:
                // A line whose program runs a job of its own asks first.
                if (hangup_allowed(vt.cur_driver, current_of(vt.cur_driver))) disconnect_line(vt.cur_driver);
                leave_if_direct_line_ended();
                break;
            case 3:
                run_sibling("line");
                break;
            case 4:
                if (run_sibling("dial") == 16) return;
                break;
            case 5:
                con_show_help("velor.hlp", con_str(32), con_str(19));
                break;
            case 6:
                if (vt.cur_driver) current_of(vt.cur_driver) = -1;
                leave_program(0);
            default:
                break;
            }
        } else if (ev.type == EV_KEY) {
            if (ev.code == KEY_UP) move_selection(+1);
            else if (ev.code == KEY_DOWN) move_selection(-1);
            int n = 0;
            if (con_hotkey_number(ev, &n) && hotkey_switch(n, 0)) return;
        } else if (ev.type == EV_MOUSE && (ev.code == MOUSE_LEFT_PRESS || ev.code == MOUSE_LEFT_DOUBLE)) {
            int line = 0;
            Driver* d = line_under_pointer(&line);
            if (d == nullptr) continue;
            bool was_selected = d == vt.cur_driver && line == current_of(d);
            if (!was_selected) {
                unhighlight_selected();
                draw_line_row(LIST_TOP + list_index(d, line) - list_first, d, line, 1);
            }
            if (!con_wait_release(MOUSE_LEFT_RELEASE, MOUSE_LEFT_RELEASE)) leave_program(0);
            if (!was_selected) {
                if (vt.cur_driver) current_of(vt.cur_driver) = -1;
                vt.cur_driver = d;
                current_of(d) = static_cast<int16_t>(line);
            }
            // A click on the highlighted line enters it, and so does the
            // second press of a double click on any line.
            if (was_selected || ev.code == MOUSE_LEFT_DOUBLE) return;
        }
    }
}
