// Per-line history: the rows that scroll off the top of the whole host area,
// kept in a file beside the line's screen file, so they outlive a switch and
// a restart. The file is a ring of fixed-size rows behind a small header;
// rows wait in a bounded buffer and reach the file in large writes, so a
// flood of output costs a few writes, not one per row.
#include "velterm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../console/paths.h"
#include "../console/screen.h"

namespace {

constexpr char HISTORY_MAGIC[8] = {'V', 'L', 'H', 'I', 'S', 'T', '1', 0};
constexpr size_t ROW_BYTES = CON_COLS * 2;
// At most this many rows wait in memory before they are written.
constexpr uint32_t PENDING_ROWS_MAX = 2048;

struct HistoryHeader {
    char magic[8];
    uint32_t capacity;    // rows the ring holds
    uint32_t row_bytes;   // ROW_BYTES
    uint64_t total;       // rows ever written; row i is in slot i % capacity
};
constexpr off_t HEADER_BYTES = 64;   // the header, padded: rows start here

struct History {
    const Driver* d = nullptr;
    int line = -1;
    int int_number = 0;
    int fd = -1;                  // -1: this line keeps no history
    uint32_t capacity = 0;
    uint64_t total = 0;           // as the file says
    std::vector<uint8_t> pending; // rows not yet written, oldest first
} active;

bool write_all_at(int fd, const uint8_t* p, size_t n, off_t at) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, at);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

bool write_header(History& h) {
    HistoryHeader head{};
    std::memcpy(head.magic, HISTORY_MAGIC, sizeof head.magic);
    head.capacity = h.capacity;
    head.row_bytes = ROW_BYTES;
    head.total = h.total;
    return write_all_at(h.fd, reinterpret_cast<const uint8_t*>(&head), sizeof head, 0);
}

void history_close_active() {
    if (active.fd >= 0) close(active.fd);
    active = History{};
}

// The file of a line, opened (made when missing) and checked; a file of
// another shape, or a damaged one, starts again empty.
int history_open(const std::string& path, uint32_t capacity, uint64_t* total) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    HistoryHeader head{};
    *total = 0;
    if (pread(fd, &head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
        std::memcmp(head.magic, HISTORY_MAGIC, sizeof head.magic) == 0 && head.capacity == capacity &&
        head.row_bytes == ROW_BYTES) {
        // Rows beyond the file's end are a damaged file: trust only what is there.
        const uint64_t slots = st.st_size > HEADER_BYTES ? (st.st_size - HEADER_BYTES) / ROW_BYTES : 0;
        if (std::min<uint64_t>(head.total, capacity) <= slots) *total = head.total;
    }
    if (*total == 0 && ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The shown line's history, opened when the shown line changed.
History* history_shown() {
    Driver* d = vt.cur_driver;
    if (!d) return nullptr;
    const int line = current_of(d);
    if (line < 0) return nullptr;
    if (active.d == d && active.line == line) return active.fd >= 0 ? &active : nullptr;
    history_flush();
    history_close_active();
    active.d = d;
    active.line = line;
    active.int_number = drv_info(*d)->int_number;
    const LineOptions opts = drv_options(*d, line);
    if (opts.history == 0) return nullptr;
    const std::string path = line_history_path(active.int_number, line);
    if (path.empty()) return nullptr;
    active.capacity = opts.history;
    active.fd = history_open(path, active.capacity, &active.total);
    if (active.fd < 0) return nullptr;
    active.pending.reserve(std::min(active.capacity, PENDING_ROWS_MAX) * ROW_BYTES);
    return &active;
}

// Rows of the file and the buffer together.
uint64_t history_kept(const History& h) {
    return std::min<uint64_t>(h.total + h.pending.size() / ROW_BYTES, h.capacity);
}

}  // namespace

std::string line_history_path(int int_number, int line) {
    std::string dir = tmp_dir();
    if (dir.empty()) return {};
    char name[32];
    int n = std::snprintf(name, sizeof name, "hst%x.%d", static_cast<unsigned>(int_number), line);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return {};
    return path_join(dir, name);
}

void history_add_rows(const uint8_t* cells, int rows) {
    History* h = history_shown();
    if (!h || rows <= 0) return;
    const uint32_t limit = std::min(h->capacity, PENDING_ROWS_MAX);
    for (int r = 0; r < rows; ++r) {
        if (h->pending.size() / ROW_BYTES >= limit) history_flush();
        if (h->fd < 0) return;   // the file failed: the rows are not kept
        h->pending.insert(h->pending.end(), cells + r * ROW_BYTES, cells + (r + 1) * ROW_BYTES);
    }
}

void history_flush() {
    History& h = active;
    if (h.fd < 0 || h.pending.empty()) return;
    const uint64_t rows = h.pending.size() / ROW_BYTES;
    // Never more than the ring's capacity, so no slot is written twice.
    uint64_t done = 0;
    bool ok = true;
    while (ok && done < rows) {
        const uint64_t slot = (h.total + done) % h.capacity;
        const uint64_t run = std::min<uint64_t>(rows - done, h.capacity - slot);
        ok = write_all_at(h.fd, h.pending.data() + done * ROW_BYTES, run * ROW_BYTES,
                          HEADER_BYTES + static_cast<off_t>(slot * ROW_BYTES));
        done += run;
    }
    h.pending.clear();
    if (ok) {
        h.total += rows;
        ok = write_header(h);
    }
    if (!ok) {
        // A disk that refuses: the history stops here rather than lie.
        close(h.fd);
        h.fd = -1;
    }
}

uint64_t history_rows() {
    History* h = history_shown();
    return h ? history_kept(*h) : 0;
}

bool history_row(uint64_t k, uint8_t* out) {
    History* h = history_shown();
    if (!h) return false;
    history_flush();
    if (h->fd < 0) return false;
    const uint64_t kept = history_kept(*h);
    if (k >= kept) return false;
    const uint64_t slot = (h->total - kept + k) % h->capacity;
    return pread(h->fd, out, ROW_BYTES, HEADER_BYTES + static_cast<off_t>(slot * ROW_BYTES)) ==
           static_cast<ssize_t>(ROW_BYTES);
}

void delete_line_history(int int_number, int line) {
    if (active.int_number == int_number && active.line == line) {
        active.pending.clear();
        history_close_active();
    }
    std::string path = line_history_path(int_number, line);
    if (!path.empty()) unlink(path.c_str());
}
