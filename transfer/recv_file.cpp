// The received file on the PC: see recv_file.h for the order of calls.
#include "recv_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../console/paths.h"
#include "../console/strings.h"
#include "link.h"

bool recv_parse_overwrite(const std::string& word, RecvOverwrite* out) {
    static const std::pair<const char*, RecvOverwrite> words[] = {
        {"ask", RECV_OVERWRITE_ASK}, {"never", RECV_OVERWRITE_NEVER}, {"always", RECV_OVERWRITE_ALWAYS}};
    for (const auto& [w, v] : words)
        if (word == w) {
            *out = v;
            return true;
        }
    return false;
}

std::string recv_dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool recv_dest_check(const std::string& arg, bool require_dir, RecvDest* dest, std::string* why) {
    *dest = RecvDest{};
    dest->path = arg;
    struct stat st {};
    if (stat(arg.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        dest->is_dir = true;
        return true;
    }
    if (require_dir) {
        if (why) *why = con_format(19, "s", arg.c_str());
        return false;
    }
    return true;
}

std::string recv_safe_name(const std::string& name, bool* changed) {
    size_t cut = name.find_last_of("\\/:");
    std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
    if (base == "." || base == "..") base.clear();
    for (char& c : base) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '_';
    }
    // A dot file would be hidden and may be read by the shell or a program
    // at start (.bashrc, .profile): it is stored visibly.
    if (!base.empty() && base[0] == '.') base[0] = '_';
    if (base.size() > RECV_NAME_MAX) {
        // Keep a short extension, cut the middle; never in a UTF-8 sequence.
        size_t dot = base.rfind('.');
        std::string ext = dot != std::string::npos && base.size() - dot <= 16 ? base.substr(dot) : std::string();
        size_t keep = RECV_NAME_MAX - ext.size();
        while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
        base = base.substr(0, keep) + ext;
    }
    if (changed) *changed = base != name;
    return base;
}

