// Mouse reports in the xterm profile: every button, the wheel, the
// modifiers held and motion go to the host only while it tracks the mouse,
// in the encoding and with the motion it asked for. Shift with the right
// button stays velterm's cut and paste, as Shift takes the mouse back from
// the application on xterm.
#include <cstdio>
#include <string>

#include "../console/events.h"
#include "velterm.h"

namespace {

// What the host was last told: the buttons down, and the cell of the last
// report (motion reports only a change of cell).
uint8_t sent_buttons = 0;
int last_row = -1, last_col = -1;

std::string encode(const EmuLine& e, int button, bool release, int row, int col) {
    char buf[40];
    const int x = col + 1, y = row + 1;
    switch (e.mouse_encoding) {
    case EMU_MOUSE_SGR:
        std::snprintf(buf, sizeof buf, "\x1b[<%d;%d;%d%c", button, x, y, release ? 'm' : 'M');
        return buf;
    case EMU_MOUSE_URXVT:
        std::snprintf(buf, sizeof buf, "\x1b[%d;%d;%dM", (release ? 3 | (button & ~3) : button) + 32, x, y);
        return buf;
    default: {
        const char cb = static_cast<char>((release ? 3 | (button & ~3) : button) + 32);
        // Cells past 223 cannot be said in one byte.
        const char cx = static_cast<char>(x + 32 > 255 ? 255 : x + 32), cy = static_cast<char>(y + 32 > 255 ? 255 : y + 32);
        return std::string("\x1b[M") + cb + cx + cy;
    }
    }
}

// xterm's button numbers: left 0, middle 1, right 2.
int button_number(uint8_t bit) { return bit == 1 ? 0 : bit == 4 ? 1 : 2; }

int modifier_bits(const EmuLine& e, uint8_t mods) {
    if (e.mouse_mode == EMU_MOUSE_X10) return 0;
    return ((mods & KMOD_SHIFT) ? 4 : 0) | ((mods & KMOD_ALT) ? 8 : 0) | ((mods & KMOD_CTRL) ? 16 : 0);
}

}  // namespace

bool xterm_mouse_takes_right(const EmuLine& e, const InputEvent& ev) {
    return e.mouse_mode != EMU_MOUSE_OFF && !(ev.mods & KMOD_SHIFT);
}

void xterm_mouse_forget() {
    sent_buttons = 0;
    last_row = last_col = -1;
}

bool xterm_mouse_event(const EmuLine& e, const InputEvent& ev, int row, int col) {
    if (e.mouse_mode == EMU_MOUSE_OFF) {
        sent_buttons = 0;
        return false;
    }
    // A held button's report repeats at every poll: only new states count.
    if (!ev.fresh) return true;
    const int mods = modifier_bits(e, ev.mods);
    std::string report;
    if (ev.wheel) {
        if (e.mouse_mode != EMU_MOUSE_X10) report = encode(e, (ev.wheel > 0 ? 64 : 65) | mods, false, row, col);
    } else if (const uint8_t changed = static_cast<uint8_t>((ev.buttons ^ sent_buttons) & 7)) {
        for (uint8_t bit : {uint8_t{1}, uint8_t{4}, uint8_t{2}}) {
            if (!(changed & bit)) continue;
            const bool press = ev.buttons & bit;
            if (!press && e.mouse_mode == EMU_MOUSE_X10) continue;
            report += encode(e, button_number(bit) | mods, !press, row, col);
        }
        sent_buttons = ev.buttons & 7;
    } else if (ev.motion && (row != last_row || col != last_col)) {
        // Motion: with a button down under button-event tracking, with or
        // without one under any-event tracking.
        const uint8_t held = sent_buttons;
        if (held && e.mouse_mode >= EMU_MOUSE_BUTTON) {
            const uint8_t bit = (held & 1) ? 1 : (held & 4) ? 4 : 2;
            report = encode(e, 32 | button_number(bit) | mods, false, row, col);
        } else if (!held && e.mouse_mode == EMU_MOUSE_ANY) {
            report = encode(e, 32 | 3 | mods, false, row, col);
        }
    }
    last_row = row;
    last_col = col;
    if (!report.empty()) host_write(report.data(), report.size());
    return true;
}
