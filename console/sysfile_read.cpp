// Reading files the program does not control, without hanging on a FIFO or
// a device and without unbounded memory.
#include "sysfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns false in every case, so a bool caller can report and return in one statement. Only the
// path is escaped; the cause is appended as it stands.
bool fail(std::string* why, const std::string& path, const std::string& cause) {
    if (why) *why = safe_text(path) + ": " + cause;
    return false;
}

std::string kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory, not a file";
    if (S_ISFIFO(mode)) return "a pipe (FIFO), not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a file";
    if (S_ISSOCK(mode)) return "a socket, not a file";
    return "not a regular file";
}

}  // namespace

int sysfile_open(const std::string& path, size_t limit, unsigned rules, std::string* why) {
    // O_NONBLOCK lets the open of a FIFO return without a writer, so the type check below gets its
    // turn. O_NOCTTY keeps a terminal device from becoming the controlling terminal.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (rules & SYSFILE_NO_LINK) flags |= O_NOFOLLOW;
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
        const int e = errno;
        // With O_NOFOLLOW, a link as the last path component fails with ELOOP. Without that rule
        // ELOOP means too many links were followed, and the system's own text is used.
        if (e == ELOOP && (rules & SYSFILE_NO_LINK)) fail(why, path, "a symbolic link, refused");
        else fail(why, path, std::strerror(e));
        return -1;
    }
    struct stat st {};
    std::string cause;
    // The checks query the open descriptor, not the name, so they hold for the very file that will
    // be read even if the name is replaced meanwhile. The first failure sets the cause. For
    // effective uid 1000, files of uid 1000 and of root pass; SYSFILE_OWN drops root's.
    if (fstat(fd, &st) != 0) cause = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) cause = kind_of(st.st_mode);
    else if (st.st_uid != geteuid() && (st.st_uid != 0 || (rules & SYSFILE_OWN)))
        cause = "owned by another user (uid " + std::to_string(st.st_uid) + "), refused";
    else if (static_cast<unsigned long long>(st.st_size) > limit)
        cause = "too large (" + std::to_string(st.st_size) + " bytes; no such file has more than " +
                std::to_string(limit) + ")";
    if (cause.empty() && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) cause = std::strerror(errno);
    if (!cause.empty()) {
        close(fd);
        fail(why, path, cause);
        return -1;
    }
    return fd;
}

// Bytes gather in a local string and reach the output only at end of file, so every failure leaves
// it empty.
bool sysfile_read(const std::string& path, size_t limit, unsigned rules, std::string& out, std::string* why) {
    out.clear();
    int fd = sysfile_open(path, limit, rules, why);
    if (fd < 0) return false;
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            close(fd);
            return fail(why, path, std::strerror(e));
        }
        if (n == 0) break;
        // Repeats the limit that the open tested, since the size may have changed since. Testing
        // before the append keeps the data within the limit; exactly limit bytes still pass.
        if (data.size() + static_cast<size_t>(n) > limit) {
            close(fd);
            return fail(why, path, "grew too large while it was read");
        }
        data.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    out = std::move(data);
    return true;
}

std::string safe_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [&out](unsigned char c) {
        static const char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 15];
    };
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7F)) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A whole UTF-8 sequence above the C1 controls passes.
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // A length of 0 marks a byte that cannot start a sequence, and a sequence cut off by the
        // end of the text fails too.
        bool ok = len && i + len <= text.size();
        uint32_t cp = len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; ok && k < len; ++k) {
            const unsigned char d = static_cast<unsigned char>(text[i + k]);
            ok = (d & 0xC0) == 0x80;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The lowest code point allowed for each length. For two bytes it shuts out the C1
        // controls: C2 9B decodes to 0x9B, below 0xA0, and comes out as \xc2\x9b. For three and
        // four bytes it rejects overlong forms.
        const uint32_t least = len == 2 ? 0xA0 : len == 3 ? 0x800 : 0x10000;
        if (ok && cp >= least && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
            out.append(text.substr(i, len));
            i += len;
            continue;
        }
        // Only the one byte is consumed, so scanning resumes right after it: E2 followed by "A"
        // gives \xe2 and then a plain A.
        hex(c);
        ++i;
    }
    return out;
}
