// What the screen and event code needs from the terminal layer.
#pragma once
#include <cstdint>

// Moves whatever the terminal has sent into the input queue; never waits.
// Does nothing headless.
void con_input_pump();
// The same, reading the terminal even when it was found drained just now
// (a mark of where the input stands must see all that was sent).
void con_input_pump_now();
// The display query: a terminal without colours counts as a monochrome
// monitor on a monochrome adapter (VELOR_DISPLAY=mono|color overrides).
bool con_display_mono();
// True when the mouse can report (a real terminal, or a headless script).
bool con_mouse_available();
// Queues the bell for the next frame.
void con_output_bell();
// The scroll window's screen and the cells it stands for (scroll.cpp);
// both null while it is off.
struct ConWindowAt {
    uint8_t* screen = nullptr;
    uint8_t* owner = nullptr;
};
extern ConWindowAt con_window_at;
// Screen memory to draw into; made on first use (own memory when no
// terminal has been opened).
uint8_t* con_screen_cells();
