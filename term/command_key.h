// velterm, the command key of xterm lines and the boxes that ask.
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

enum class CommandKeyResult { to_host, taken, leave_loop };
// An xterm line's key: a command after the command key, a line switch,
// or the host's (to_host). leave_loop: the line loop returns (menu, hang-up).
// A key a view hands back (the scrollback's) goes to *replay.
CommandKeyResult command_key_take(const InputEvent& ev, InputEvent* replay);
uint8_t command_key_of_shown();          // the shown line's, else velterm's
std::string command_key_status();        // the status row of an xterm line
bool command_key_pending();
void command_key_reset();                // another line is shown
// Asks a y/n question in a box; true for yes. Only a key typed after the box
// appeared answers; keys typed before and while it shows are dropped.
bool confirm_ask(const std::string& question);
// After a failure box is drawn: waits for Enter or Esc typed after it
// appeared, dropping every other key (typed ahead, they are no commands).
void confirm_wait_close();
const char* confirm_close_text();        // the footer that says so
// Whether line `line` may be hung up now: yes when its program has no
// foreground job of its own, else as the user answers.
bool hangup_allowed(Driver* d, int line);
