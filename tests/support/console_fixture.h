// A fresh headless console for tests of the console library and its users:
// screen memory cleared, input state and queues empty, set up as a program
// would be (con_video_setup), with the tick counter at `ticks`.
#pragma once
#include <cstdint>
#include <cstring>

#include "console/events.h"
#include "console/screen.h"
#include "console/terminal.h"

inline void console_headless_reset(bool mono = false, uint16_t mono_attr = 0x07, uint16_t color_attr = 0x07,
                                   uint32_t ticks = 1000) {
    con_open_headless();
    con_set_headless_wait_hook(nullptr);
    // Drain whatever an earlier test left queued, ending with no button down.
    con_input.have_mouse = 1;
    con_queue_mouse(MouseState{});
    InputEvent ev;
    while (con_input_pending()) con_poll_event(ev);
    con_poll_event(ev);
    con_input = ConInputState{};
    con_screen = ConScreenState{};
    ScreenMemory* m = con_screen_memory();
    std::memset(m->cells, 0, sizeof m->cells);
    m->hw_row = m->hw_col = m->hw_shape = 0;
    con_set_display_mono(mono);
    con_set_ticks(ticks);
    con_video_setup(mono_attr, color_attr);
}
