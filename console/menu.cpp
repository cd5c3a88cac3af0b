// The bottom menu bar: items side by side on row 23 inside a double-line box
// on rows 22 to 24. The caller owns the event loop; the bar hands back every
// key and click it does not take.
#include "menu.h"

#include <string>

#include "bindings.h"
#include "screen.h"
#include "strings.h"
#include "terminal.h"

namespace {

constexpr int MENU_ROW = 23;

bool menu_item_enabled(const MenuItem* item) { return item->enabled == nullptr || item->enabled() != 0; }

// Items up to the end marker as layout, drawing and moving see it.
int menu_count(const MenuItem* items) {
    int n = 0;
    while (items[n].command != 0) ++n;
    return n;
}

// One event, sleeping while there is none. False when a hangup signal
// arrived: the caller gives up and leaves.
bool menu_next_event(InputEvent& ev) {
    for (;;) {
        if (con_hangup_signal) return false;
        con_poll_event(ev);
        if (ev.type != EV_NONE) return true;
        con_wait_input();
    }
}

}  // namespace

void con_menu_layout(MenuItem* items) {
    if (items[0].col != 0) return;
    int n = menu_count(items);
    if (n == 0) return;
    int total = 0;
    for (int i = 0; i < n; ++i) {
        items[i].width = static_cast<int16_t>(std::string(con_str(items[i].label)).size() + 2);
        total += items[i].width;
    }
    int gap = (CON_COLS - total) / (n + 1);
    int start = (CON_COLS - total - (n - 1) * gap) / 2;
    // Labels too long for one row: pack them from column 0 rather than
    // placing them off the screen.
    if (gap < 0) gap = 0;
    if (start < 0) start = 0;
    int col = start;
    for (int i = 0; i < n; ++i) {
        items[i].col = static_cast<int16_t>(col);
        col += items[i].width + gap;
    }
}

void con_menu_first(MenuItem* items, MenuItem** selected) {
    if (*selected != nullptr && menu_item_enabled(*selected)) return;
    for (MenuItem* it = items; it->command != 0; ++it) {
        if (menu_item_enabled(it)) {
            *selected = it;
            return;
        }
    }
}

void con_menu_draw(MenuItem* items, MenuItem* selected) {
    const uint16_t base = con_screen.base_attr;
    con_set_attr(base);
    con_draw_box(22, 0, 3, CON_COLS);
    for (MenuItem* it = items; it->command != 0; ++it) {
        if (it->col < 0 || it->col >= CON_COLS) continue;
        con_set_cursor(MENU_ROW, it->col);
        const char* label = con_str(it->label);
        if (it == selected) {
            con_set_attr(base | ATTR_BOLD);
            con_put_string("<");
            con_set_attr(base | ATTR_REVERSE);
            con_put_string(label);
            con_set_attr(base | ATTR_BOLD);
            con_put_string(">");
        } else {
            std::string text = "<" + std::string(label) + ">";
            con_set_attr(menu_item_enabled(it) ? static_cast<uint16_t>(base | ATTR_BOLD) : con_title_attr(base));
            con_put_string(text.c_str());
        }
    }
    con_set_attr(base);
}

void con_menu_mark(MenuItem* item, int on) {
    if (item == nullptr || item->width <= 2) return;
    const uint16_t base = con_screen.base_attr;
    con_set_attr(on ? base | ATTR_REVERSE : base | ATTR_BOLD);
    int cols = item->width - 2;
    if (item->col + 1 + cols > CON_COLS) cols = CON_COLS - item->col - 1;
    if (cols > 0) con_paint_rect(MENU_ROW, item->col + 1, 1, cols);
}

void con_menu_next(MenuItem* items, MenuItem** selected) {
    int n = menu_count(items);
    if (n == 0) return;
    int at = *selected ? static_cast<int>(*selected - items) : -1;
    for (int step = 1; step <= n; ++step) {
        MenuItem* it = &items[((at + step) % n + n) % n];
        if (menu_item_enabled(it)) {
            *selected = it;
            return;
        }
    }
}

void con_menu_prev(MenuItem* items, MenuItem** selected) {
    int n = menu_count(items);
    if (n == 0) return;
    int at = *selected ? static_cast<int>(*selected - items) : n;
    for (int step = 1; step <= n; ++step) {
        MenuItem* it = &items[((at - step) % n + n) % n];
        if (menu_item_enabled(it)) {
            *selected = it;
            return;
        }
    }
}

namespace {

// Moves the highlight from the selected item to `to`.
void menu_move_mark(MenuItem** selected, MenuItem* to) {
    if (*selected == to) return;
    con_menu_mark(*selected, 0);
    con_menu_mark(to, 1);
}

}  // namespace

void con_menu_run(MenuItem* items, MenuItem** selected, InputEvent& ev) {
    con_menu_layout(items);
    con_menu_first(items, selected);
    con_menu_draw(items, *selected);

    for (;;) {
        if (!menu_next_event(ev)) {
            ev.type = EV_NONE;
            ev.code = 0;
            return;
        }
        if (ev.type == EV_KEY) {
            if (ev.code == KEY_TAB || ev.code == KEY_SHIFT_TAB) {
                MenuItem* was = *selected;
                if (ev.code == KEY_TAB) con_menu_next(items, selected);
                else con_menu_prev(items, selected);
                if (*selected != was) {
                    con_menu_mark(was, 0);
                    con_menu_mark(*selected, 1);
                }
                continue;
            }
            if (ev.code == KEY_ENTER || ev.code == KEY_CTRL_ENTER) {
                // With nothing selectable Enter is an ordinary key.
                if (*selected == nullptr) return;
                ev.type = EV_MENU;
                ev.code = (*selected)->command;
                return;
            }
            for (MenuItem* it = items; it->label != 0; ++it) {
                if (con_key_bound(ev.code, it->keys) && menu_item_enabled(it)) {
                    menu_move_mark(selected, it);
                    *selected = it;
                    ev.type = EV_MENU;
                    ev.code = it->command;
                    return;
                }
            }
            return;
        }
        if (ev.type == EV_MOUSE && (ev.code == MOUSE_LEFT_PRESS || ev.code == MOUSE_LEFT_DOUBLE)) {
            const int row = con_input.last_mouse_row;
            const int col = con_input.last_mouse_col;
            MenuItem* hit = nullptr;
            for (MenuItem* it = items; it->label != 0; ++it) {
                if (row == MENU_ROW && it->col <= col && col < it->col + it->width && menu_item_enabled(it)) {
                    hit = it;
                    break;
                }
            }
            if (hit == nullptr) return;
            menu_move_mark(selected, hit);
            // Chosen on the press: the release may come anywhere, and what
            // is typed meanwhile is lost.
            if (!con_wait_release(MOUSE_LEFT_RELEASE, MOUSE_LEFT_RELEASE)) {
                *selected = hit;
                ev.type = EV_NONE;
                ev.code = 0;
                return;
            }
            *selected = hit;
            ev.type = EV_MENU;
            ev.code = hit->command;
            return;
        }
        if (ev.type == EV_MOUSE) {
            // A right click, or a button already held when the menu started,
            // is swallowed up to its release.
            if (ev.code == MOUSE_LEFT_RELEASE || ev.code == MOUSE_RIGHT_RELEASE) continue;
            if (!con_wait_release(MOUSE_LEFT_RELEASE, MOUSE_RIGHT_RELEASE)) {
                ev.type = EV_NONE;
                ev.code = 0;
                return;
            }
        }
    }
}
