/*
 * Works out where the programs' directories and files are from environment variables, with
 * fallbacks beside the executable, under the home directory or under /tmp. The plain lookups only
 * form a path, while run_dir() and tmp_dir() also create and check a directory through
 * ensure_private_dir() and return an empty string on failure. run_dir_problem() inspects the
 * directory afresh to explain a refusal, whereas tmp_dir() leaves its explanation in tmp_note,
 * which tmp_dir_note() reads.
 */
#include "paths.h"

#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

std::string path_join(const std::string& dir, const std::string& name) { return dir + "/" + name; }

std::string program_dir() {
    std::string buf(PATH_MAX, '\0');
    // readlink writes no terminating zero, so the count it returns must cut the buffer to length.
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return ".";
    buf.resize(static_cast<size_t>(n));
    auto slash = buf.rfind('/');
    // /usr/bin/prog gives /usr/bin; for /prog the slash is at 0 and one character is kept, giving
    // / instead of an empty string.
    return slash == std::string::npos ? "." : buf.substr(0, slash == 0 ? 1 : slash);
}

std::string velor_dir() {
    if (const char* v = getenv("VELOR")) return v;
    return program_dir() + "/../share/velor";
}

std::string helper_path(const std::string& name) {
    const std::string in_system = path_join(velor_dir(), name);
    // Only this first choice is tested; the fallback is returned whether or not it exists.
    if (access(in_system.c_str(), X_OK) == 0) return in_system;
    return program_dir() + "/../libexec/velor/" + name;
}

std::string user_config_dir() {
    if (const char* x = getenv("XDG_CONFIG_HOME"); x && x[0] == '/') return std::string(x) + "/velor";
    const char* home = getenv("HOME");
    if (!home || home[0] != '/') {
        // home now points into getpwuid's static storage, so it is copied into the result before
        // any other lookup can overwrite it.
        const passwd* pw = getpwuid(geteuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.config/velor";
}

std::string velor_file(const std::string& name) {
    const std::string user = user_config_dir();
    if (!user.empty()) {
        const std::string mine = path_join(user, name);
        struct stat st {};
        // stat follows links, so a link to a regular file overrides too, but a directory of that
        // name does not.
        if (stat(mine.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return mine;
    }
    return path_join(velor_dir(), name);
}

bool ensure_private_dir(const std::string& dir, bool tighten) {
    if (dir.empty()) return false;
    // Make the parents first; only the last component must be private.
    for (size_t pos = 1; (pos = dir.find('/', pos)) != std::string::npos; ++pos)
        mkdir(dir.substr(0, pos).c_str(), 0700);
    // For /a/b/c the loop has tried /a and /a/b, ignoring failures; a parent still missing makes
    // this call fail. EEXIST goes on, as the checks below decide whether what exists will do.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    // Mode 0750 leaves 050 here: refused without tighten, otherwise set to 0700. The owner check
    // comes first, so chmod is reached only for the user's own directory.
    if ((st.st_mode & 077) != 0 && (!tighten || chmod(dir.c_str(), 0700) != 0)) return false;
    return true;
}

static std::string private_base() {
    if (const char* x = getenv("XDG_RUNTIME_DIR"); x && *x) return std::string(x) + "/velor";
    return "/tmp/velor-" + std::to_string(geteuid());
}

std::string run_dir() {
    // A directory the user names is checked, never changed: it could be a
    // shared one such as /tmp.
    if (const char* v = getenv("VELOR_RUN"); v && *v) return ensure_private_dir(v, false) ? std::string(v) : std::string();
    std::string d = private_base();
    return ensure_private_dir(d) ? d : std::string();
}

std::string run_dir_problem() {
    // Must choose the directory as run_dir() does, an empty VELOR_RUN counting as unset, or the
    // message would describe the wrong one.
    const char* v = getenv("VELOR_RUN");
    const bool named = v && *v;
    const std::string d = named ? std::string(v) : private_base();
    std::string what;
    struct stat st {};
    if (lstat(d.c_str(), &st) != 0) what = "cannot be made: " + std::string(std::strerror(errno));
    else if (!S_ISDIR(st.st_mode)) what = "is not a directory";
    else if (st.st_uid != geteuid()) what = "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    else if ((st.st_mode & 077) != 0) what = "is open to other users (it must be 0700)";
    else return {};
    std::string out = "the rendezvous directory " + d + " " + what;
    if (!named) out += "; set VELOR_RUN to a private directory of your own";
    return out;
}

namespace {

// Why a named scratch directory is not safe as it stands ("" when it is):
// it must be a real directory (no link) of the user's own that no one else
// may write, as the rendezvous directory is.
std::string scratch_problem(const std::string& dir) {
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) return std::string("cannot be used: ") + std::strerror(errno);
    // Tested before the directory check, which a link would also fail with a less exact message.
    if (S_ISLNK(st.st_mode)) return "is a symbolic link";
    if (!S_ISDIR(st.st_mode)) return "is not a directory";
    if (st.st_uid != geteuid()) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    // Looser than ensure_private_dir(): 0755 passes, since others may read but not write, while
    // 0775 leaves 020 and is refused.
    if ((st.st_mode & 022) != 0) return "may be written by other users";
    return {};
}

std::string tmp_note;

}  // namespace

std::string tmp_dir() {
    tmp_note.clear();
    if (const char* v = getenv("TMP")) {
        const std::string named = v;
        const std::string problem = scratch_problem(named);
        if (problem.empty()) return named;
        // A shared directory such as /tmp: a private one of our own inside it.
        const std::string own = path_join(named, "velor-" + std::to_string(geteuid()));
        if (!ensure_private_dir(own, false)) {
            tmp_note = "the scratch directory " + named + " " + problem + ", and " + own + " cannot be made private";
            return {};
        }
        tmp_note = "the scratch directory " + named + " " + problem + "; using " + own;
        return own;
    }
    std::string base = private_base();
    // The base is checked on its own first, because making base/tmp directly would create or
    // accept its parent unchecked.
    if (!ensure_private_dir(base)) return std::string();
    std::string d = base + "/tmp";
    return ensure_private_dir(d) ? d : std::string();
}

std::string tmp_dir_note() {
    // Called for its effect on tmp_note; it may create directories as well.
    tmp_dir();
    return tmp_note;
}
