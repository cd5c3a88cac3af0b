// Placeholder until this part lands: headless screen memory only.
#include "terminal.h"

#include "console_internal.h"
#include "events.h"

volatile int con_hangup_signal = 0;
static ScreenMemory own_memory;
static uint32_t fake_ticks = 0;
static bool mono = false;

bool con_open_terminal() { return false; }
void con_open_headless() {}
bool con_is_headless() { return true; }
void con_close_terminal() {}
ScreenMemory* con_screen_memory() { return &own_memory; }
int con_screen_fd() { return -1; }
void con_present() {}
void con_present_paced() {}
void con_repaint() {}
int con_idle_wait(std::vector<pollfd>&, int) { return 0; }
void con_release_terminal() {}
void con_reclaim_terminal() {}
void con_set_ticks(uint32_t t) { fake_ticks = t; }
void con_set_display_mono(bool m) { mono = m; }
uint32_t con_ticks() { return fake_ticks; }
void con_input_pump() {}
bool con_display_mono() { return mono; }
bool con_mouse_available() { return true; }
void con_output_bell() {}
uint8_t* con_screen_cells() { return own_memory.cells; }
