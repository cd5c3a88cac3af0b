// Placeholder until this part lands.
#include "velterm.h"

#include <cstdio>
void capture_screen() {}
void write_image_header(FILE*) {}
void write_image_rows(FILE*) {}
