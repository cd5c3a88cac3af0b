// link_receive on arbitrary line bytes, in pieces of a size the input
// chooses (fuzz_line_feed.h). A packet handed back must be one that
// frames back into bytes the line could have carried.
#include <cstring>
#include <vector>

#include "fuzz_line_feed.h"
#include "fuzz_support.h"
#include "transfer/link.h"


extern "C" int LLVMFuzzerInitialize(int*, char***) {
    link_set_clock(LinkClock{fuzz_line_clock, 0});
    link_use_driver(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The form both ends agreed on: a safe frame in the input switches it.
    proto_safe_frames = false;
    fuzz_line_start(data + 1, size - 1, 1 + data[0] % LINK_MAX_DATA);
    for (int calls = 0;; ++calls) {
        const bool had_bytes = fuzz_line_has_bytes();
        Packet* p = link_receive(30);
        FUZZ_CHECK(p != nullptr);
        FUZZ_CHECK(link_state.deadline == 0);
        FUZZ_CHECK(link_state.rindex >= 0 && link_state.rindex <= link_state.rcount &&
                   link_state.rcount <= LINK_MAX_DATA);
        if (p->type != PKT_RETRY) {
            FUZZ_CHECK(p->len <= (p->checked ? PROTO_BIG_DATA : LINK_MAX_DATA));
            // A classic frame's fields are never escape bytes: its check
            // byte was tested by the decoder against them.
            if (!p->checked)
                FUZZ_CHECK(!link_needs_escape(p->type) && !link_needs_escape(p->seq) && !link_needs_escape(p->len));
        }
        if (!had_bytes) break;
    }
    return 0;
}
