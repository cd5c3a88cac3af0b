/*
 * Installs the velterm description and looks for an existing one, as two separate entry points.
 * Installing writes the embedded source to a temporary file, has tic compile that into ~/.terminfo
 * and removes the file whatever tic said. The check only looks for files by name in the
 * directories ncurses would search, and neither opens nor validates them. Both take the home
 * directory from HOME, where unset and empty count alike.
 */
#include "terminfo.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velhost_data.h"

namespace {

std::string home_dir() {
    const char* h = getenv("HOME");
    return h && *h ? h : "";
}

// A compiled description of `name` in one terminfo directory, in the
// letter layout (v/velterm) or the hexadecimal one (76/velterm).
bool described_in(const std::string& dir, const std::string& name) {
    if (dir.empty()) return false;
    // Room for two hex digits and the NUL: 'v' gives "76". The cast keeps a byte above 7Fh from
    // being sign-extended into eight digits.
    char hex[8];
    snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(name[0]));
    struct stat st {};
    return stat((dir + "/" + name.substr(0, 1) + "/" + name).c_str(), &st) == 0 ||
           stat((dir + "/" + hex + "/" + name).c_str(), &st) == 0;
}

// Where ncurses looks: $TERMINFO, ~/.terminfo, $TERMINFO_DIRS, the system.
bool described(const std::string& name) {
    std::vector<std::string> dirs;
    if (const char* t = getenv("TERMINFO")) dirs.push_back(t);
    if (!home_dir().empty()) dirs.push_back(home_dir() + "/.terminfo");
    if (const char* t = getenv("TERMINFO_DIRS")) {
        std::string list = t;
        // The <= lets a list that ends in a colon yield its last, empty entry: "/a:" gives "/a"
        // and "". described_in turns empty entries down, and the system directories they stand for
        // in ncurses are added below anyway.
        for (size_t at = 0; at <= list.size();) {
            size_t colon = list.find(':', at);
            if (colon == std::string::npos) colon = list.size();
            dirs.push_back(list.substr(at, colon - at));
            at = colon + 1;
        }
    }
    for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/usr/lib/terminfo",
                          "/usr/share/lib/terminfo", "/usr/local/share/terminfo"})
        dirs.push_back(d);
    for (const std::string& d : dirs)
        if (described_in(d, name)) return true;
    return false;
}

// Runs tic on the source file; its exit status, or -1.
int run_tic(const std::string& out_dir, const std::string& source) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        execlp("tic", "tic", "-x", "-o", out_dir.c_str(), source.c_str(), static_cast<char*>(nullptr));
        // Reached only when execlp failed. _exit keeps the child from flushing stdio buffers
        // copied from the parent, and its 127 reaches terminfo_install as an ordinary failure of
        // tic.
        fprintf(stderr, "velhost: cannot run tic: %s\n", strerror(errno));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    // A tic killed by a signal has no exit status, so it counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int terminfo_install() {
    const std::string home = home_dir();
    if (home.empty()) {
        fprintf(stderr, "velhost: HOME is not set: no ~/.terminfo to install into\n");
        return 1;
    }
    const std::string dir = home + "/.terminfo";
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "velhost: cannot make %s: %s\n", dir.c_str(), strerror(errno));
        return 1;
    }
    const char* tmp = getenv("TMPDIR");
    std::string source = std::string(tmp && *tmp ? tmp : "/tmp") + "/velterm-ti-XXXXXX";
    // mkstemp replaces the six X's in the string itself, so source then holds the real name for
    // tic and unlink.
    int fd = mkstemp(source.data());
    if (fd < 0) {
        fprintf(stderr, "velhost: cannot make a temporary file: %s\n", strerror(errno));
        return 1;
    }
    // sizeof counts the NUL that ends the literal, which must not go into the file.
    const size_t size = sizeof velhost_velterm_ti - 1;
    bool written = write(fd, velhost_velterm_ti, size) == static_cast<ssize_t>(size);
    // close comes first in the condition so that it runs even after a failed or short write; its
    // own failure also counts, as data may be lost there. The file is complete before tic opens
    // it.
    written = close(fd) == 0 && written;
    int status = written ? run_tic(dir, source) : -1;
    // run_tic has waited for tic, so the source is no longer needed; removing it here covers the
    // failure returns below too.
    unlink(source.c_str());
    if (!written) {
        fprintf(stderr, "velhost: cannot write the description to a temporary file\n");
        return 1;
    }
    if (status != 0) {
        fprintf(stderr, "velhost: tic could not compile the velterm description into %s\n", dir.c_str());
        return 1;
    }
    printf("velhost: the velterm description is installed in %s\n", dir.c_str());
    return 0;
}

void terminfo_check() {
    const char* term = getenv("TERM");
    if (!term || strcmp(term, "velterm") != 0 || described("velterm")) return;
    fprintf(stderr,
            "velhost: this host has no description of TERM=velterm, so full-screen programs will not\n"
            "work here; run \"velhost terminfo\" once to install it in ~/.terminfo\n");
}
