// Placeholder until this part lands.
#include "velterm.h"

KeyBinding hotkey_table[] = {{21, {}}, {22, {}}, {23, {}}, {24, {}}, {25, {}}, {45, {}}, {0, {}}};
void line_loop() {}
void show_status(const char*) {}
void show_statistics() {}
int hotkey_switch(int, int) { return 0; }
void disconnect_shown() {}
void line_lost() {}
