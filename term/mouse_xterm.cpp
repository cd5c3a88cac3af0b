// Mouse reports in the xterm profile: the left button and the wheel go to
// the host only while it tracks the mouse, in the encoding it asked for.
// The right button is never reported: it is velterm's cut and paste.
#include <cstdio>
#include <string>

#include "../console/events.h"
#include "velterm.h"

namespace {

// The cell of the last report: a drag reports only a change of cell.
int last_row = -1, last_col = -1;

std::string encode(const EmuLine& e, int button, bool release, int row, int col) {
    char buf[40];
    const int x = col + 1, y = row + 1;
    switch (e.mouse_encoding) {
    case EMU_MOUSE_SGR:
        std::snprintf(buf, sizeof buf, "\x1b[<%d;%d;%d%c", button, x, y, release ? 'm' : 'M');
        return buf;
    case EMU_MOUSE_URXVT:
        std::snprintf(buf, sizeof buf, "\x1b[%d;%d;%dM", (release ? 3 : button) + 32, x, y);
        return buf;
    default: {
        const char cb = static_cast<char>((release ? 3 : button) + 32);
        return std::string("\x1b[M") + cb + static_cast<char>(x + 32) + static_cast<char>(y + 32);
    }
    }
}

}  // namespace

bool xterm_mouse_event(const EmuLine& e, uint16_t code, int row, int col) {
    if (e.mouse_mode == EMU_MOUSE_OFF) return false;
    std::string report;
    switch (code) {
    case MOUSE_LEFT_PRESS:
    case MOUSE_LEFT_DOUBLE:
        report = encode(e, 0, false, row, col);
        break;
    case MOUSE_LEFT_RELEASE:
        if (e.mouse_mode == EMU_MOUSE_X10) break;
        report = encode(e, 0, true, row, col);
        break;
    case MOUSE_LEFT_HELD:
        // Motion with the button down, for button-event and any-event tracking.
        if (e.mouse_mode < EMU_MOUSE_BUTTON || (row == last_row && col == last_col)) break;
        report = encode(e, 32, false, row, col);
        break;
    case MOUSE_WHEEL_UP:
    case MOUSE_WHEEL_DOWN:
        if (e.mouse_mode == EMU_MOUSE_X10) break;
        report = encode(e, code == MOUSE_WHEEL_UP ? 64 : 65, false, row, col);
        break;
    default: return false;
    }
    last_row = row;
    last_col = col;
    if (!report.empty()) host_write(report.data(), report.size());
    return true;
}
