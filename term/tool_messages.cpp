// What a program started for the host said before it ended (a transfer
// tool's last message, its -v log), in a box that stays until a key: the
// terminal is repainted when velterm takes it back, so nothing the
// program wrote there would be seen.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "../console/events.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/sysfile.h"
#include "../console/terminal.h"
#include "../emu/charset.h"
#include "velterm.h"

namespace {

enum : int { S_ANY_KEY = 128 };

constexpr int BOX_LEFT = 3, BOX_COLS = 74, TEXT_LEFT = BOX_LEFT + 2, TEXT_COLS = BOX_COLS - 4;
constexpr int MAX_TEXT_ROWS = 16;

void put_row(int row, int col, const std::string& cells) {
    con_set_cursor(row, col);
    con_put_chars(reinterpret_cast<const uint8_t*>(cells.data()), static_cast<int>(cells.size()));
}

// The messages as rows of cells: code page 437 from the program's UTF-8,
// each message wrapped at the box's width; the last rows when there are
// more than fit.
std::vector<std::string> text_rows(const std::vector<std::string>& messages) {
    Charset utf8;
    const bool decode = charset_open(utf8, "UTF-8");
    std::vector<std::string> rows;
    for (const std::string& m : messages) {
        std::string cells = decode ? charset_text_cells(utf8, m) : m;
        for (char& c : cells)
            if (c == '\t' || c == '\r' || c == '\n') c = ' ';
        if (cells.empty()) rows.emplace_back();
        for (size_t at = 0; at < cells.size(); at += TEXT_COLS) rows.push_back(cells.substr(at, TEXT_COLS));
    }
    if (rows.size() > MAX_TEXT_ROWS) rows.erase(rows.begin(), rows.end() - MAX_TEXT_ROWS);
    return rows;
}

}  // namespace

void tool_messages_show(const std::string& program, const std::vector<std::string>& messages) {
    if (messages.empty()) return;
    if (con_is_headless()) {
        // No screen and nobody to press a key: where the program would
        // have written them.
        for (const std::string& m : messages) std::fprintf(stderr, "%s\n", safe_text(m).c_str());
        return;
    }
    const std::vector<std::string> rows = text_rows(messages);
    const int box_rows = static_cast<int>(rows.size()) + 4;
    const int top = std::max(0, (CON_ROWS - 1 - box_rows) / 2);
    const int old_shape = con_screen.cursor_shape;
    const uint16_t attr = con_screen.attr_word;
    const int row = con_screen.cursor_row, col = con_screen.cursor_col;
    con_set_cursor_shape(0);
    ConBlock saved = con_save_rect(top, BOX_LEFT, box_rows, BOX_COLS);
    const uint16_t base = con_screen.base_attr;
    con_set_attr(base);
    con_clear_rect(top, BOX_LEFT, box_rows, BOX_COLS);
    con_set_attr(base | ATTR_BOLD);
    con_draw_box(top, BOX_LEFT, box_rows, BOX_COLS);
    std::string name = program.substr(program.find_last_of('/') == std::string::npos ? 0 : program.find_last_of('/') + 1);
    name = " " + name.substr(0, TEXT_COLS - 2) + " ";
    put_row(top, BOX_LEFT + (BOX_COLS - static_cast<int>(name.size())) / 2, name);
    con_set_attr(base);
    for (size_t i = 0; i < rows.size(); ++i) put_row(top + 1 + static_cast<int>(i), TEXT_LEFT, rows[i]);
    std::string prompt = con_str(S_ANY_KEY);
    if (prompt.empty()) prompt = "Press a key to go on";
    prompt = prompt.substr(0, TEXT_COLS);
    con_set_attr(con_title_attr(base));
    put_row(top + box_rows - 2, BOX_LEFT + (BOX_COLS - static_cast<int>(prompt.size())) / 2, prompt);
    con_present();
    // Only a key typed after the box appeared closes it, and it goes no
    // further; keys typed before it are the host's and stay queued.
    const uint64_t mark = con_input_mark();
    uint16_t code = 0;
    con_wait_key_after(mark, &code);
    if (saved) con_restore_rect(saved, top, BOX_LEFT, box_rows, BOX_COLS);
    con_set_cursor_shape(old_shape);
    con_set_attr(attr);
    con_set_cursor(row, col);
    con_present();
}
