// A line's emulation state as bytes and back, so an xterm line's screens and
// modes outlive the program that shows them: both grids with their cells,
// the cursor and the pen, the scroll region, tabs, character sets, modes
// (mouse, bracketed paste, keypad ...), the saved cursors and the title.
//
// The bytes: "VLEMU\0\0\0", u32 version, u32 profile, the fields in a fixed
// order (little-endian), and a CRC-32 of everything before it. The reader
// takes nothing it has not checked: a wrong magic, version or CRC, a short
// or long record, or a value out of its range refuses the whole record.
#pragma once
#include <string>
#include <string_view>

#include "emu.h"

// 3 added the modifyOtherKeys level; a record of version 2 reads with it off.
inline constexpr uint32_t EMU_STATE_VERSION = 3;
inline constexpr uint32_t EMU_STATE_OLDEST_VERSION = 2;

// The state of an xterm line (a classic line has none of its own beyond
// the PC screen: the record is empty).
std::string emu_line_state_save(const EmuLine& line);
// Reads a record into `line`, a line of the same profile made as its owner
// makes it (its character set and options are kept). False, with `line`
// untouched and *why saying what is wrong, for anything but a whole,
// intact record of this version or an older one the reader knows. `used`
// gets the record's length (it may be followed by other bytes).
bool emu_line_state_load(EmuLine& line, std::string_view data, std::string* why, size_t* used = nullptr);

// CRC-32 (the ISO-HDLC polynomial), continuing from `crc` (0 to start).
uint32_t emu_crc32(const void* data, size_t n, uint32_t crc = 0);
