// The line's bytes for the link's fuzz targets, fed from the link's clock
// (the link asks it before every byte): whenever the read buffer is used up
// the next piece goes in, and once the input runs out the clock jumps an
// hour on, past any deadline, so every call ends.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "transfer/link.h"

struct FuzzLineFeed {
    const uint8_t* at = nullptr;
    size_t left = 0;
    size_t piece = 1;
    uint64_t now = 0;
};
inline FuzzLineFeed fuzz_line;

inline uint64_t fuzz_line_clock() {
    LinkState& s = link_state;
    if (s.rindex >= s.rcount) {
        if (fuzz_line.left == 0) {
            fuzz_line.now += 3'600'000;
        } else {
            const size_t n = fuzz_line.left < fuzz_line.piece ? fuzz_line.left : fuzz_line.piece;
            memcpy(s.rbuf, fuzz_line.at, n);
            s.rcount = static_cast<int16_t>(n);
            s.rindex = 0;
            fuzz_line.at += n;
            fuzz_line.left -= n;
        }
    }
    return fuzz_line.now;
}

// A run's start: the link's buffer and time-out state cleared, the clock at
// the same time each run, far from any wrap.
inline void fuzz_line_start(const uint8_t* data, size_t size, size_t piece) {
    fuzz_line = FuzzLineFeed{data, size, piece, 1'000'000};
    link_state.rcount = link_state.rindex = 0;
    link_state.deadline = 0;
    link_state.error_count = 0;
}

inline bool fuzz_line_has_bytes() { return fuzz_line.left > 0 || link_state.rindex < link_state.rcount; }
