// line: shows the selected line's name, kind and target and lets the user
// edit the target that the driver uses at the line's next connect, and,
// when asked, keep it in the driver's line table for good.
#include <cctype>
#include <cstring>
#include <string>

#include "../console/screen.h"
#include "../console/strings.h"
#include "../lined/target.h"
#include "field_edit.h"
#include "sibling_window.h"

namespace {

enum {
    S_ANY_KEY = 5, S_NOT_FREE = 6,
    S_TITLE = 10, S_FOOTER = 11, S_NAME = 12, S_KIND = 13, S_TARGET = 14,
    S_KIND_PTY = 15, S_KIND_UNKNOWN = 20, S_DIAL_LINE = 21, S_KIND_MODEM = 24,
    S_KEEP_ASK = 22, S_KEEP_KEYS = 23, S_KEPT = 25, S_KEEP_SYSTEM = 26, S_KEEP_NOT_OWNED = 27, S_KEEP_IO = 28,
    S_KEEP_BAD = 29, S_KEEP_CHANGED = 37, S_KEEP_FAILED = 38, S_SET_NOW = 41, S_NOT_SET = 42,
};

// The window's interior rows.
enum { ROW_NAME = 0, ROW_KIND = 1, ROW_LABEL = 3, ROW_FIELD = 4, ROW_MESSAGE = 6, MESSAGE_ROWS = 2, ROW_PROMPT = 8,
       WINDOW_ROWS = ROW_PROMPT + 3 };

constexpr size_t TARGET_MAX = DRV_TARGET_SIZE - 1;   // and its NUL

const char* kind_text(uint32_t kind) {
    if (kind >= KIND_PTY && kind <= KIND_DIAL) return con_str(S_KIND_PTY + static_cast<int>(kind - KIND_PTY));
    if (kind == KIND_MODEM) return con_str(S_KIND_MODEM);
    return con_str(S_KIND_UNKNOWN);
}

// The target as stored: up to its NUL within its 208 bytes.
std::string read_target(const uint8_t* params) {
    const char* t = reinterpret_cast<const char*>(params + DRV_TARGET_OFFSET);
    return std::string(t, strnlen(t, DRV_TARGET_SIZE));
}

// A message on the message rows, broken at blanks where it is wider than a row.
void show_message(const SiblingWindow& w, const std::string& text, uint16_t attr) {
    const size_t width = static_cast<size_t>(sibling_window_text_width(w));
    size_t at = 0;
    for (int r = 0; r < MESSAGE_ROWS; ++r) {
        std::string part;
        if (at < text.size()) {
            size_t n = text.size() - at;
            if (n > width && r + 1 < MESSAGE_ROWS) {
                size_t blank = text.rfind(' ', at + width);
                n = blank != std::string::npos && blank > at ? blank - at : width;
            }
            part = text.substr(at, n);
            at += n;
            while (at < text.size() && text[at] == ' ') ++at;
        }
        sibling_window_text(w, ROW_MESSAGE + r, part, attr);
    }
}

// Shows a message with "press any key" under it, then waits.
void tell_and_wait(const SiblingWindow& w, int r, const std::string& text) {
    sibling_window_text(w, r, text, con_title_attr(con_screen.base_attr));
    sibling_window_text(w, r + 1, con_str(S_ANY_KEY), con_screen.base_attr);
    sibling_wait_key();
}

// Asks whether the stored target is to be kept in the line table too; only
// the yes key (string 23's first letter) says so.
bool ask_keep(const SiblingWindow& w) {
    sibling_window_text(w, ROW_PROMPT, con_str(S_KEEP_ASK), con_title_attr(con_screen.base_attr));
    const char yes = static_cast<char>(std::tolower(static_cast<unsigned char>(con_str(S_KEEP_KEYS)[0])));
    InputEvent ev;
    while (sibling_next_event(ev)) {
        if (ev.type != EV_KEY) continue;
        const uint8_t c = static_cast<uint8_t>(ev.code & 0xFF);
        return (ev.code >> 8) == 0 && yes != 0 && std::tolower(c) == yes;
    }
    return false;
}

// The driver writes the target into its line table; what it answered is
// shown until a key.
void keep(const SiblingWindow& w, Driver& d, int line, const std::string& target) {
    std::string said;
    const DrvResult r = drv_keep(d, line, target, &said);
    std::string text;
    bool kept = false;
    if (r.ax == 0) {
        kept = true;
        text = con_format(S_KEPT, "s", said.c_str());
    } else if (r.ax == 1) {
        int n = 0;
        switch (r.bx) {
        case DRV_KEEP_SYSTEM: n = S_KEEP_SYSTEM; break;
        case DRV_KEEP_NOT_OWNED: n = S_KEEP_NOT_OWNED; break;
        case DRV_KEEP_IO: n = S_KEEP_IO; break;
        case DRV_KEEP_BAD_TARGET: n = S_KEEP_BAD; break;
        case DRV_KEEP_CHANGED: n = S_KEEP_CHANGED; break;
        }
        text = n ? con_format(n, "s", said.c_str()) : con_format(S_KEEP_FAILED, "d", static_cast<int>(r.bx));
    } else {
        text = con_format(S_KEEP_FAILED, "d", static_cast<int>(r.bx));
    }
    const uint16_t base = con_screen.base_attr;
    show_message(w, text, kept ? base : con_title_attr(base));
    sibling_window_text(w, ROW_PROMPT, con_str(S_ANY_KEY), base);
    sibling_wait_key();
}

}  // namespace

