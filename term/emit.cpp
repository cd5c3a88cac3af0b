// Placeholder until this part lands.
#include "velterm.h"

EmuState emu;
void emit(uint8_t) {}
void wrap_pending() {}
