// Placeholder until this part lands.
#include "image.h"
void con_save_screen(FILE*) {}
void con_load_screen(FILE*) {}
void con_write_text(FILE*, int, int, int, int) {}
