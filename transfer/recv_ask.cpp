// The per-file box of velrecv.
#include "recv_ask.h"

#include "../console/events.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/sysfile.h"
#include "../console/terminal.h"

namespace {

constexpr int BOX_TOP = 8, BOX_LEFT = 4, BOX_ROWS = 8, BOX_COLS = 72;
constexpr int TEXT_LEFT = BOX_LEFT + 2, TEXT_WIDTH = BOX_COLS - 4;

// Long paths are shown by their end, where the name is.
void put_row(int row, const std::string& text) {
    std::string t = text.size() > TEXT_WIDTH ? "..." + text.substr(text.size() - (TEXT_WIDTH - 3)) : text;
    con_set_cursor(row, TEXT_LEFT);
    con_put_string(t.c_str());
}

}  // namespace

RecvAnswer recv_ask(const std::string& path, bool exists, bool may_replace) {
    if (con_is_headless()) return RecvAnswer::keep;
    const int old_row = con_screen.cursor_row, old_col = con_screen.cursor_col;
    const uint16_t old_attr = con_screen.attr_word;
    const int old_shape = con_screen.cursor_shape;
    con_set_cursor_shape(0);
    ConBlock saved = con_save_rect(BOX_TOP, BOX_LEFT, BOX_ROWS, BOX_COLS);
    con_set_attr(con_title_attr(con_screen.base_attr));
    con_clear_rect(BOX_TOP, BOX_LEFT, BOX_ROWS, BOX_COLS);
    con_draw_box(BOX_TOP, BOX_LEFT, BOX_ROWS, BOX_COLS);
    put_row(BOX_TOP + 1, con_str(44));
    // The path as it is on the PC, its control bytes (if any) made visible.
    put_row(BOX_TOP + 3, safe_text(path));
    put_row(BOX_TOP + 4, con_str(exists ? 45 : 46));
    put_row(BOX_TOP + 6, con_str(exists && may_replace ? 47 : 48));
    con_present();
    const uint64_t mark = con_input_mark();
    RecvAnswer answer = RecvAnswer::refuse;
    for (;;) {
        uint16_t code = 0;
        if (!con_wait_key_after(mark, &code)) break;
        const int c = code & 0xFF;
        if (c == 'y' || c == 'Y') answer = RecvAnswer::keep;
        else if ((c == 'r' || c == 'R') && exists && may_replace) answer = RecvAnswer::replace;
        else if (c == 'n' || c == 'N' || code == KEY_ESC) answer = RecvAnswer::refuse;
        else {
            con_beep();
            continue;
        }
        break;
    }
    con_restore_rect(saved, BOX_TOP, BOX_LEFT, BOX_ROWS, BOX_COLS);
    con_set_attr(old_attr);
    con_set_cursor(old_row, old_col);
    con_set_cursor_shape(old_shape);
    con_present();
    return answer;
}
