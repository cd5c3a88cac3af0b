// Placeholder until this part lands.
#include "velterm.h"

std::string line_screen_path(int, int) { return {}; }
void save_line_screen(int, int) {}
int restore_line_screen(int, int) { return 0; }
void delete_line_screen(int, int) {}
