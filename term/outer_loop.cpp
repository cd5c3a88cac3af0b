// Placeholder until this part lands.
#include "velterm.h"

#include <cstdlib>
void velterm_setup() {}
void outer_loop() { std::exit(0); }
void leave_program(int code) { std::exit(code); }
