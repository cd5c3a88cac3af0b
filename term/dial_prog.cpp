// dial: asks for the address to dial on the selected line and stores it as
// the line's dial text; velterm then connects the line and enters it.
#include <cstring>
#include <string>

#include "../console/screen.h"
#include "../console/strings.h"
#include "field_edit.h"
#include "sibling_window.h"

namespace {

enum { S_ANY_KEY = 5, S_NOT_FREE = 6, S_TITLE = 30, S_FOOTER = 31, S_NAME = 32, S_PROMPT = 33, S_EMPTY = 34,
       S_TOO_LONG = 35, S_PROMPT_NUMBER = 36 };

constexpr size_t DIAL_MAX = DRV_DIAL_TEXT_SIZE - 1;   // and its NUL
// velterm connects the line when dial ends with this code.
constexpr int DIAL_CONNECT = 16;

}  // namespace

int main(int argc, char** argv) {
    SiblingSetup s;
    if (int code = sibling_start(argc, argv, "dial", s); code >= 0) return code;
    Driver& d = *s.driver;
    char* dial = drv_dial_text(d, s.line);
    if (dial == nullptr) return sibling_finish(0);

    SiblingWindow w;
    sibling_window_open(w, 9, 9, con_str(S_TITLE), con_str(S_FOOTER));
    const uint16_t base = con_screen.base_attr;
    sibling_window_text(w, 0, con_format(S_NAME, "s", drv_line_name(d, s.line)), base);
    // A modem line dials a number, any other an address.
    const uint8_t* params = drv_params(d, s.line);
    uint32_t kind = 0;
    if (params) std::memcpy(&kind, params + 4, sizeof kind);
    sibling_window_text(w, 2, con_str(kind == KIND_MODEM ? S_PROMPT_NUMBER : S_PROMPT), base);

    std::string text(dial, strnlen(dial, DRV_DIAL_TEXT_SIZE));
    if (text.size() > DIAL_MAX) text.resize(DIAL_MAX);
    const int field_row = w.top + 1 + 3;
    int code = 0;
    for (;;) {
        // The field takes one character more than fits, so that a text too
        // long is told rather than silently cut.
        int r = field_edit(field_row, sibling_window_text_col(w), static_cast<int>(DIAL_MAX) + 1, DIAL_MAX + 1, text,
                           static_cast<uint16_t>(base | ATTR_REVERSE));
        if (r != FIELD_STORE) break;
        if (text.empty()) {
            sibling_window_text(w, 5, con_str(S_EMPTY), con_title_attr(base));
            continue;
        }
        if (text.size() > DIAL_MAX) {
            sibling_window_text(w, 5, con_format(S_TOO_LONG, "d", static_cast<int>(DIAL_MAX)), con_title_attr(base));
            continue;
        }
        LineEntry* e = drv_line(d, s.line);
        if (e == nullptr || e->state != LINE_FREE) {
            sibling_window_text(w, 5, con_str(S_NOT_FREE), con_title_attr(base));
            sibling_window_text(w, 6, con_str(S_ANY_KEY), base);
            sibling_wait_key();
            break;
        }
        std::memset(dial + text.size(), 0, DRV_DIAL_TEXT_SIZE - text.size());
        std::memcpy(dial, text.data(), text.size());
        code = DIAL_CONNECT;
        break;
    }
    if (code != DIAL_CONNECT) sibling_window_close(w);
    return sibling_finish(code);
}
