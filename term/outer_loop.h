// velterm, screen set-up, outer loop, exit.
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

void velterm_setup();          // bindings, colours, video set-up, cleared screen
[[noreturn]] void outer_loop();
// velterm LINE ends (code 0) once the line it was started for, up before,
// is no longer connected; other lines' ends and failed connects chosen in
// the menu leave it running.
void leave_if_direct_line_ended();
[[noreturn]] void leave_program(int code);
// After SIGHUP or SIGTERM (con_hangup_signal): leaves as the keep-lines key
// does when a line is shown (its screen saved, exit code 2), else with 0.
// Every loop that waits checks con_hangup_signal and calls this.
[[noreturn]] void leave_on_hangup();
