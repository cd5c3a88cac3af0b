// velterm, connecting, disconnecting, driver error texts.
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

int connect_line(Driver* d);
void disconnect_line(Driver* d);
void disconnect_all();
// The box of a driver error: the code's text from velor.err, and under it
// the driver's own words for this failure (the device and the cause), if any.
void show_driver_error(int code, Driver* d, const std::string& detail = {});
