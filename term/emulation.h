// velterm, the emulation of each line (emu/).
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

// The line's emulator, made with its profile at first use; dropped with the
// line's host buffer when it connects or disconnects.
EmuLine& term_emu(Driver* d, int line);
void term_emu_drop(Driver* d, int line);
// The line's emulator when it has one (null otherwise).
EmuLine* term_emu_find(Driver* d, int line);
// A local command the shown line asked for while it was hidden runs now.
void term_emu_run_deferred();
// The shown line's emulator (a stand-in while term_emu_use set one, for tests).
EmuLine& shown_emu();
void term_emu_use(EmuLine* e);
// Points the emulation's hooks at velterm: replies with host_write, status
// text, local commands, the mouse position, titles and cut text.
void term_emu_hooks_install();
// The host's title of the shown line, on the status line.
void show_title(const std::string& text);
