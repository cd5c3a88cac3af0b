// Boxes that ask before something that cannot be undone (quit every line,
// hang up a line whose program is busy) and boxes that report a failure:
// their answer is only a key typed after the box appeared. Keys typed
// before it were meant for what was there before, and keys typed while it
// was up are no commands for what comes after it: both are dropped.
#include <algorithm>
#include <initializer_list>
#include <string>

#include "../console/events.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "velterm.h"

namespace {

enum : int { S_CONFIRM_KEYS = 114, S_REFUSE_KEYS = 115, S_CONFIRM_ANSWERS = 116, S_CLOSE = 117, S_HANGUP_ASK = 113 };

constexpr int BOX_LEFT = 8, BOX_COLS = 64, TEXT_COLS = BOX_COLS - 4;

void keys_of(int n, uint16_t keys[3], std::initializer_list<uint16_t> fallback) {
    if (con_parse_keys(con_str(n), keys) > 0) return;
    std::copy(fallback.begin(), fallback.end(), keys);
}

void put_centred(int row, const std::string& text) {
    const std::string t = text.substr(0, TEXT_COLS);
    con_set_cursor(row, BOX_LEFT + (BOX_COLS - static_cast<int>(t.size())) / 2);
    con_put_chars(reinterpret_cast<const uint8_t*>(t.data()), static_cast<int>(t.size()));
}

}  // namespace

bool confirm_ask(const std::string& question) {
    const int top = 9, rows = 5;
    const int old_shape = con_screen.cursor_shape;
    const uint16_t attr = con_screen.attr_word;
    const int row = con_screen.cursor_row, col = con_screen.cursor_col;
    con_set_cursor_shape(0);
    ConBlock saved = con_save_rect(top, BOX_LEFT, rows, BOX_COLS);
    ConSpareRow spare(CON_ROWS - 2);
    const uint16_t base = con_screen.base_attr;
    con_set_attr(base);
    con_clear_rect(top, BOX_LEFT, rows, BOX_COLS);
    con_set_attr(base | ATTR_BOLD);
    con_draw_box(top, BOX_LEFT, rows, BOX_COLS);
    con_set_attr(base);
    put_centred(top + 1, question);
    con_set_attr(con_title_attr(base));
    put_centred(top + 3, con_str(S_CONFIRM_ANSWERS));
    con_present();
    const uint64_t mark = con_input_mark();
    con_drop_keys_until(mark);
    uint16_t yes[3] = {}, no[3] = {};
    keys_of(S_CONFIRM_KEYS, yes, {'y', 'Y'});
    keys_of(S_REFUSE_KEYS, no, {'n', 'N', KEY_ESC});
    bool answer = false;
    for (;;) {
        uint16_t code = 0;
        if (!con_wait_key_after(mark, &code)) break;   // a hangup: nobody answers
        if (con_key_bound(code, yes)) answer = true;
        else if (!con_key_bound(code, no)) {
            con_beep();
            continue;
        }
        break;
    }
    con_drop_keys_until(con_input_mark());
    if (saved) con_restore_rect(saved, top, BOX_LEFT, rows, BOX_COLS);
    con_set_cursor_shape(old_shape);
    con_set_attr(attr);
    con_set_cursor(row, col);
    return answer;
}

void confirm_wait_close() {
    con_present();
    const uint64_t mark = con_input_mark();
    con_drop_keys_until(mark);
    for (;;) {
        uint16_t code = 0;
        if (!con_wait_key_after(mark, &code)) break;
        if (code == KEY_ENTER || code == KEY_ESC) break;
        con_beep();
    }
    con_drop_keys_until(con_input_mark());
}

const char* confirm_close_text() { return con_str(S_CLOSE); }

bool hangup_allowed(Driver* d, int line) {
    if (!d || line < 0) return true;
    std::string job;
    if (drv_busy(*d, line, &job).ax != 1) return true;
    const char* name = drv_line_name(*d, line);
    return confirm_ask(con_format(S_HANGUP_ASK, "ss", name ? name : "", job.empty() ? "a program" : job.c_str()));
}
