// The scrollback view: the shown line's history above its live screen, moved
// through with the paging keys and the wheel. The line is not read while the
// view is open (the driver keeps what comes meanwhile), so nothing is lost
// and the live screen comes back as it was, then catches up.
#include "velterm.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "../console/events.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"

namespace {

constexpr int STR_VIEW_STATUS = 64;
constexpr int STR_SEARCH_UP = 94, STR_SEARCH_DOWN = 95, STR_NOT_FOUND = 96;
constexpr int VIEW_ROWS = 24;
constexpr int WHEEL_ROWS = 3;
constexpr size_t ROW_BYTES = CON_COLS * 2;

struct View {
    uint64_t kept = 0;              // history rows
    uint64_t back = 0;              // rows the view is above the live screen
    std::vector<uint8_t> live;      // the live screen's rows 0..24
    // An xterm line: its history rows and its live grid in a grid of the
    // live one's size, drawn by the presenter under the status row.
    const EmuGrid* live_grid = nullptr;
    bool reversed = false;          // the line's screen in reverse video (DECSCNM)
    EmuGrid grid;
    int rows = VIEW_ROWS;
    // The search: its text, its direction, and the match shown.
    std::u32string text;
    bool forward = false;
    SearchHit hit;
    std::string news;   // for the status row once, instead of the counter
};

uint64_t view_total(const View& v) { return v.kept + static_cast<uint64_t>(v.rows); }

// The rows of history and screen as the search reads them.
struct ViewRows : SearchRows {
    const View& v;
    mutable EmuGrid scratch;
    explicit ViewRows(const View& view) : v(view) {
        if (v.live_grid) emu_grid_init(scratch, 1, v.live_grid->cols);
    }
    uint64_t count() const override { return view_total(v); }
    void text(uint64_t at, SearchRow& out) const override {
        if (v.live_grid) {
            if (at < v.kept) {
                if (history_grid_row(at, scratch, 0)) search_row_from_grid(scratch, 0, out);
                else out = SearchRow{};
            } else {
                search_row_from_grid(*v.live_grid, static_cast<int>(at - v.kept), out);
            }
            return;
        }
        uint8_t row[ROW_BYTES];
        if (at < v.kept) {
            if (!history_row(at, row)) std::fill(row, row + ROW_BYTES, 0);
            search_row_from_cells(row, out);
        } else {
            search_row_from_cells(v.live.data() + (at - v.kept) * ROW_BYTES, out);
        }
    }
};

// The status row: the news of a search once, else where the view is.
void view_status(View& v) {
    if (!v.news.empty()) {
        show_status(v.news.c_str());
        v.news.clear();
        return;
    }
    show_status(con_format(STR_VIEW_STATUS, "ll", static_cast<long>(v.back), static_cast<long>(v.kept)).c_str());
}

// The match's view row, -1 when it is not in view.
int match_row(const View& v) {
    if (!v.hit.found) return -1;
    const uint64_t top = v.kept - v.back;
    if (v.hit.row < top || v.hit.row >= top + static_cast<uint64_t>(v.rows)) return -1;
    return static_cast<int>(v.hit.row - top);
}

void view_draw_grid(View& v) {
    for (int r = 0; r < v.rows; ++r) {
        const uint64_t at = v.kept - v.back + static_cast<uint64_t>(r);
        if (at < v.kept) {
            if (!history_grid_row(at, v.grid, r)) {
                emu_grid_erase(v.grid, r, 0, v.grid.cols, EmuCell{});
                emu_grid_set_wrapped(v.grid, r, false);
            }
        } else {
            emu_grid_copy_row(v.grid, r, *v.live_grid, static_cast<int>(at - v.kept), EmuCell{});
        }
        if (r == match_row(v))
            for (int c = v.hit.col; c < v.hit.col + v.hit.len && c < v.grid.cols; ++c)
                emu_grid_cell(v.grid, r, c).attr ^= EMU_ATTR_REVERSE;
        emu_grid_touch(v.grid, r);
    }
    emu_grid_compact_marks(v.grid);
    con_present_grid(&v.grid, 0, ConGridCursor{0, 0, false, 0}, v.reversed);
    view_status(v);
}

void view_draw(View& v) {
    if (v.live_grid) {
        view_draw_grid(v);
        return;
    }
    con_mouse_show(0);
    // Row r of the view is row (kept - back + r) of history + live screen.
    for (int r = 0; r < VIEW_ROWS; ++r) {
        const uint64_t at = v.kept - v.back + static_cast<uint64_t>(r);
        uint8_t* dst = con_cell(r, 0);
        if (at < v.kept) {
            if (!history_row(at, dst)) std::fill(dst, dst + ROW_BYTES, 0);
        } else {
            std::copy_n(v.live.data() + (at - v.kept) * ROW_BYTES, ROW_BYTES, dst);
        }
        // The match in reverse colours.
        if (r == match_row(v))
            for (int c = v.hit.col; c < v.hit.col + v.hit.len && c < CON_COLS; ++c) {
                uint8_t& a = dst[c * 2 + 1];
                a = static_cast<uint8_t>(((a & 0x07) << 4) | ((a & 0x70) >> 4) | (a & 0x88));
            }
    }
    con_mouse_show(1);
    view_status(v);
}

void view_move(View& v, int64_t rows) {
    const int64_t back = static_cast<int64_t>(v.back) + rows;
    v.back = static_cast<uint64_t>(std::clamp<int64_t>(back, 0, static_cast<int64_t>(v.kept)));
}

// The search text typed on the status row; false when it was left with Esc.
bool read_search_text(bool forward, std::u32string& text) {
    std::u32string typed;
    for (;;) {
        std::string shown;
        for (uint32_t c : typed) shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        show_status(con_format(forward ? STR_SEARCH_DOWN : STR_SEARCH_UP, "s", shown.c_str()).c_str());
        con_present();
        InputEvent ev;
        for (;;) {
            if (con_hangup_signal) return false;
            con_poll_event(ev);
            if (ev.type == EV_KEY) break;
            if (ev.type == EV_NONE) con_wait_input();
        }
        if (ev.code == KEY_ESC) return false;
        if (ev.code == KEY_ENTER || ev.code == KEY_CTRL_ENTER) {
            if (!typed.empty()) text = typed;
            return !text.empty();
        }
        if (ev.code == KEY_BACKSPACE) {
            if (!typed.empty()) typed.pop_back();
            continue;
        }
        const uint32_t ch = key_character(ev);
        if (ch >= 0x20 && ch != 0x7F) typed.push_back(ch);
    }
}

// The next match from the one shown (or from the view's edge going that
// way); the view scrolls to it, or the status row says there is none.
void view_search(View& v, bool forward) {
    ViewRows rows(v);
    const uint64_t top = v.kept - v.back;
    uint64_t row;
    int col;
    if (v.hit.found) {
        row = v.hit.row;
        col = v.hit.col;
    } else if (forward) {
        row = top;
        col = -1;
    } else {
        row = top + static_cast<uint64_t>(v.rows) - 1;
        col = CON_COLS * 4;
    }
    const SearchHit hit = search_find(rows, v.text, forward, row, col);
    if (!hit.found) {
        std::string shown;
        for (uint32_t c : v.text) shown += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
        v.news = con_format(STR_NOT_FOUND, "s", shown.c_str());
        return;
    }
    v.hit = hit;
    // Into view, a third from the top when it has to move.
    const uint64_t view_top = v.kept - v.back;
    if (hit.row < view_top || hit.row >= view_top + static_cast<uint64_t>(v.rows)) {
        const uint64_t want_top = hit.row > static_cast<uint64_t>(v.rows / 3) ? hit.row - v.rows / 3 : 0;
        const uint64_t clamped = std::min(want_top, v.kept);
        v.back = v.kept - clamped;
    }
}

}  // namespace

