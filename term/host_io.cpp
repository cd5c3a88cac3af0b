// Placeholder until this part lands.
#include "velterm.h"

int host_read_byte(uint8_t*, int) { return -1; }
int host_write(const void*, size_t) { return -1; }
void host_buffer_drop(Driver*, int) {}
