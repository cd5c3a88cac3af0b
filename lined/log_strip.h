// The text of a line's output for a text log: controls and escape
// sequences removed by a small state machine of bounded state (no
// buffering, so a sequence cut by a read is simply continued at the next).
// It is not the emulator: nothing is drawn, only what a person would read
// is kept.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct LogStrip {
    uint8_t state = 0;
};

// Appends the text of the n bytes to *out (null: only scans): printable
// bytes (and every byte above 7Fh, which the line's charset decodes) with
// LF and TAB; CR, the other controls, DEL and every sequence (CSI, OSC, DCS
// and the other strings up to BEL or ST, ESC with its intermediates) go.
// Returns the bells that came outside a sequence.
size_t strip_feed(LogStrip& s, const uint8_t* p, size_t n, std::string* out);
