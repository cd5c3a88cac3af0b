// velterm, keys and mouse to the host.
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

int key_to_host(uint16_t code);
// A key event to the host: a character key in the shown line's character
// set (the bell instead when the set lacks it), any other key as key_to_host.
int key_event_to_host(const InputEvent& ev);
// The bytes of a key in the xterm profile (empty: the key sends nothing).
std::string xterm_key_bytes(uint16_t code, const EmuLine& e);
// The bytes xterm sends for a key as typed, every modifier in xterm's form
// and CSI 27;m;c~ where the host asked for modifyOtherKeys. Plain Enter
// gives CR (its sender applies the newline option); a character beyond
// ASCII that stays itself gives nothing (its sender encodes it, ESC first
// under Alt).
std::string xterm_keyinfo_bytes(const KeyInfo& k, const EmuLine& e);
void send_mouse_report(uint16_t mouse_code, int row, int col);
// A mouse event in the xterm profile (any button, the wheel, motion, with
// the modifiers held): reported as the host's tracking mode says when it
// tracks the mouse (true), else nothing is sent (false).
bool xterm_mouse_event(const EmuLine& e, const InputEvent& ev, int row, int col);
// Whether the right button goes to the host (it tracks the mouse and Shift
// is not held): else it is velterm's cut and paste.
bool xterm_mouse_takes_right(const EmuLine& e, const InputEvent& ev);
// The host is to be told nothing more of buttons pressed before (another
// line shown, a window closed).
void xterm_mouse_forget();
