// Placeholder until this part lands.
#include "velterm.h"

VeltermState vt;
void find_drivers() {}
void apply_command_line(int, char**) {}
int driver_count() { return 0; }
int16_t& current_of(Driver* d) { return drv_info(*d)->current; }
