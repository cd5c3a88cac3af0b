// velterm, the sibling programs and starting programs.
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

int run_sibling(const char* name);

// Starts a program and waits, with the terminal handed over around it and
// VELOR_SCREEN and PATH set for it. search: look the name up along PATH.
// Returns the exit status (128 + signal for a killed program; 255 when a
// started program's status could not be had), or -1 with *err set to the
// errno of the failed start: only a program that did not start gives -1.
int spawn_and_wait(const std::string& path, char* const argv[], bool search, int* err);
