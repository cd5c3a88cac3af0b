// DRV_KEEP: a line's target written back into the line table the driver
// read, when that table is the user's own file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../console/paths.h"
#include "../console/sysfile.h"
#include "daemon.h"
#include "driver.h"
#include "lined_log.h"

namespace {

// The line table's size limit, as conf_load reads it.
constexpr size_t KEEP_FILE_LIMIT = 1 << 20;

std::string keep_real(const std::string& path) {
    std::string out;
    if (char* real = realpath(path.c_str(), nullptr)) {
        out = real;
        free(real);
    }
    return out;
}

bool keep_under(const std::string& path, const std::string& dir) {
    return !dir.empty() && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
           (dir.back() == '/' || path[dir.size()] == '/');
}

// Which of the lines of this name the line is, in table order: a table may
// give several lines one name, and their slots keep the table's order.
int keep_occurrence(const Daemon& dm, int index) {
    int n = 0;
    for (int i = 0; i < index; ++i)
        if (dm.rec->names[i] == dm.rec->names[index]) ++n;
    return n;
}

bool same_stamp(const ConfStamp& a, const ConfStamp& b) {
    return a.known && b.known && a.size == b.size && a.mtime_ns == b.mtime_ns && a.hash == b.hash;
}

// Control bytes in a target would be written raw into the table and shown
// raw by whatever lists it.
bool has_control(const std::string& s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

int16_t keep_write(Daemon& dm, const Line& l, const std::string& target, std::string& said) {
    if (has_control(target)) {
        said = "a control character in the target";
        return DRV_KEEP_BAD_TARGET;
    }
    // The path the driver read, as it leads now: a link the user keeps in
    // the configuration directory is followed to the file itself.
    std::string path = keep_real(dm.conf_path);
    if (path.empty()) {
        said = dm.conf_path + ": " + std::strerror(errno);
        return DRV_KEEP_IO;
    }
    said = path;
    if (keep_under(path, keep_real(velor_dir()))) return DRV_KEEP_SYSTEM;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        said = path + ": " + std::strerror(errno);
        return DRV_KEEP_IO;
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != getuid()) return DRV_KEEP_NOT_OWNED;
    std::string text, why;
    if (!sysfile_read(path, KEEP_FILE_LIMIT, SYSFILE_OWN | SYSFILE_NO_LINK, text, &why)) {
        said = why;
        return DRV_KEEP_IO;
    }
    // Someone (an editor, another line's keep) changed it since the driver
    // read it: writing our copy would lose that change.
    if (!same_stamp(conf_stamp_of(path, text), dm.conf_stamp)) {
        said = path + ": the table changed since it was read";
        return DRV_KEEP_CHANGED;
    }
    std::string edited;
    switch (conf_edit_target(text, path, dm.rec->names[l.index], keep_occurrence(dm, l.index),
                             dm.rec->kind(l.index), target, edited, &why)) {
    case CONF_EDITED: break;
    case CONF_EDIT_NO_ITEM: said = why; return DRV_KEEP_CHANGED;
    case CONF_EDIT_BAD_TARGET:
    case CONF_EDIT_NOT_TEXT: said = why; return DRV_KEEP_BAD_TARGET;
    }
    if (edited == text) return 0;
    if (!sysfile_replace_durable(path, edited, st.st_mode, static_cast<long>(st.st_gid), &why)) {
        said = why;
        return DRV_KEEP_IO;
    }
    // What we wrote is what the driver now holds.
    dm.conf_stamp = conf_stamp_of(path, edited);
    return 0;
}

const char* keep_reason(int16_t reason) {
    switch (reason) {
    case DRV_KEEP_SYSTEM: return "it is the system's line table";
    case DRV_KEEP_NOT_OWNED: return "the line table is not the user's own file";
    default: return "";
    }
}

}  // namespace

// ax 0 kept, 1 not kept with bx the reason; said is the reply's text.
int16_t keep_request(Daemon& dm, Line& l, const std::string& target, std::string& said) {
    const char* name = dm.rec->names[l.index].c_str();
    int16_t reason = keep_write(dm, l, target, said);
    if (reason == 0) {
        lined_log(LOG_NOTICE, "line %s: target kept in %s", name, said.c_str());
    } else {
        const char* why = keep_reason(reason);
        lined_log(LOG_WARNING, "line %s: target not kept: %s%s%s", name, safe_text(said).c_str(), *why ? ": " : "",
                  why);
    }
    return reason;
}
