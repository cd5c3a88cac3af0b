// Placeholder until this part lands.
#include "velterm.h"

int spawn_and_wait(const std::string&, char* const[], bool, int* err) { if (err) *err = 2; return -1; }
