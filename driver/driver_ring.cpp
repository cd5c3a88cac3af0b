// DRV_READ: the consumer's side of a line's receive ring in shared memory.
// The driver appends and publishes head (release); we copy out and publish
// tail. A stalled ring is handed back to the driver with DRV_ROOM.
#include <cstring>

#include "driver.h"
#include "drv_errors.h"

// `size` is read once here: the mapping is shared and a later read could differ.
RingHeader* drv_ring(Driver& d, int line, uint32_t* size) {
    uint8_t* params = drv_params(d, line);
    if (!params) return nullptr;
    LineParamsHead head;
    std::memcpy(&head, params, sizeof head);
    uint64_t at = head.ring;
    if (at == 0 || at % 4 != 0 || at + sizeof(RingHeader) > d.size) return nullptr;
    auto* r = reinterpret_cast<RingHeader*>(d.base + at);
    uint32_t s = __atomic_load_n(&r->size, __ATOMIC_RELAXED);
    if (s == 0 || (s & (s - 1)) != 0 || at + sizeof(RingHeader) + s > d.size) return nullptr;
    *size = s;
    return r;
}

int drv_read(Driver& d, int line, void* buf, size_t room, int16_t* err) {
    int16_t dummy;
    if (!err) err = &dummy;
    LineEntry* e = drv_line(d, line);
    if (!e) {
        *err = DRV_ERR_BAD_LINE;
        return -1;
    }
    uint32_t size = 0;
    RingHeader* r = drv_ring(d, line, &size);
    if (!r || __atomic_load_n(&e->state, __ATOMIC_ACQUIRE) == LINE_FREE) {
        *err = DRV_ERR_NOT_CONNECTED;
        return -1;
    }
    // Flags before head: the driver sets RING_FAILED only after its last
    // byte is published, so an empty ring seen after the flag stays empty.
    uint32_t flags = __atomic_load_n(&r->flags, __ATOMIC_ACQUIRE);
    uint32_t head = __atomic_load_n(&r->head, __ATOMIC_ACQUIRE);
    uint32_t tail = __atomic_load_n(&r->tail, __ATOMIC_RELAXED);
    uint32_t avail = head - tail;
    if (avail > size) {  // a corrupt ring: never read outside it
        *err = DRV_ERR_LOST;
        return -1;
    }
    if (avail == 0) {
        if ((flags & RING_FAILED) || d.sock < 0) return 0;  // drained, and nothing more will come
        *err = DRV_NOTHING_YET;
        return -1;
    }
    if (room > 0x7fffffff) room = 0x7fffffff;
    uint32_t n = avail < room ? avail : static_cast<uint32_t>(room);
    if (n == 0) {
        *err = DRV_NOTHING_YET;
        return -1;
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(r + 1);
    uint32_t at = tail & (size - 1);
    uint32_t first = size - at < n ? size - at : n;
    std::memcpy(buf, data + at, first);
    if (first < n) std::memcpy(static_cast<uint8_t*>(buf) + first, data, n - first);
    // Sequentially consistent against the driver's "set stalled, look at
    // tail again": one of us sees the other, so a stall is never missed.
    __atomic_store_n(&r->tail, tail + n, __ATOMIC_SEQ_CST);
    __atomic_store_n(&r->reads, __atomic_load_n(&r->reads, __ATOMIC_RELAXED) + 1, __ATOMIC_RELEASE);
    // The stalled driver gets the ring back once it is half empty, not at
    // every read: one call per half ring instead of one per read.
    if (head - (tail + n) <= size / 2 && (__atomic_load_n(&r->flags, __ATOMIC_SEQ_CST) & RING_STALLED)) {
        __atomic_fetch_and(&r->flags, ~RING_STALLED, __ATOMIC_SEQ_CST);
        drv_room_nowait(d, line);
    }
    return static_cast<int>(n);
}

bool drv_ready(Driver& d, int line) {
    uint32_t size = 0;
    LineEntry* e = drv_line(d, line);
    RingHeader* r = e ? drv_ring(d, line, &size) : nullptr;
    if (!r || d.sock < 0 || __atomic_load_n(&e->state, __ATOMIC_ACQUIRE) == LINE_FREE) return true;
    if (__atomic_load_n(&r->flags, __ATOMIC_ACQUIRE) & RING_FAILED) return true;
    // Sequentially consistent against the driver's "publish head, look at
    // RING_WAITING": after our bit, either we see its data or it sees the bit.
    return __atomic_load_n(&r->head, __ATOMIC_SEQ_CST) != __atomic_load_n(&r->tail, __ATOMIC_RELAXED);
}
