// The handback file between velterm and a program it started for the host
// (see handback.h for the records).
#include "handback.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int own_fd = -2;   // -2: VELOR_HANDBACK not read yet; -1: none
// Bytes this process has appended so far; append() checks it against HANDBACK_LIMIT instead of
// asking the file for its size.
size_t written = 0;

void put_u16(std::string& s, uint16_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
uint32_t get_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The payload of a 'K' record, 13 bytes: code, ch, id, mods, uc, esc. It must change together with
// the writes in handback_key and the offsets in handback_take, which ignores a 'K' record of
// another length.
constexpr size_t KEY_BYTES = 2 + 4 + 1 + 1 + 4 + 1;

bool append(char kind, const std::string& payload) {
    if (!handback_open()) return false;
    std::string rec(1, kind);
    put_u32(rec, static_cast<uint32_t>(payload.size()));
    rec += payload;
    // A record that would pass the limit is dropped whole, so no cut record is left; a shorter one
    // later may still fit.
    if (written + rec.size() > HANDBACK_LIMIT) return true;   // taken, not kept: nothing else to do with it
    size_t done = 0;
    // write() may take only part of the record, so the rest is sent from where it stopped.
    while (done < rec.size()) {
        const ssize_t n = write(own_fd, rec.data() + done, rec.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    written += rec.size();
    return true;
}

}  // namespace

bool handback_open() {
    if (own_fd == -2) {
        own_fd = -1;
        const char* v = getenv("VELOR_HANDBACK");
        char* end = nullptr;
        // When the variable is unset or empty, end stays null and fd is -1, and the test below
        // refuses both.
        const long fd = v && *v ? strtol(v, &end, 10) : -1;
        struct stat st {};
        // Only a regular (memory) file: never a terminal or a pipe someone
        // else named.
        if (fd >= 0 && fd < 65536 && end && *end == '\0' && fstat(static_cast<int>(fd), &st) == 0 && S_ISREG(st.st_mode)) {
            own_fd = static_cast<int>(fd);
            // Programs that this one starts in turn do not inherit the file.
            fcntl(own_fd, F_SETFD, FD_CLOEXEC);
        }
    }
    return own_fd >= 0;
}

// The order of the puts is the record's layout: code at 0, ch at 2, id at 6, mods at 7, uc at 8,
// esc at 12.
bool handback_key(const InputEvent& ev) {
    std::string p;
    put_u16(p, ev.code);
    put_u32(p, ev.ch);
    p.push_back(static_cast<char>(ev.key.id));
    p.push_back(static_cast<char>(ev.key.mods));
    put_u32(p, ev.key.uc);
    p.push_back(ev.key.esc ? 1 : 0);
    return append('K', p);
}

bool handback_message(const std::string& text) { return append('M', text); }

int handback_begin() {
    const int fd = memfd_create("velor-handback", 0);
    return fd;
}

Handback handback_take(int fd) {
    Handback h;
    if (fd < 0) return h;
    std::string all;
    char buf[65536];
    // pread with its own offset, because the inherited descriptor shares its file position with
    // the program, whose writes left it at the end.
    for (off_t at = 0; all.size() < HANDBACK_LIMIT;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
        at += n;
    }
    close(fd);
    const auto* p = reinterpret_cast<const uint8_t*>(all.data());
    for (size_t i = 0; i + 5 <= all.size();) {
        const char kind = static_cast<char>(p[i]);
        const uint32_t len = get_u32(p + i + 1);
        // The loop condition keeps this subtraction from wrapping. With 20 bytes in all and i = 7,
        // a length up to 8 fits; 9 ends the reading.
        if (len > all.size() - i - 5) break;
        const uint8_t* d = p + i + 5;
        if (kind == 'K' && len == KEY_BYTES) {
            InputEvent ev;
            ev.type = EV_KEY;
            ev.code = static_cast<uint16_t>(d[0] | d[1] << 8);
            ev.ch = get_u32(d + 2);
            ev.key.id = d[6];
            ev.key.mods = d[7];
            ev.key.uc = get_u32(d + 8);
            ev.key.esc = d[12] != 0;
            h.keys.push_back(ev);
        } else if (kind == 'M') {
            h.messages.emplace_back(reinterpret_cast<const char*>(d), len);
        }
        // An unknown kind is stepped over by its length, so the records after it are still read.
        i += 5 + len;
    }
    return h;
}
