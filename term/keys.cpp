// Placeholder until this part lands.
#include "velterm.h"

int key_to_host(uint16_t) { return 0; }
void send_mouse_report(uint16_t, int, int) {}
