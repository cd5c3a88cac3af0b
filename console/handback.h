// What a program velterm started for the host hands back when it ends: the
// keys typed while it ran that were not its own (they go on to the host),
// and its messages (velterm shows them until a key, since its repaint
// would paint over anything the program wrote on the terminal).
//
// velterm makes a memory file and names its descriptor in VELOR_HANDBACK;
// the program appends records to it: a kind byte ('K' a key, 'M' a
// message), a 32-bit length (little-endian) and that many bytes. A key is
// its code (u16), its character (u32), then KeyInfo's id, mods (u8 each),
// uc (u32) and esc (u8). Records past HANDBACK_LIMIT are not written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "events.h"

inline constexpr size_t HANDBACK_LIMIT = size_t(4) << 20;

// --- The started program ---------------------------------------------------
// True when velterm gave a handback file (read from VELOR_HANDBACK once).
bool handback_open();
// Appends a key or a message; false when there is no handback file.
bool handback_key(const InputEvent& ev);
bool handback_message(const std::string& text);

// --- velterm -----------------------------------------------------------------
// A new handback file for the next program; -1 when none can be made. The
// descriptor is inherited (no close-on-exec) until handback_take.
int handback_begin();
struct Handback {
    std::vector<InputEvent> keys;
    std::vector<std::string> messages;
};
// Reads what the program left and closes the file; records cut short are
// dropped.
Handback handback_take(int fd);
