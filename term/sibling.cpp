// Placeholder until this part lands.
#include "velterm.h"

int run_sibling(const char*) { return -1; }
