// The one-row text field editor of the sibling programs and of velterm's
// windows.
#include "field_edit.h"

#include <string>
#include <utf8proc.h>
#include <vector>

#include "../console/events.h"
#include "../console/screen.h"
#include "../emu/charset.h"
#include "../emu/grid.h"
#include "sibling_window.h"

namespace {

// The text as the characters the cursor moves over: single bytes, or in
// UTF-8 a character with the combining marks that go with it.
using Chars = std::vector<std::string>;

uint32_t first_code_point(const std::string& c) {
    utf8proc_int32_t cp = -1;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(c.data()), static_cast<utf8proc_ssize_t>(c.size()), &cp);
    return cp < 0 ? 0xFFFD : static_cast<uint32_t>(cp);
}

// Appends cp to the characters: to the last one when no character boundary
// lies between them (a combining mark), else as a new one at *pos.
void insert_char(Chars& chars, size_t* pos, uint32_t cp, bool utf8) {
    if (!utf8) {
        chars.insert(chars.begin() + static_cast<long>((*pos)++), std::string(1, static_cast<char>(cp)));
        return;
    }
    if (*pos > 0) {
        std::string& before = chars[*pos - 1];
        // The last code point of the character before the cursor.
        size_t at = before.size();
        while (at > 0 && (static_cast<unsigned char>(before[at - 1]) & 0xC0) == 0x80) --at;
        const uint32_t last = first_code_point(before.substr(at > 0 ? at - 1 : 0));
        if (!utf8proc_grapheme_break(static_cast<utf8proc_int32_t>(last), static_cast<utf8proc_int32_t>(cp))) {
            emu_utf8_append(cp, before);
            return;
        }
    }
    std::string c;
    emu_utf8_append(cp, c);
    chars.insert(chars.begin() + static_cast<long>((*pos)++), c);
}

Chars chars_of(const std::string& text, bool utf8) {
    Chars chars;
    size_t pos = 0;
    if (!utf8) {
        for (char c : text) chars.emplace_back(1, c);
        return chars;
    }
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
    while (left > 0) {
        utf8proc_int32_t cp = -1;
        utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        if (n <= 0) {
            // A stray byte is a character of its own, kept as it is.
            chars.emplace_back(1, static_cast<char>(*p));
            ++pos;
            n = 1;
        } else {
            insert_char(chars, &pos, static_cast<uint32_t>(cp), true);
        }
        p += n;
        left -= n;
    }
    return chars;
}

std::string text_of(const Chars& chars) {
    std::string s;
    for (const std::string& c : chars) s += c;
    return s;
}

size_t bytes_of(const Chars& chars) {
    size_t n = 0;
    for (const std::string& c : chars) n += c.size();
    return n;
}

// One cell a character: itself in ASCII, else its code page glyph or best
// fit.
uint8_t cell_of(const std::string& c, bool utf8) {
    if (!utf8) return static_cast<uint8_t>(c[0]);
    const uint32_t cp = first_code_point(c);
    return cp < 0x80 ? static_cast<uint8_t>(cp) : charset_cell_of(cp);
}

void field_draw(int row, int col, int width, const Chars& chars, size_t pos, size_t& offset, uint16_t attr,
                bool utf8) {
    if (pos < offset) offset = pos;
    if (pos >= offset + static_cast<size_t>(width)) offset = pos - static_cast<size_t>(width) + 1;
    con_set_attr(attr);
    con_clear_rect(row, col, 1, width);
    con_set_cursor(row, col);
    std::vector<uint8_t> shown;
    for (size_t i = offset; i < chars.size() && shown.size() < static_cast<size_t>(width); ++i)
        shown.push_back(cell_of(chars[i], utf8));
    con_put_chars(shown.data(), static_cast<int>(shown.size()));
    con_set_cursor(row, col + static_cast<int>(pos - offset));
}

// The character a key types, 0 for none.
uint32_t typed_char(const InputEvent& ev, bool utf8) {
    if (ev.code >= 0x20 && ev.code < 0x7F) return ev.code;
    if (utf8 && ev.ch >= 0xA0 && (ev.code == KEY_CHAR || (ev.code >= 0x80 && ev.code <= 0xFF))) return ev.ch;
    return 0;
}

int edit(int row, int col, int width, size_t limit, std::string& text, uint16_t attr, bool utf8) {
    if (width < 1) width = 1;
    Chars chars = chars_of(text, utf8);
    size_t pos = chars.size();
    size_t offset = 0;
    con_set_cursor_shape(1);
    for (;;) {
        field_draw(row, col, width, chars, pos, offset, attr, utf8);
        InputEvent ev;
        if (!sibling_next_event(ev)) return FIELD_HANGUP;
        if (ev.type != EV_KEY) continue;
        const uint16_t k = ev.code;
        if (k == KEY_ENTER || k == KEY_CTRL_ENTER) {
            text = text_of(chars);
            return FIELD_STORE;
        }
        if (k == KEY_ESC) return FIELD_CANCEL;
        if (k == KEY_BACKSPACE) {
            if (pos > 0) chars.erase(chars.begin() + static_cast<long>(--pos));
        } else if (k == KEY_DEL) {
            if (pos < chars.size()) chars.erase(chars.begin() + static_cast<long>(pos));
        } else if (k == KEY_LEFT) {
            if (pos > 0) --pos;
        } else if (k == KEY_RIGHT) {
            if (pos < chars.size()) ++pos;
        } else if (k == KEY_HOME) {
            pos = 0;
        } else if (k == KEY_END) {
            pos = chars.size();
        } else if (const uint32_t cp = typed_char(ev, utf8)) {
            std::string bytes;
            emu_utf8_append(cp, bytes);
            if ((utf8 ? bytes_of(chars) + bytes.size() : chars.size() + 1) > limit) {
                con_beep();
                continue;
            }
            insert_char(chars, &pos, cp, utf8);
        }
    }
}

}  // namespace

int field_edit(int row, int col, int width, size_t limit, std::string& text, uint16_t attr) {
    return edit(row, col, width, limit, text, attr, false);
}

int field_edit_utf8(int row, int col, int width, size_t limit, std::string& text, uint16_t attr) {
    return edit(row, col, width, limit, text, attr, true);
}
