// Placeholder until this part lands.
#include "velterm.h"

int connect_line(Driver*) { return 0; }
void disconnect_line(Driver*) {}
void disconnect_all() {}
void show_driver_error(int, Driver*) {}
