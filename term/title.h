// velterm, the outer terminal's title.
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

// "velor: LINE (DRIVER)" (string 50), then " - " and the title the line's
// host set for itself, if any; string 4 alone when no line is shown.
std::string title_for_line(Driver* d, int line);
void title_show_line();            // for the shown line (cur_driver's current)
void title_show_menu();
// The title a line's host asked for (UTF-8), kept per line for as long as
// velterm runs; shown at once when that line is shown.
void title_set_host(Driver* d, int line, const std::string& utf8);
