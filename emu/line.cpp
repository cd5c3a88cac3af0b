// A line's emulator record and the replies to the host.
#include "emu.h"

#include "../console/screen.h"

namespace {

bool replies_held = false;

}  // namespace

EmuLine emu_line_new(EmuProfile profile) {
    EmuLine l;
    l.profile = profile;
    for (int c = 0; c < 80; ++c) l.tabs[c] = c % 8 == 0 && c > 0;
    return l;
}

void emu_hold_replies(bool hold) { replies_held = hold; }

void emu_reply(std::string_view bytes) {
    if (replies_held || !emu_hooks.reply) return;
    emu_hooks.reply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void emu_line_reverse_screen(EmuLine& l, bool on) {
    // The cells shown now are swapped: a second request in the same state
    // must not swap them back.
    if (on == (l.screen_reversed != 0)) return;
    con_reverse_rect(0, 0, 24, 80);
    l.screen_reversed = on ? 1 : 0;
}