namespace {

// The path `path` leads to when it is a symlink (its target, made
// absolute), else `path`; empty when the link leads nowhere.
std::string resolve_link(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (!real) return {};
    std::string out(real);
    free(real);
    return out;
}

bool under(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           (dir == "/" || path[dir.size()] == '/');
}

bool user_may_write(const struct stat& st) {
    // access() would follow the owner's write bit only for the owner; what
    // counts is whether the file's protection lets this user write it.
    if (st.st_uid == geteuid()) return (st.st_mode & S_IWUSR) != 0;
    if (st.st_gid == getegid()) return (st.st_mode & S_IWGRP) != 0;
    return (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

bool recv_file_plan(const RecvDest& dest, const std::string& host_name, RecvPlan* plan, std::string* why) {
    *plan = RecvPlan{};
    std::string path;
    if (dest.is_dir) {
        bool changed = false;
        const std::string base = recv_safe_name(host_name, &changed);
        if (base.empty()) {
            // Nothing to show but what came: the destination and the name.
            if (why) *why = con_format(23, "s", path_join(dest.path, host_name).c_str());
            return false;
        }
        path = path_join(dest.path, base);
        if (changed) plan->note = con_format(40, "ss", host_name.c_str(), path.c_str());
    } else {
        path = dest.path;
    }
    plan->path = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        if (why) *why = con_format(23, "s", path.c_str());
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // Written where it points (a temporary file and a rename in that
        // directory), so the link stays; within a directory destination
        // only when it points inside it.
        const std::string target = resolve_link(path);
        const std::string dir = dest.is_dir ? resolve_link(dest.path) : std::string();
        struct stat tst {};
        if (target.empty() || stat(target.c_str(), &tst) != 0 || (dest.is_dir && !under(target, dir))) {
            if (why) *why = con_format(42, "s", path.c_str());
            return false;
        }
        plan->path = target;
        st = tst;
    }
    if (S_ISDIR(st.st_mode)) {
        if (why) *why = con_format(23, "s", plan->path.c_str());
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        if (why) *why = con_format(41, "s", plan->path.c_str());
        return false;
    }
    // A read-only one is never replaced (recv_file_open refuses that); a
    // copy under a free name is still stored.
    plan->exists = true;
    return true;
}

namespace {

bool exists_any(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// The first `path.N` that is free.
std::string free_name(const std::string& path) {
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = path + "." + std::to_string(n);
        if (!exists_any(candidate)) return candidate;
    }
    return {};
}

bool writable_existing(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return true;  // gone: nothing to protect
    return S_ISREG(st.st_mode) && user_may_write(st);
}

}  // namespace

bool recv_file_open(const RecvPlan& plan, bool replace, mode_t mode, RecvFile* f, std::string* note,
                    std::string* why) {
    recv_file_discard(*f);
    *f = RecvFile{};
    f->mode = mode;
    f->path = plan.path;
    f->replace = replace;
    if (plan.exists && replace && !writable_existing(plan.path)) {
        // A read-only file keeps its protection: never replaced.
        if (why) *why = con_format(23, "s", plan.path.c_str());
        return false;
    }
    if (plan.exists && !replace) {
        f->path = free_name(plan.path);
        if (f->path.empty()) {
            if (why) *why = con_format(23, "s", plan.path.c_str());
            return false;
        }
        if (note) *note = con_format(43, "ss", plan.path.c_str(), f->path.c_str());
    }
    f->temp = path_join(recv_dir_of(f->path), std::string(RECV_TEMP_PREFIX) + "XXXXXX");
    const int fd = mkostemp(f->temp.data(), O_CLOEXEC);
    if (fd >= 0) {
        // Held while it is written: the next receiver's sweep leaves it.
        flock(fd, LOCK_EX | LOCK_NB);
        f->f = fdopen(fd, "wb");
        if (!f->f) {
            close(fd);
            unlink(f->temp.c_str());
        }
    }
    if (!f->f) {
        if (why) *why = con_format(23, "s", f->path.c_str());
        return false;
    }
    f->buffer.resize(1 << 18);  // large writes: one per batch at most
    setvbuf(f->f, f->buffer.data(), _IOFBF, f->buffer.size());
    return true;
}

bool recv_file_is_open(const RecvFile& f) { return f.f != nullptr; }

bool recv_file_write(RecvFile& f, const void* data, size_t n) {
    if (!f.f) return false;
    if (fwrite(data, 1, n, f.f) != n) return false;
    f.crc = link_crc32c(f.crc, static_cast<const uint8_t*>(data), n);
    f.bytes += n;
    return true;
}

bool recv_file_flush(RecvFile& f) { return !f.f || fflush(f.f) == 0; }

void recv_file_discard(RecvFile& f) {
    if (!f.f) return;
    fclose(f.f);
    f.f = nullptr;
    unlink(f.temp.c_str());
}

bool recv_file_commit(RecvFile& f, mode_t umask_bits, std::string* why) {
    if (!f.f) return true;
    bool ok = fflush(f.f) == 0;
    ok = ok && fchmod(fileno(f.f), f.mode & ~umask_bits & 0777) == 0;
    ok = (fclose(f.f) == 0) && ok;
    f.f = nullptr;
    if (ok) {
        if (f.replace) {
            ok = rename(f.temp.c_str(), f.path.c_str()) == 0;
        } else {
            // Never over a file that appeared meanwhile.
            ok = renameat2(AT_FDCWD, f.temp.c_str(), AT_FDCWD, f.path.c_str(), RENAME_NOREPLACE) == 0;
            if (!ok && (errno == EINVAL || errno == ENOSYS)) {
                ok = link(f.temp.c_str(), f.path.c_str()) == 0;
                if (ok) unlink(f.temp.c_str());
            }
        }
    }
    if (!ok) {
        unlink(f.temp.c_str());
        if (why) *why = con_str(24);
    }
    return ok;
}

int recv_file_sweep(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return 0;
    const size_t prefix = strlen(RECV_TEMP_PREFIX);
    int removed = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Exactly what mkstemp makes of the pattern; kept partial files
        // have longer names.
        if (name.size() != prefix + 6 || name.compare(0, prefix, RECV_TEMP_PREFIX) != 0) continue;
        // A kept part of a one-letter name is as long ("part.a").
        if (name.compare(0, strlen(RECV_KEEP_PREFIX), RECV_KEEP_PREFIX) == 0) continue;
        const int fd = openat(dirfd(d), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        // Only a regular file of the user's own whose writer is gone.
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (unlinkat(dirfd(d), name.c_str(), 0) == 0) ++removed;
        }
        close(fd);
    }
    closedir(d);
    return removed;
}

namespace {

std::string home_dir() {
    if (const char* h = getenv("HOME"); h && *h) return h;
    return {};
}

std::string expand_home(const std::string& v) {
    if (v == "~") return home_dir();
    if (v.compare(0, 2, "~/") == 0 && !home_dir().empty()) return home_dir() + v.substr(1);
    return v;
}

bool is_dir(const std::string& p) {
    struct stat st {};
    return !p.empty() && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads" in user-dirs.dirs: only "$HOME/..." or
// an absolute path, as the format allows.
std::string xdg_download_dir() {
    if (const char* v = getenv("XDG_DOWNLOAD_DIR"); v && *v) return v;
    std::string config;
    if (const char* c = getenv("XDG_CONFIG_HOME"); c && *c == '/') config = c;
    else if (!home_dir().empty()) config = home_dir() + "/.config";
    if (config.empty()) return {};
    FILE* f = fopen((config + "/user-dirs.dirs").c_str(), "re");
    if (!f) return {};
    std::string found;
    char buf[4096];
    while (fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        const std::string key = "XDG_DOWNLOAD_DIR=\"";
        if (line.compare(0, key.size(), key) != 0) continue;
        size_t end = line.find('"', key.size());
        if (end == std::string::npos) continue;
        std::string v = line.substr(key.size(), end - key.size());
        if (v.compare(0, 5, "$HOME") == 0) v = home_dir().empty() ? std::string() : home_dir() + v.substr(5);
        else if (v.empty() || v[0] != '/') v.clear();
        found = v;
    }
    fclose(f);
    return found;
}

}  // namespace

std::string recv_downloads_dir(const std::string& line_value) {
    if (!line_value.empty()) return expand_home(line_value);
    if (const char* v = getenv("VELOR_DOWNLOADS"); v && *v) return expand_home(v);
    const std::string xdg = xdg_download_dir();
    return is_dir(xdg) ? xdg : std::string();
}

std::string recv_in_downloads(const std::string& downloads_value, const std::string& arg) {
    if (!arg.empty() && arg[0] == '/') return arg;
    // The messages name the full path: the working directory is written out.
    std::string downloads = downloads_value;
    if (downloads.empty() || downloads[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd) return arg;
        const std::string here(cwd);
        free(cwd);
        downloads = downloads.empty() ? here : path_join(here, downloads);
    }
    if (arg.empty() || arg == ".") return downloads;
    if (arg.compare(0, 2, "./") == 0) return path_join(downloads, arg.substr(2));
    return path_join(downloads, arg);
}
