// velterm, what the presenter draws (present_line.cpp).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../console/bindings.h"
#include "../console/events.h"
#include "../console/grid_frame.h"
#include "../driver/driver.h"
#include "../emu/emu.h"

struct InputEvent;

// The shown line's own screen when it is an xterm line (its alternate
// screen while that is on), else null.
const EmuGrid* shown_grid();
// Has the presenter draw the shown xterm line's screen under screen memory
// for as long as the line loop shows it.
void present_install();
// Rows 0..23 of screen memory see-through, when the shown line is an xterm
// line: called when such a line comes on the screen.
void present_see_through();
// The last mouse event's cell of the shown grid.
void mouse_grid_cell(int* row, int* col);
