// UUCP lock files: LCK..NAME in the lock directory, holding the owner's
// pid as ten ASCII digits and a newline, so other programs that keep the
// convention leave a device alone while a line has it.
#pragma once
#include <string>

// The lock directory: VELOR_LOCK_DIR, else /var/lock.
std::string serial_lock_dir();

// The lock file's name for a device (its real path): the part after
// /dev/ with '/' as '_', e.g. LCK..ttyUSB0, LCK..pts_3.
std::string serial_lock_name(const std::string& real_device);

enum SerialLockResult { LOCK_TAKEN, LOCK_NO_DIR, LOCK_HELD, LOCK_FAILED };

// Takes the lock for the device: made whole under another name and linked
// into place, so nobody reads a half-written file; a lock whose pid is gone
// is removed and taken. LOCK_TAKEN with path set; LOCK_NO_DIR when the
// directory cannot be written (no lock file then); LOCK_HELD with *pid the
// holder (0: a file that names no pid); LOCK_FAILED with why.
SerialLockResult serial_lock_take(const std::string& real_device, std::string& path, long* pid, std::string& why);

// Removes the device's lock file when the pid it names is gone (a driver
// that ended without hanging up); true when one was removed.
bool serial_lock_sweep(const std::string& real_device);

// Removes the lock file if it is still ours.
void serial_lock_release(std::string& path);
