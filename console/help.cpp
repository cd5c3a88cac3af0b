// Placeholder until this part lands.
#include "menu.h"
void con_show_help(const char*, const char*, const char*) {}
