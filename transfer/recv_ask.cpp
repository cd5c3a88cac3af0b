// The per-file box of velrecv.
#include "recv_ask.h"

#include "../console/box.h"
#include "../console/events.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/sysfile.h"
#include "../console/terminal.h"

namespace {

// Shows one received file in a fixed box and turns the key pressed into a RecvAnswer. The box is
// opened, filled row by row and presented, then keys are read; it is closed and the screen
// presented again before the answer goes back.
constexpr int BOX_TOP = 8, BOX_LEFT = 4, BOX_ROWS = 8, BOX_COLS = 72;
constexpr int TEXT_LEFT = BOX_LEFT + 2, TEXT_WIDTH = BOX_COLS - 4;

// Long paths are shown by their end, where the name is.
void put_row(int row, const std::string& text) {
    // TEXT_WIDTH is 68, so a 100-byte path becomes "..." and its last 65 bytes.
    std::string t = text.size() > TEXT_WIDTH ? "..." + text.substr(text.size() - (TEXT_WIDTH - 3)) : text;
    con_set_cursor(row, TEXT_LEFT);
    con_put_string(t.c_str());
}

}  // namespace

RecvAnswer recv_ask(const std::string& path, bool exists, bool may_replace) {
    if (con_is_headless()) return RecvAnswer::keep;
    ConBox box = con_box_open(BOX_TOP, BOX_LEFT, BOX_ROWS, BOX_COLS);
    con_set_attr(con_title_attr(con_screen.base_attr));
    con_clear_rect(BOX_TOP, BOX_LEFT, BOX_ROWS, BOX_COLS);
    con_draw_box(BOX_TOP, BOX_LEFT, BOX_ROWS, BOX_COLS);
    put_row(BOX_TOP + 1, con_str(44));
    // The path as it is on the PC, its control bytes (if any) made visible.
    put_row(BOX_TOP + 3, safe_text(path));
    put_row(BOX_TOP + 4, con_str(exists ? 45 : 46));
    // Must use the same condition as the r key below, so the prompt matches the keys that count.
    put_row(BOX_TOP + 6, con_str(exists && may_replace ? 47 : 48));
    con_present();
    const int a = con_box_answer(con_input_mark(), -1, [&](uint16_t code) {
        // Letters are compared by the low byte, Esc by the whole code.
        const int c = code & 0xFF;
        if (c == 'y' || c == 'Y') return static_cast<int>(RecvAnswer::keep);
        if ((c == 'r' || c == 'R') && exists && may_replace) return static_cast<int>(RecvAnswer::replace);
        if (c == 'n' || c == 'N' || code == KEY_ESC) return static_cast<int>(RecvAnswer::refuse);
        return -1;
    });
    con_box_close(box);
    con_present();
    // A negative result means no answer was given, and the file is then refused.
    return a < 0 ? RecvAnswer::refuse : static_cast<RecvAnswer>(a);
}
