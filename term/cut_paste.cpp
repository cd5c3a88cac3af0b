// Placeholder until this part lands.
#include "velterm.h"

void cut_and_paste() {}
void paste_cut_file() {}
void write_cut_file(int, int, int, int) {}
void toggle_selection(int, int, int, int) {}