int main(int argc, char** argv) {
    SiblingSetup s;
    if (int code = sibling_start(argc, argv, "line", s); code >= 0) return code;
    Driver& d = *s.driver;
    uint8_t* params = drv_params(d, s.line);
    if (params == nullptr) return sibling_finish(0);
    uint32_t kind = 0;
    std::memcpy(&kind, params + offsetof(LineParamsHead, kind), sizeof kind);

    SiblingWindow w;
    sibling_window_open(w, 8, WINDOW_ROWS, con_str(S_TITLE), con_str(S_FOOTER));
    const uint16_t base = con_screen.base_attr;
    sibling_window_text(w, ROW_NAME, con_format(S_NAME, "s", drv_line_name(d, s.line)), base);
    sibling_window_text(w, ROW_KIND, con_format(S_KIND, "s", kind_text(kind)), base);

    if (kind == KIND_DIAL) {
        tell_and_wait(w, ROW_LABEL, con_str(S_DIAL_LINE));
        sibling_window_close(w);
        return sibling_finish(0);
    }

    sibling_window_text(w, ROW_LABEL, con_str(S_TARGET), base);
    std::string target = read_target(params);
    const int field_row = w.top + 1 + ROW_FIELD;
    for (;;) {
        int r = field_edit(field_row, sibling_window_text_col(w), sibling_window_text_width(w), TARGET_MAX + 1,
                           target, static_cast<uint16_t>(base | ATTR_REVERSE));
        if (r != FIELD_STORE) break;
        // The driver's own check, in the line table's words: what it
        // refuses here it would refuse at the connect.
        if (std::string bad = target_check(kind, target); !bad.empty()) {
            show_message(w, bad, con_title_attr(base));
            continue;
        }
        // A connected serial or modem line takes new settings at once, on
        // the device it has, without a hang-up.
        LineEntry* e = drv_line(d, s.line);
        const bool serial = kind == KIND_SERIAL || kind == KIND_MODEM;
        if (e && e->state == LINE_CONNECTED && serial) {
            std::string said;
            const DrvResult set = drv_serial(d, s.line, target, &said);
            if (set.ax != 0) {
                show_message(w, con_format(S_NOT_SET, "s", said.c_str()), con_title_attr(base));
                continue;
            }
            char* dst = reinterpret_cast<char*>(params + DRV_TARGET_OFFSET);
            std::memset(dst + target.size(), 0, DRV_TARGET_SIZE - target.size());
            std::memcpy(dst, target.data(), target.size());
            show_message(w, con_format(S_SET_NOW, "s", said.c_str()), base);
            if (ask_keep(w)) keep(w, d, s.line, target);
            break;
        }
        // A line taken meanwhile keeps the target it was connected with.
        if (e == nullptr || e->state != LINE_FREE) {
            show_message(w, {}, base);
            tell_and_wait(w, ROW_MESSAGE, con_str(S_NOT_FREE));
            break;
        }
        char* dst = reinterpret_cast<char*>(params + DRV_TARGET_OFFSET);
        std::memset(dst + target.size(), 0, DRV_TARGET_SIZE - target.size());
        std::memcpy(dst, target.data(), target.size());
        show_message(w, {}, base);
        if (ask_keep(w)) keep(w, d, s.line, target);
        break;
    }
    sibling_window_close(w);
    return sibling_finish(0);
}
