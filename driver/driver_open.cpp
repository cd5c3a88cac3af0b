// Finding a driver at a vector and checked far references into its record.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <cstring>

#include "driver.h"
#include "paths.h"

// Maps the shared record of the driver at a vector, connects to its socket, and turns offsets
// stored in the record into pointers. drv_open hands out a Driver only after the signature matched
// and a DRV_INFO call was answered. The line accessors start from drv_info, since an index is
// checked against its line count, and test each offset against the mapping before using it. A
// failed check gives null, empty text, zero flags or defaults. Pointers returned into the mapping
// die with the Driver, which unmaps it here.
Driver::~Driver() {
    if (sock >= 0) close(sock);
    if (base) munmap(base, size);
}

// Empty when there is no run directory or v is out of range; drv_open and drv_connect_socket take
// an empty path as failure. The number is written in hex, so 96, if in range, gives "int60".
static std::string vector_file(int v, const char* suffix) {
    std::string dir = run_dir();
    if (dir.empty() || v < DRV_FIRST_VECTOR || v > DRV_LAST_VECTOR) return {};
    char name[32];
    std::snprintf(name, sizeof name, "int%02x%s", v, suffix);
    return path_join(dir, name);
}

std::string drv_record_path(int v) { return vector_file(v, ""); }
std::string drv_socket_path(int v) { return vector_file(v, ".sock"); }

int drv_connect_socket(const std::string& path) {
    sockaddr_un addr{};
    // A path exactly as long as sun_path is refused too, because the copy below also needs room
    // for the terminating zero.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// A connection's token for standing wake-ups: only the clients of one ring
// need tell each other apart, so 32 random bits do (0 is no token).
uint32_t make_token() {
    uint32_t t = 0;
    // Does not block while the system's random pool is not ready; a failed or short read falls
    // back to the mix below.
    if (getrandom(&t, sizeof t, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof t)) {
        static uint32_t serial = 0;
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The shift binds tighter than the xor, so the serial lands at bit 20 and up: two calls in
        // the same nanosecond still differ.
        t = static_cast<uint32_t>(getpid()) * 2654435761u ^ static_cast<uint32_t>(ts.tv_nsec) ^ ++serial << 20;
    }
    return t ? t : 1;
}

}  // namespace

