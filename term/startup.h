// velterm, start-up, driver discovery and command line.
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

struct VeltermState {
    std::vector<Driver*> drivers;             // every running driver, in interrupt order
    Driver* cur_driver = nullptr;             // whose current line is shown
    int direct_mode = 0;
    // velterm LINE: the line it was started for; velterm ends when it ends.
    Driver* direct_driver = nullptr;
    int direct_line = -1;
    int take_over = 0;                        // -d: a velterm holding a driver is asked to leave
    uint8_t prefix_key = 0x1D;                // xterm lines' command key (--prefix, VELOR_PREFIX)
};
extern VeltermState vt;

// The options before velterm's forms; a bad option ends the program (1).
struct VeltermOptions {
    bool help = false;
    bool version = false;
    int first = 1;  // index of the first form word in argv
};
// -d (--take-over, also /d before the forms) sets vt.take_over.
VeltermOptions parse_options(int argc, char** argv);
// Binds and holds every running driver; exits 1 with string 1 when none, or
// when a driver is held by another velterm (strings 61 to 63).
void find_drivers();
// Lets go of every hold (for a process that only looked, as tests do).
void release_drivers();
void apply_command_line(int argc, char** argv);    // argv[0] is the program name
int driver_count();                                // drivers found
// d's DriverInfo current, straight from its record: every host byte asks,
// and drv_open binds only records large enough to hold a DriverInfo.
inline int16_t& current_of(Driver* d) { return reinterpret_cast<DriverInfo*>(d->base + DRV_INFO_OFFSET)->current; }
