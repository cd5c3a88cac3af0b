// Placeholder until this part lands.
#include "events.h"
ConInputState con_input;
void con_poll_event(InputEvent& ev) { ev.type = EV_NONE; }
void con_mouse_setup() {}
void con_mouse_show(int) {}
int con_mouse_cell(int*, int*) { return 0; }
void con_mouse_poll(InputEvent&) {}
int con_hotkey_number(const InputEvent&, int*) { return 0; }
void con_wait_key() {}
void con_queue_key(uint16_t) {}
void con_queue_mouse(const MouseState&) {}
bool con_input_pending() { return false; }