uint16_t scrollback_view(int start_rows, InputEvent* passed) {
    View v;
    const EmuLine& e = shown_emu();
    if (e.profile == EmuProfile::xterm && e.grid.rows > 0 && history_grid_rows() > 0) {
        v.live_grid = &emu_shown_grid(e);
        v.reversed = e.screen_reversed != 0;
        v.kept = history_grid_rows();
        v.rows = v.live_grid->rows;
    } else {
        v.kept = history_rows();
    }
    if (v.kept == 0) return 0;
    const int row = con_screen.cursor_row, col = con_screen.cursor_col;
    const int shape = con_screen.cursor_shape;
    const uint16_t attr = con_screen.attr_word;
    v.live.assign(con_cell(0, 0), con_cell(0, 0) + CON_CELLS_BYTES);
    if (v.live_grid) {
        emu_grid_init(v.grid, v.live_grid->rows, v.live_grid->cols);
        // The grid shows through rows 0..23 of screen memory.
        for (int r = 0; r < CON_ROWS - 1; ++r)
            for (int c = 0; c < CON_COLS; ++c) {
                con_cell(r, c)[0] = CON_SEE_THROUGH_CHAR;
                con_cell(r, c)[1] = CON_SEE_THROUGH_ATTR;
            }
    }
    view_move(v, start_rows);
    con_set_cursor_shape(0);

    uint16_t pass = 0;   // a key for the line loop
    for (bool open = true; open;) {
        view_draw(v);
        con_present();
        InputEvent ev;
        for (;;) {
            if (con_hangup_signal) {
                open = false;
                break;
            }
            con_poll_event(ev);
            if (ev.type != EV_NONE && !(ev.type == EV_MOUSE && (ev.code == MOUSE_LEFT_HELD || ev.code == MOUSE_RIGHT_HELD)))
                break;
            con_wait_input();
        }
        if (!open) break;
        if (ev.type == EV_MOUSE) {
            switch (ev.code) {
            case MOUSE_WHEEL_UP: view_move(v, WHEEL_ROWS); break;
            case MOUSE_WHEEL_DOWN: view_move(v, -WHEEL_ROWS); break;
            // The rows in view are on the screen: cut works on them as on
            // the live screen (a click pastes to the host, and leaves).
            case MOUSE_RIGHT_PRESS: cut_and_paste(); break;
            default: break;
            }
            continue;
        }
        if (ev.type != EV_KEY) continue;
        switch (ev.code) {
        case KEY_PGUP: view_move(v, v.rows); break;
        case KEY_PGDN: view_move(v, -v.rows); break;
        case KEY_UP: view_move(v, 1); break;
        case KEY_DOWN: view_move(v, -1); break;
        case KEY_HOME: v.back = v.kept; break;
        case KEY_END: v.back = 0; break;
        case KEY_ESC: open = false; break;
        default:
            // / searches down, ? up; n the same way again, N the other.
            if (const uint32_t ch = key_character(ev); ch == '/' || ch == '?') {
                const bool forward = ch == '/';
                if (read_search_text(forward, v.text)) {
                    v.forward = forward;
                    view_search(v, forward);
                }
                break;
            } else if ((ch == 'n' || ch == 'N') && !v.text.empty()) {
                view_search(v, ch == 'n' ? v.forward : !v.forward);
                break;
            }
            if (!con_key_bound(ev.code, hotkey_table[HK_SCROLLBACK])) {
                pass = ev.code;
                // The whole event: a character key carries its Unicode.
                if (passed) *passed = ev;
            }
            open = false;
            break;
        }
    }
    if (v.live_grid) con_present_grid(nullptr);
    std::copy(v.live.begin(), v.live.end(), con_cell(0, 0));
    con_set_attr(attr);
    con_set_cursor(row, col);
    con_set_cursor_shape(shape);
    return pass;
}
