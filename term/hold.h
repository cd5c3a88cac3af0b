// The hold on a driver (int<v>.term in the rendezvous directory): while a
// velterm holds a driver no other velterm uses its lines.
#pragma once
#include <csignal>
#include <string>

#include "../driver/driver.h"

// What a holder is asked to leave by: it saves the shown line's screen and
// ends as with the keep-lines key.
inline constexpr int HOLD_LEAVE_SIGNAL = SIGUSR1;

enum HoldResult { HOLD_TAKEN, HOLD_BUSY, HOLD_FAILED };

struct HoldOwner {
    long pid = 0;           // 0: the file names nobody
    std::string terminal;   // the holder's terminal, "?" for none
};

std::string hold_path(int vector);
// The hold file, made private (0600) if missing; -1 with errno when it
// cannot be had or is not a plain private file of this user (a symlink is
// never followed).
int hold_open(int vector);
// Takes the hold without waiting; on success our pid and terminal are
// written in the file.
HoldResult hold_take(int fd);
HoldOwner hold_read_owner(int fd);
// True when the owner is a running velterm of this user (not this process).
bool hold_owner_is_velterm(const HoldOwner& o);
// Asks a velterm owner to leave; false when it is not one or is gone.
bool hold_ask_leave(const HoldOwner& o);
// Waits up to timeout_s seconds for the hold: HOLD_BUSY when it was not
// released in time.
HoldResult hold_wait(int fd, int timeout_s);
