// Placeholder until this part lands.
#include "velterm.h"

void interpret_escape() {}
void set_private_mode() {}
void set_rendition(int) {}
