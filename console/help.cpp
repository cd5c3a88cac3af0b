// The help viewer: one page of the help file in a framed window over the
// middle of the screen, closed by a key or a left click.
#include <string>

#include "events.h"
#include "menu.h"
#include "paths.h"
#include "screen.h"
#include "terminal.h"
#include "textfile.h"
#include "wrap.h"

namespace {

constexpr int HELP_TOP = 3, HELP_LEFT = 8, HELP_ROWS = 18, HELP_COLS = 64;
constexpr int HELP_LINES = 16;
constexpr size_t HELP_TEXT_COLS = HELP_COLS - 3;   // columns 10 to 70
// Only the first page is ever shown; a help file beyond this is damaged.
constexpr size_t HELP_FILE_LIMIT = 1 << 20;

// A text centred in the window's width on `row`; a text wider than the
// window is cut to it so that it never leaves the frame's row.
void help_put_centred(int row, const char* text) {
    std::string s(text ? text : "");
    if (s.size() > static_cast<size_t>(HELP_COLS)) s.resize(HELP_COLS);
    con_set_cursor(row, HELP_LEFT + (HELP_COLS - static_cast<int>(s.size())) / 2);
    con_put_string(s.c_str());
}

}  // namespace

void con_show_help(const char* file_name, const char* title, const char* footer, const char* section) {
    // A file that cannot be shown says why in the window: the user asked
    // for help and must not be left with nothing.
    TextReader file(velor_file(file_name), HELP_FILE_LIMIT, 0);
    ConBlock saved = con_save_rect(HELP_TOP, HELP_LEFT, HELP_ROWS, HELP_COLS);
    if (!saved) return;
    // The window leaves the cursor and pen as it found them: over a line,
    // they are its host's.
    const int row = con_screen.cursor_row, col = con_screen.cursor_col;
    const uint16_t attr = con_screen.attr_word;
    ConSpareRow spare(CON_ROWS - 2);

    const uint16_t base = con_screen.base_attr;
    con_set_attr(base);
    con_clear_rect(HELP_TOP, HELP_LEFT, HELP_ROWS, HELP_COLS);
    con_draw_box(HELP_TOP, HELP_LEFT, HELP_ROWS, HELP_COLS);
    con_set_attr(con_title_attr(base));
    help_put_centred(HELP_TOP, title);
    help_put_centred(HELP_TOP + HELP_ROWS - 1, footer);

    con_set_attr(base);
    std::string line;
    int shown = 0;
    if (section && file.is_open()) {
        // Read on to the section's heading; without one, from the start.
        TextReader again(velor_file(file_name), HELP_FILE_LIMIT, 0);
        bool found = false;
        while (!found && again.is_open() && again.get_line(line, 80)) {
            if (!line.empty()) line.pop_back();
            found = line == section;
        }
        if (found) {
            file = std::move(again);
            con_set_cursor(HELP_TOP + 1, HELP_LEFT + 2);
            con_put_string(line.substr(0, HELP_TEXT_COLS).c_str());
            shown = 1;
        }
    }
    if (!file.is_open()) {
        for (const std::string& piece : con_wrap(file.why(), HELP_TEXT_COLS, HELP_LINES)) {
            con_set_cursor(HELP_TOP + 1 + shown++, HELP_LEFT + 2);
            con_put_chars(reinterpret_cast<const uint8_t*>(piece.data()), static_cast<int>(piece.size()));
        }
    }
    for (int i = shown; file.is_open() && i < HELP_LINES; ++i) {
        // 80 bytes as a line buffer: 79 characters, the line end included;
        // the last one read (normally the line end) is not shown.
        if (!file.get_line(line, 80)) break;
        if (!line.empty()) line.pop_back();
        // Kept inside the frame: what ran past it would stay on the screen
        // after the window is restored.
        if (line.size() > HELP_TEXT_COLS) line.resize(HELP_TEXT_COLS);
        con_set_cursor(HELP_TOP + 1 + i, HELP_LEFT + 2);
        con_put_string(line.c_str());
    }
    file = TextReader();

    InputEvent ev;
    while (!con_hangup_signal) {
        con_poll_event(ev);
        if (ev.type == EV_KEY) break;
        if (ev.type == EV_MOUSE && ev.code == MOUSE_LEFT_RELEASE) break;
        con_wait_input();
    }
    con_restore_rect(saved, HELP_TOP, HELP_LEFT, HELP_ROWS, HELP_COLS);
    con_set_attr(attr);
    con_set_cursor(row, col);
}