std::unique_ptr<Driver> drv_open(int v) {
    std::string rec = drv_record_path(v);
    if (rec.empty()) return nullptr;
    int fd = open(rec.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // Checked on the open descriptor, so it is the file mapped below that was measured; drv_info
    // can then rely on a whole DriverInfo being there.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(DRV_INFO_OFFSET + sizeof(DriverInfo)) ||
        st.st_size > 0x7fffffff) {
        close(fd);
        return nullptr;
    }
    auto d = std::make_unique<Driver>();
    d->vector = v;
    d->size = static_cast<size_t>(st.st_size);
    void* m = mmap(nullptr, d->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (m == MAP_FAILED) return nullptr;
    // The records and rings are reached here and there, never in order: no
    // read-around, which on a file of holes (no tmpfs) would bring in and
    // map the pages about every ring header looked at.
    madvise(m, d->size, MADV_RANDOM);
    // From here on the Driver owns the mapping, so each early return below unmaps it and closes
    // any socket.
    d->base = static_cast<uint8_t*>(m);
    if (std::memcmp(d->base + 2, DRV_SIGNATURE, sizeof DRV_SIGNATURE) != 0) return nullptr;
    d->sock = drv_connect_socket(drv_socket_path(v));
    if (d->sock < 0) return nullptr;
    if (drv_call(*d, DRV_INFO, 0, 0).ax != 0) return nullptr;
    d->wakeup_armed.assign(drv_info(*d)->line_count, false);
    d->token = make_token();
    return d;
}

DriverInfo* drv_info(Driver& d) {
    if (!d.base || d.size < DRV_INFO_OFFSET + sizeof(DriverInfo)) return nullptr;
    return reinterpret_cast<DriverInfo*>(d.base + DRV_INFO_OFFSET);
}

// True when [offset, offset + len) lies inside the mapping and offset is not null.
static bool in_map(const Driver& d, uint64_t offset, uint64_t len) {
    // Subtracts instead of adding, so a huge len cannot wrap: with size 4096, offset 4090 and len
    // 8, only 6 bytes are left and the range is refused.
    return offset != 0 && offset <= d.size && len <= d.size - offset;
}

LineEntry* drv_line(Driver& d, int index) {
    DriverInfo* info = drv_info(d);
    if (!info || index < 0 || index >= info->line_count) return nullptr;
    uint64_t at = static_cast<uint64_t>(info->lines) + static_cast<uint64_t>(index) * sizeof(LineEntry);
    if (at % alignof(LineEntry) != 0 || !in_map(d, at, sizeof(LineEntry))) return nullptr;
    return reinterpret_cast<LineEntry*>(d.base + at);
}

const char* drv_text(const Driver& d, uint32_t offset) {
    if (!in_map(d, offset, 1)) return "";
    // The text must end inside the mapping; without a zero byte before its end, callers get ""
    // rather than a string that runs past it.
    const void* end = std::memchr(d.base + offset, 0, d.size - offset);
    return end ? reinterpret_cast<const char*>(d.base + offset) : "";
}

uint8_t* drv_params(Driver& d, int index) {
    LineEntry* e = drv_line(d, index);
    // The whole block is checked at once, so callers copy the LineParamsHead from it without a
    // check of their own.
    if (!e || !in_map(d, e->params, DRV_PARAMS_SIZE)) return nullptr;
    return d.base + e->params;
}

char* drv_dial_text(Driver& d, int index) {
    uint8_t* p = drv_params(d, index);
    return p ? reinterpret_cast<char*>(p + DRV_DIAL_TEXT_OFFSET) : nullptr;
}

void drv_line_size(Driver& d, int index, int* rows, int* cols) {
    *rows = LINE_DEFAULT_ROWS;
    *cols = LINE_DEFAULT_COLS;
    uint8_t* p = drv_params(d, index);
    if (!p) return;
    LineParamsHead h;
    // Works on a copy: the mapping is shared, and the values tested must be the ones used.
    std::memcpy(&h, p, sizeof h);
    // One bad dimension drops both: 50 rows with 0 columns leaves the default rows and columns.
    if (h.rows == 0 || h.cols == 0 || h.rows > LINE_MAX_SIZE || h.cols > LINE_MAX_SIZE) return;
    *rows = h.rows;
    *cols = h.cols;
}

const LineOptions* drv_line_options(Driver& d, int index) {
    uint8_t* p = drv_params(d, index);
    if (!p) return nullptr;
    LineParamsHead h;
    std::memcpy(&h, p, sizeof h);
    if (h.options % alignof(LineOptions) != 0 || !in_map(d, h.options, sizeof(LineOptions))) return nullptr;
    auto* o = reinterpret_cast<const LineOptions*>(d.base + h.options);
    // The stored size must match this build's LineOptions; a record laid out with another size is
    // treated as having no options.
    return o->size == sizeof(LineOptions) ? o : nullptr;
}

LineOptions drv_options(Driver& d, int index) {
    const LineOptions* o = drv_line_options(d, index);
    if (!o) return LineOptions{};
    // Copied first, so the terminators go into our copy and the shared record stays untouched.
    LineOptions copy = *o;
    // Texts are the clients' to read: terminate them whatever the file holds.
    copy.charset[sizeof copy.charset - 1] = 0;
    copy.init[sizeof copy.init - 1] = 0;
    copy.dialcmd[sizeof copy.dialcmd - 1] = 0;
    return copy;
}

LineStatus* drv_line_status(Driver& d, int index) {
    const DriverInfo* info = drv_info(d);
    if (!info || index < 0 || index >= info->line_count || d.size < DRV_HEADER_SIZE) return nullptr;
    uint32_t table = 0;
    std::memcpy(&table, d.base + DRV_STATUS_TABLE_OFFSET, sizeof table);
    const uint64_t at = table + static_cast<uint64_t>(index) * sizeof(LineStatus);
    // The 32-bit limit comes before the cast: an offset of 0x100000040 would otherwise be cut to
    // 0x40 and pass in_map.
    if (table == 0 || table % alignof(LineStatus) != 0 || at > 0xffffffffu ||
        !in_map(d, static_cast<uint32_t>(at), sizeof(LineStatus)))
        return nullptr;
    auto* s = reinterpret_cast<LineStatus*>(d.base + at);
    return s->size == sizeof(LineStatus) ? s : nullptr;
}

uint32_t drv_status_flags(Driver& d, int index) {
    LineStatus* s = drv_line_status(d, index);
    return s ? __atomic_load_n(&s->flags, __ATOMIC_ACQUIRE) : 0;
}

void drv_clear_marks(Driver& d, int index, uint32_t marks) {
    LineStatus* s = drv_line_status(d, index);
    // Looks first, so the shared word is written only when a mark is set; the atomic and leaves
    // flags set meanwhile by others in place.
    if (s && (__atomic_load_n(&s->flags, __ATOMIC_RELAXED) & marks))
        __atomic_fetch_and(&s->flags, ~marks, __ATOMIC_SEQ_CST);
}

const char* drv_line_name(Driver& d, int index) {
    LineEntry* e = drv_line(d, index);
    return e ? drv_text(d, e->name) : "";
}

const char* drv_name(Driver& d) {
    DriverInfo* info = drv_info(d);
    return info ? drv_text(d, info->name) : "";
}
