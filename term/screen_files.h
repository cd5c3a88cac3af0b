// velterm, per-line screen files.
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

std::string line_screen_path(int int_number, int line);   // "" when it cannot be formed
void save_line_screen(int int_number, int line);
// Returns 1 once the saved screen is loaded, else 0; the file is unlinked after the read attempt,
// even when its content is refused.
int restore_line_screen(int int_number, int line);
// Deletes the line's history too, even when no path can be formed.
void delete_line_screen(int int_number, int line);
