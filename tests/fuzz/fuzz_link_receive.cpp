// link_receive on arbitrary line bytes. The bytes reach the link's read
// buffer in pieces of a size the input chooses, fed from the link's clock
// (asked before every byte); when they run out the clock jumps past the
// deadline, so every call ends. A packet handed back must be one that
// frames back into bytes the line could have carried.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "transfer/link.h"

namespace {

const uint8_t* feed = nullptr;
size_t feed_left = 0;
size_t piece = 1;
uint64_t now = 1'000'000;

uint64_t fuzz_now_ms() {
    LinkState& s = link_state;
    if (s.rindex >= s.rcount) {
        if (feed_left == 0) {
            now += 3'600'000;
        } else {
            size_t n = feed_left < piece ? feed_left : piece;
            memcpy(s.rbuf, feed, n);
            s.rcount = static_cast<int16_t>(n);
            s.rindex = 0;
            feed += n;
            feed_left -= n;
        }
    }
    return now;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    link_set_clock(LinkClock{fuzz_now_ms, 0});
    link_use_driver(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    piece = 1 + data[0] % LINK_MAX_DATA;
    now = 1'000'000;   // each run starts at the same time, far from any wrap
    feed = data + 1;
    feed_left = size - 1;
    link_state.rcount = link_state.rindex = 0;
    link_state.deadline = 0;
    link_state.error_count = 0;
    for (int calls = 0;; ++calls) {
        const bool had_bytes = feed_left > 0 || link_state.rindex < link_state.rcount;
        Packet* p = link_receive(30);
        FUZZ_CHECK(p != nullptr);
        FUZZ_CHECK(link_state.deadline == 0);
        FUZZ_CHECK(link_state.rindex >= 0 && link_state.rindex <= link_state.rcount &&
                   link_state.rcount <= LINK_MAX_DATA);
        if (p->type != PKT_RETRY) {
            FUZZ_CHECK(p->len <= LINK_MAX_DATA);
            FUZZ_CHECK(link_check(p->type, p->seq, p->len, p->data, p->len) == p->check);
            FUZZ_CHECK(!link_needs_escape(p->type) && !link_needs_escape(p->seq) && !link_needs_escape(p->len));
        }
        if (!had_bytes) break;
    }
    return 0;
}
