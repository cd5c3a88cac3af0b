// The packet size option of the tools (frames are the engine's, host/proto).
#include <cerrno>
#include <cstdlib>

#include "link.h"

int16_t link_parse_packet_size(const char* text) {
    // strtol sets errno on overflow but never clears it, so an old ERANGE would pass for a new
    // one.
    errno = 0;
    long v = strtol(text, nullptr, 10);
    // Text without digits parses as 0 and so also gets the maximum.
    if (errno == ERANGE || v < 1 || v > LINK_MAX_DATA) return LINK_MAX_DATA;
    return static_cast<int16_t>(v);
}
