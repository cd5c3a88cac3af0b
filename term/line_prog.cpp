// line: shows the selected line's name, kind and target and lets the user
// edit the target that the driver uses at the line's next connect.
#include <cstring>
#include <string>

#include "../console/screen.h"
#include "../console/strings.h"
#include "field_edit.h"
#include "sibling_window.h"

namespace {

enum {
    S_ANY_KEY = 5, S_NOT_FREE = 6,
    S_TITLE = 10, S_FOOTER = 11, S_NAME = 12, S_KIND = 13, S_TARGET = 14,
    S_KIND_PTY = 15, S_KIND_UNKNOWN = 20, S_DIAL_LINE = 21, S_EMPTY = 22, S_TOO_LONG = 23,
};

constexpr size_t TARGET_MAX = DRV_TARGET_SIZE - 1;   // and its NUL

const char* kind_text(uint32_t kind) {
    if (kind >= KIND_PTY && kind <= KIND_DIAL) return con_str(S_KIND_PTY + static_cast<int>(kind - KIND_PTY));
    return con_str(S_KIND_UNKNOWN);
}

// The target as stored: up to its NUL within its 208 bytes.
std::string read_target(const uint8_t* params) {
    const char* t = reinterpret_cast<const char*>(params + DRV_TARGET_OFFSET);
    return std::string(t, strnlen(t, DRV_TARGET_SIZE));
}

// Shows a message with "press any key" under it, then waits.
void tell_and_wait(const SiblingWindow& w, int r, const std::string& text) {
    sibling_window_text(w, r, text, con_title_attr(con_screen.base_attr));
    sibling_window_text(w, r + 1, con_str(S_ANY_KEY), con_screen.base_attr);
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
    sibling_window_open(w, 8, 10, con_str(S_TITLE), con_str(S_FOOTER));
    const uint16_t base = con_screen.base_attr;
    sibling_window_text(w, 0, con_format(S_NAME, "s", drv_line_name(d, s.line)), base);
    sibling_window_text(w, 1, con_format(S_KIND, "s", kind_text(kind)), base);

    if (kind == KIND_DIAL) {
        tell_and_wait(w, 3, con_str(S_DIAL_LINE));
        sibling_window_close(w);
        return sibling_finish(0);
    }

    sibling_window_text(w, 3, con_str(S_TARGET), base);
    std::string target = read_target(params);
    const int field_row = w.top + 1 + 4;
    for (;;) {
        int r = field_edit(field_row, sibling_window_text_col(w), sibling_window_text_width(w), TARGET_MAX + 1,
                           target, static_cast<uint16_t>(base | ATTR_REVERSE));
        if (r != FIELD_STORE) break;
        if (target.empty()) {
            sibling_window_text(w, 6, con_str(S_EMPTY), con_title_attr(base));
            continue;
        }
        if (target.size() > TARGET_MAX) {
            sibling_window_text(w, 6, con_format(S_TOO_LONG, "d", static_cast<int>(TARGET_MAX)), con_title_attr(base));
            continue;
        }
        // A line taken meanwhile keeps the target it was connected with.
        LineEntry* e = drv_line(d, s.line);
        if (e == nullptr || e->state != LINE_FREE) {
            tell_and_wait(w, 6, con_str(S_NOT_FREE));
            break;
        }
        char* dst = reinterpret_cast<char*>(params + DRV_TARGET_OFFSET);
        std::memset(dst + target.size(), 0, DRV_TARGET_SIZE - target.size());
        std::memcpy(dst, target.data(), target.size());
        break;
    }
    sibling_window_close(w);
    return sibling_finish(0);
}
