// The one-row text field editor of the sibling programs.
#include "field_edit.h"

#include <string>

#include "../console/events.h"
#include "../console/screen.h"
#include "sibling_window.h"

namespace {

// offset is the index of the first character shown. The caller keeps it between draws, so the view
// moves only when pos would leave the field.
void field_draw(int row, int col, int width, const std::string& text, size_t pos, size_t& offset, uint16_t attr) {
    if (pos < offset) offset = pos;
    // The cursor needs a cell even behind the last character: with width 10, pos 10 and offset 0,
    // offset becomes 1 and the cursor stands in the tenth cell.
    if (pos >= offset + static_cast<size_t>(width)) offset = pos - static_cast<size_t>(width) + 1;
    con_set_attr(attr);
    con_clear_rect(row, col, 1, width);
    con_set_cursor(row, col);
    std::string shown = offset < text.size() ? text.substr(offset, static_cast<size_t>(width)) : std::string();
    con_put_string(shown.c_str());
    con_set_cursor(row, col + static_cast<int>(pos - offset));
}

}  // namespace

int field_edit(int row, int col, int width, size_t limit, std::string& text, uint16_t attr) {
    // With width 0, field_draw would set offset to pos + 1 and put the cursor left of the field.
    if (width < 1) width = 1;
    // Keys change this copy, so Esc or a hangup leaves the caller's text untouched.
    std::string edit = text;
    size_t pos = edit.size();
    size_t offset = 0;
    con_set_cursor_shape(1);
    for (;;) {
        field_draw(row, col, width, edit, pos, offset, attr);
        InputEvent ev;
        if (!sibling_next_event(ev)) return FIELD_HANGUP;
        if (ev.type != EV_KEY) continue;
        const uint16_t k = ev.code;
        if (k == KEY_ENTER || k == KEY_CTRL_ENTER) {
            text = edit;
            return FIELD_STORE;
        }
        if (k == KEY_ESC) return FIELD_CANCEL;
        if (k == KEY_BACKSPACE) {
            if (pos > 0) edit.erase(--pos, 1);
        } else if (k == KEY_DEL) {
            if (pos < edit.size()) edit.erase(pos, 1);
        } else if (k == KEY_LEFT) {
            if (pos > 0) --pos;
        } else if (k == KEY_RIGHT) {
            if (pos < edit.size()) ++pos;
        } else if (k == KEY_HOME) {
            pos = 0;
        } else if (k == KEY_END) {
            pos = edit.size();
        } else if (k >= 0x20 && k < 0x7F) {
            // A text that arrives longer than limit is not cut; it only refuses insertions until
            // enough is deleted.
            if (edit.size() >= limit) {
                con_beep();
                continue;
            }
            edit.insert(pos++, 1, static_cast<char>(k));
        }
    }
}
