// Per-line history: the rows that scroll off the top of the whole host area,
// kept in a file beside the line's screen file, so they outlive a switch and
// a restart. The file is a ring of fixed-size rows behind a small header;
// rows wait in a bounded buffer and reach the file in large writes, so a
// flood of output costs a few writes, not one per row. When the buffer can
// hold the whole ring, a flood's rows go round in it: a row that a later
// one would overwrite in the file is never written.
#include "../console/sysfile.h"
#include "velterm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../console/paths.h"
#include "../console/screen.h"
#include "lines_internal.h"

namespace {

constexpr char HISTORY_MAGIC[8] = {'V', 'L', 'H', 'I', 'S', 'T', '1', 0};
constexpr size_t ROW_BYTES = CON_COLS * 2;
// At most this many rows wait in memory before they are written (the
// default history, 1.6 MB, held only until the loop next sleeps).
constexpr uint32_t PENDING_ROWS_MAX = 10000;

struct HistoryHeader {
    char magic[8];
    uint32_t capacity;    // rows the ring holds
    uint32_t row_bytes;   // ROW_BYTES
    uint64_t total;       // rows ever written; row i is in slot i % capacity
};
constexpr off_t HEADER_BYTES = 64;   // the header, padded: rows start here

struct History {
    int int_number = 0;
    int line = -1;
    int fd = -1;                  // -1: this line keeps no history
    uint32_t capacity = 0;
    uint64_t total = 0;           // as the file says
    std::vector<uint8_t> pending; // rows not yet written, oldest first from `first`
    uint32_t first = 0;           // non-zero only once the buffer is full and goes round
    History() = default;
    History(const History&) = delete;
    History& operator=(const History&) = delete;
    ~History() {
        if (fd >= 0) close(fd);
    }
};

// Every line's history, opened when its first row comes or it is looked at:
// hidden lines are emulated too, and their rows are theirs.
std::map<std::pair<const Driver*, int>, History> histories;

bool write_header(History& h) {
    HistoryHeader head{};
    std::memcpy(head.magic, HISTORY_MAGIC, sizeof head.magic);
    head.capacity = h.capacity;
    head.row_bytes = ROW_BYTES;
    head.total = h.total;
    return sysfile_write_at(h.fd, reinterpret_cast<const uint8_t*>(&head), sizeof head, 0);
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

void flush_one(History& h);

// The history looked up last: a flood asks for it at every line feed.
struct {
    const Driver* d = nullptr;
    int line = -1;
    History* h = nullptr;
} last;

// A line's history, opened at its first use.
History* history_of(Driver* d, int line) {
    if (!d || line < 0) return nullptr;
    if (last.h && last.d == d && last.line == line) return last.h->fd >= 0 ? last.h : nullptr;
    auto key = std::make_pair(static_cast<const Driver*>(d), line);
    auto it = histories.find(key);
    if (it != histories.end()) last = {d, line, &it->second};
    if (it != histories.end()) return it->second.fd >= 0 ? &it->second : nullptr;
    History& h = histories[key];
    last = {d, line, &h};
    h.int_number = drv_info(*d)->int_number;
    h.line = line;
    const LineOptions opts = drv_options(*d, line);
    if (opts.history == 0) return nullptr;
    const std::string path = line_history_path(h.int_number, line);
    if (path.empty()) return nullptr;
    h.capacity = opts.history;
    h.fd = history_open(path, h.capacity, &h.total);
    return h.fd >= 0 ? &h : nullptr;
}

History* history_shown() { return vt.cur_driver ? history_of(vt.cur_driver, current_of(vt.cur_driver)) : nullptr; }

// The line whose bytes are being emulated: a hidden one, or the shown one.
History* history_fed() {
    const FedLine f = lines_fed();
    return f.d ? history_of(f.d, f.line) : history_shown();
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
    History* h = history_fed();
    if (!h || rows <= 0) return;
    const uint32_t limit = std::min(h->capacity, PENDING_ROWS_MAX);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = cells + r * ROW_BYTES;
        if (h->pending.size() / ROW_BYTES >= limit) {
            if (limit == h->capacity) {
                // The buffer holds as many rows as the file keeps: its
                // oldest would be overwritten in the file by this one.
                std::memcpy(h->pending.data() + h->first * ROW_BYTES, row, ROW_BYTES);
                h->first = (h->first + 1) % limit;
                ++h->total;
                continue;
            }
            flush_one(*h);
        }
        if (h->fd < 0) return;   // the file failed: the rows are not kept
        h->pending.insert(h->pending.end(), row, row + ROW_BYTES);
    }
}

void history_skip_rows(uint64_t rows) {
    History* h = history_fed();
    if (!h || rows == 0) return;
    const uint32_t limit = std::min(h->capacity, PENDING_ROWS_MAX);
    if (limit != h->capacity) {
        // Rows reach the file as they go: the rows before go now, and the
        // skipped rows' slots keep what they held until later rows come.
        flush_one(*h);
        if (h->fd >= 0) h->total += rows;
        return;
    }
    // As history_add_rows: the buffer filled to the ring's size, then round.
    const uint64_t have = h->pending.size() / ROW_BYTES;
    const uint64_t fill = std::min<uint64_t>(rows, have < limit ? limit - have : 0);
    h->pending.resize(h->pending.size() + fill * ROW_BYTES);
    rows -= fill;
    h->first = static_cast<uint32_t>((h->first + rows) % limit);
    h->total += rows;
}

namespace {

void flush_one(History& h) {
    if (h.fd < 0 || h.pending.empty()) return;
    const uint64_t rows = h.pending.size() / ROW_BYTES;
    // Never more than the ring's capacity, so no slot is written twice.
    uint64_t done = 0;
    bool ok = true;
    while (ok && done < rows) {
        const uint64_t slot = (h.total + done) % h.capacity;
        const uint64_t at = (h.first + done) % rows;
        const uint64_t run = std::min({rows - done, h.capacity - slot, rows - at});
        ok = sysfile_write_at(h.fd, h.pending.data() + at * ROW_BYTES, run * ROW_BYTES,
                          HEADER_BYTES + static_cast<off_t>(slot * ROW_BYTES));
        done += run;
    }
    h.pending.clear();
    h.first = 0;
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

}  // namespace

void history_flush() {
    for (auto& [key, h] : histories) flush_one(h);
    history_grid_flush();
}

void history_trim() {
    history_flush();
    // A flood's rows are gone to the file: their buffer is not kept while
    // the loop sleeps (within a flood it is filled again at once).
    for (auto& [key, h] : histories) h.pending.shrink_to_fit();
}

uint64_t history_rows() {
    History* h = history_shown();
    return h ? history_kept(*h) : 0;
}

bool history_row(uint64_t k, uint8_t* out) {
    History* h = history_shown();
    if (!h) return false;
    flush_one(*h);
    if (h->fd < 0) return false;
    const uint64_t kept = history_kept(*h);
    if (k >= kept) return false;
    const uint64_t slot = (h->total - kept + k) % h->capacity;
    return pread(h->fd, out, ROW_BYTES, HEADER_BYTES + static_cast<off_t>(slot * ROW_BYTES)) ==
           static_cast<ssize_t>(ROW_BYTES);
}

void delete_line_history(int int_number, int line) {
    last = {};
    for (auto it = histories.begin(); it != histories.end();) {
        if (it->second.int_number == int_number && it->second.line == line) it = histories.erase(it);
        else ++it;
    }
    std::string path = line_history_path(int_number, line);
    if (!path.empty()) unlink(path.c_str());
    delete_line_grid_history(int_number, line);
}
