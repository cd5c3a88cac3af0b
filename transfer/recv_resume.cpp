// Kept parts of received files, for a resume (see recv_resume.h).
#include "recv_resume.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../console/paths.h"

namespace {

// Carries what an early-ended transfer received over to the next one. recv_resume_keep renames the
// temporary file to the part and writes the source into a record beside it. recv_resume_take
// compares that record with the new source and, on a match, copies the part into the newly opened
// file.
std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string info_path(const std::string& target) { return recv_part_path(target) + ".info"; }

// The record of a part: the source it was cut from.
std::string read_info(const std::string& target) {
    const int fd = open(info_path(target).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[64];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string recv_part_path(const std::string& target) {
    return path_join(recv_dir_of(target), std::string(RECV_KEEP_PREFIX) + base_of(target));
}

uint64_t recv_resume_take(RecvFile& f, const std::string& target, const std::string& source, uint32_t* crc) {
    // The newline ends a whole record: for source "500 1700" a record cut to "500 17" or lacking
    // its newline does not match, nor does an absent one, read as empty.
    if (source.empty() || !recv_file_is_open(f) || read_info(target) != source + "\n") return 0;
    const std::string part = recv_part_path(target);
    const int fd = open(part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    const bool mine = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
    std::vector<uint8_t> buf(1 << 16);
    bool ok = mine;
    for (ssize_t n; ok && (n = read(fd, buf.data(), buf.size())) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        // Going through recv_file_write brings f.bytes and f.crc up to date, so the final check
        // covers the old bytes too.
        ok = n > 0 && recv_file_write(f, buf.data(), static_cast<size_t>(n));
    }
    close(fd);
    // rewind comes before the truncation because it writes out buffered bytes, which would
    // otherwise land in the emptied file.
    if (!ok || f.bytes != static_cast<uint64_t>(st.st_size)) {
        // Start afresh in a clean temporary file.
        rewind(f.f);
        ok = ftruncate(fileno(f.f), 0) == 0;
        f.bytes = 0;
        f.crc = 0;
        return 0;
    }
    unlink(part.c_str());
    unlink(info_path(target).c_str());
    *crc = f.crc;
    return f.bytes;
}

bool recv_resume_keep(RecvFile& f, const std::string& target, const std::string& source) {
    if (!recv_file_is_open(f)) return false;
    if (source.empty() || f.bytes == 0 || fflush(f.f) != 0) {
        recv_file_discard(f);
        return false;
    }
    fclose(f.f);
    // With f.f null a later recv_file_discard does nothing.
    f.f = nullptr;
    const std::string part = recv_part_path(target), info = info_path(target);
    // The old record goes first, so it never describes the new part, and O_EXCL below needs the
    // name free.
    unlink(info.c_str());
    bool ok = rename(f.temp.c_str(), part.c_str()) == 0;
    if (ok) {
        const std::string text = source + "\n";
        const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ok = close(fd) == 0 && ok;
        // Without its record a part could never be matched to a source.
        if (!ok) unlink(part.c_str());
    } else {
        unlink(f.temp.c_str());
    }
    return ok;
}

void recv_resume_forget(const std::string& target) {
    unlink(recv_part_path(target).c_str());
    unlink(info_path(target).c_str());
}
