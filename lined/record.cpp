// The record file: header, DriverInfo, line table, parameter records, name
// texts and the receive rings, shared with every client through the file.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "lined.h"

namespace {

// Builds the mapped file that the driver shares with its clients, and changes it in place later.
// record_create works out where each table begins, makes and maps the file, and keeps the offsets
// of each slot in the Record; record_set_driver and record_set_line then fill in the
// configuration, and a reload calls the same two on the live mapping. Places in the file are
// offsets from its start, as each process may map it at another address. Full names, log names and
// options are also kept in the driver's own memory.
uint32_t align_up(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

}  // namespace

// strnlen bounds the read to the field, so a text that fills it without a terminator doesn't run
// on into the bytes behind it.
std::string Record::target(int i) const {
    const char* t = reinterpret_cast<const char*>(params(i) + DRV_TARGET_OFFSET);
    return std::string(t, strnlen(t, DRV_TARGET_SIZE));
}

std::string Record::dial_text(int i) const {
    const char* t = reinterpret_cast<const char*>(params(i) + DRV_DIAL_TEXT_OFFSET);
    return std::string(t, strnlen(t, DRV_DIAL_TEXT_SIZE));
}

// Near the maximum the spare slots shrink, down to none for a table of LINED_MAX_LINES lines.
uint32_t record_room(size_t lines) {
    return static_cast<uint32_t>(std::min(LINED_MAX_LINES, lines + LINED_SPARE_LINES));
}

std::string record_create(const std::string& path, const DriverConf& conf, int vector, Record& rec) {
    const uint32_t n = static_cast<uint32_t>(conf.lines.size());
    // Room for lines a re-read table adds: the file's size is fixed once
    // clients have mapped it. Spare rings are never touched, so they cost
    // neither memory nor disk.
    const uint32_t room = record_room(n);
    // The tables follow one another, each sized for room slots and not for the n lines in use, so
    // that a line added later finds its place in every table.
    uint32_t lines_at = DRV_INFO_OFFSET + sizeof(DriverInfo);
    uint32_t params_at = align_up(lines_at + room * sizeof(LineEntry), 16);
    uint32_t options_at = params_at + room * DRV_PARAMS_SIZE;
    uint32_t status_at = options_at + room * static_cast<uint32_t>(sizeof(LineOptions));
    uint32_t names_at = status_at + room * static_cast<uint32_t>(sizeof(LineStatus));
    uint32_t names_size = LINED_DRIVER_NAME_ROOM + room * LINED_LINE_NAME_ROOM;
    // Rings on page boundaries, each its header and a power-of-two data area.
    uint32_t ring_stride = align_up(sizeof(RingHeader) + LINED_RING_SIZE, 4096);
    // Rounds up to a page: names that end at 4097 put the first ring at 8192.
    uint32_t rings_at = align_up(names_at + names_size, 4096);
    // Summed in 64 bits, where a large table can't wrap. The limit below then keeps the 32-bit
    // size in the header and the 32-bit ring offsets in the loop from overflowing.
    uint64_t total = static_cast<uint64_t>(rings_at) + static_cast<uint64_t>(room) * ring_stride;
    if (total > 0x7fffffff) return "the line table is too large";

    unlink(path.c_str());  // a stale file of a driver that is gone
    // O_EXCL makes the open fail if something has appeared at the path since the unlink, so the
    // file mapped here is a new, empty one.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return path + ": " + std::strerror(errno);
    // The added bytes read as zeros, and fields that are not set below, such as a ring's head and
    // tail, rely on that.
    if (ftruncate(fd, static_cast<off_t>(total)) != 0) {
        std::string e = path + ": " + std::strerror(errno);
        close(fd);
        unlink(path.c_str());
        return e;
    }
    void* m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping stays valid without the descriptor.
    close(fd);
    if (m == MAP_FAILED) {
        unlink(path.c_str());
        return path + ": cannot map: " + std::strerror(errno);
    }
    // Reached here and there, never in order (see drv_open): no read-around.
    madvise(m, total, MADV_RANDOM);
    rec.base = static_cast<uint8_t*>(m);
    rec.size = total;
    uint8_t* b = rec.base;
    std::memcpy(b + 2, DRV_SIGNATURE, sizeof DRV_SIGNATURE);
    b[7] = DRV_LAYOUT_VERSION;
    uint32_t size32 = static_cast<uint32_t>(total);
    std::memcpy(b + 8, &size32, 4);
    std::memcpy(b + DRV_STATUS_TABLE_OFFSET, &status_at, 4);

    rec.lines_at = lines_at;
    rec.driver_name_at = names_at;
    rec.params_at.clear();
    rec.ring_at.clear();
    rec.options_at.clear();
    rec.name_at.clear();
    rec.status_at.clear();
    // One element for each slot, the spare ones included, because record_set_line stores by slot
    // number without growing these.
    rec.opts.assign(room, LineOptions{});
    rec.log_specs.assign(room, std::string());
    rec.kinds.assign(room, 0);
    rec.rows.assign(room, LINE_DEFAULT_ROWS);
    rec.cols.assign(room, LINE_DEFAULT_COLS);
    rec.names.assign(room, std::string());
    for (uint32_t i = 0; i < room; ++i) {
        rec.params_at.push_back(params_at + i * DRV_PARAMS_SIZE);
        rec.options_at.push_back(options_at + i * static_cast<uint32_t>(sizeof(LineOptions)));
        rec.name_at.push_back(names_at + LINED_DRIVER_NAME_ROOM + i * LINED_LINE_NAME_ROOM);
        rec.ring_at.push_back(rings_at + i * ring_stride);
        rec.status_at.push_back(status_at + i * static_cast<uint32_t>(sizeof(LineStatus)));
        // Set for spare slots too, since record_set_line doesn't write it when a line is added.
        rec.status(static_cast<int>(i))->size = sizeof(LineStatus);
    }
    DriverInfo* info = rec.info();
    record_set_driver(rec, conf);
    info->lines = lines_at;
    info->int_number = static_cast<uint16_t>(vector);
    // No line is shown yet. A zero would name the first line, and marks_output would then give it
    // no activity or bell mark.
    info->current = -1;
    for (uint32_t i = 0; i < n; ++i) record_set_line(rec, static_cast<int>(i), conf.lines[i]);
    // Stored after the entries it counts have been filled.
    info->line_count = static_cast<uint16_t>(n);
    return {};
}

// Also runs on a live mapping. The name is cut to one byte less than its room, so the cleared area
// always ends it with a zero.
void record_set_driver(Record& rec, const DriverConf& conf) {
    DriverInfo* info = rec.info();
    std::string name = conf.name.substr(0, LINED_DRIVER_NAME_ROOM - 1);
    std::memset(rec.base + rec.driver_name_at, 0, LINED_DRIVER_NAME_ROOM);
    std::memcpy(rec.base + rec.driver_name_at, name.data(), name.size());
    info->name = rec.driver_name_at;
    info->flags = conf.flags;
}

// Fills slot i for a new table or a reload. The driver's own copies change at once, but the
// options in the file change just for a free line. The file holds the name cut to its room, while
// rec.names keeps it whole, and a reload matches lines by the whole name.
void record_set_line(Record& rec, int i, const LineConf& lc) {
    rec.opts[i] = lc.options;
    rec.log_specs[i] = lc.log;
    rec.kinds[i] = lc.kind;
    rec.names[i] = lc.name;
    uint8_t* b = rec.base;
    LineEntry* e = rec.entry(i);
    std::memset(b + rec.name_at[i], 0, LINED_LINE_NAME_ROOM);
    std::memcpy(b + rec.name_at[i], lc.name.data(), std::min<size_t>(lc.name.size(), LINED_LINE_NAME_ROOM - 1));
    e->name = rec.name_at[i];
    e->params = rec.params_at[i];
    // The rest of a connected line's record is its connect's; the target
    // is read at the next one.
    uint8_t* p = rec.params(i);
    if (__atomic_load_n(&e->state, __ATOMIC_ACQUIRE) == LINE_FREE) {
        LineParamsHead h{};
        h.ring = rec.ring_at[i];
        h.kind = lc.kind;
        h.options = rec.options_at[i];
        // The size is the one kept for the slot, not a value of the table.
        h.rows = rec.rows[i];
        h.cols = rec.cols[i];
        std::memcpy(p, &h, sizeof h);
        std::memcpy(b + rec.options_at[i], &lc.options, sizeof(LineOptions));
        rec.ring(i)->size = LINED_RING_SIZE;
    }
    std::memset(p + DRV_TARGET_OFFSET, 0, DRV_TARGET_SIZE);
    std::memcpy(p + DRV_TARGET_OFFSET, lc.target.data(), std::min<size_t>(lc.target.size(), DRV_TARGET_SIZE - 1));
}

// Turns a slot into a hole without moving the lines after it, whose numbers clients may be using.
// The name is cleared before the release store, so a reader that sees LINE_GONE with an acquire
// load also sees the name gone.
void record_set_hole(Record& rec, int i) {
    rec.names[i].clear();
    std::memset(rec.base + rec.name_at[i], 0, LINED_LINE_NAME_ROOM);
    __atomic_store_n(&rec.entry(i)->state, LINE_GONE, __ATOMIC_RELEASE);
}

// A second call does nothing. The file stays on disk, and the offsets kept in rec must not be used
// until it is mapped again.
void record_unmap(Record& rec) {
    if (rec.base) munmap(rec.base, rec.size);
    rec.base = nullptr;
    rec.size = 0;
}
