// What the line loop, host I/O and the outer loop share among themselves.
#pragma once
#include "velterm.h"

// True while unread host bytes of that line wait in its buffer.
bool host_buffer_pending(Driver* d, int line);

// The line loop marks the time a line is shown, so that a hangup leaves
// with the line's screen saved (exit code 2) rather than with code 0.
void set_line_shown(bool shown);

