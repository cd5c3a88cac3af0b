// Per-line screen files: a line's screen is kept in the scratch directory
// while the line is not shown.
#include "velterm.h"

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../console/image.h"
#include "../console/paths.h"

std::string line_screen_path(int int_number, int line) {
    std::string dir = tmp_dir();
    if (dir.empty()) return {};
    char name[32];
    int n = std::snprintf(name, sizeof name, "scr%x.%d", static_cast<unsigned>(int_number), line);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return {};
    std::string path = path_join(dir, name);
    // The path was formed in a buffer of 80 bytes; one that would not fit is
    // a file that cannot be opened.
    return path_fits(path, 80) ? path : std::string();
}

void save_line_screen(int int_number, int line) {
    history_flush();
    std::string path = line_screen_path(int_number, line);
    if (path.empty()) return;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    FILE* f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        return;
    }
    con_save_screen(f);
    std::fclose(f);
}

int restore_line_screen(int int_number, int line) {
    std::string path = line_screen_path(int_number, line);
    if (path.empty()) return 0;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    // A short file is a damaged save: it is not shown, only put away, and
    // the line starts with a fresh screen.
    if (st.st_size < CON_IMAGE_BYTES) {
        close(fd);
        unlink(path.c_str());
        return 0;
    }
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return 0;
    }
    con_load_screen(f);
    std::fclose(f);
    unlink(path.c_str());
    return 1;
}

void delete_line_screen(int int_number, int line) {
    std::string path = line_screen_path(int_number, line);
    if (!path.empty()) unlink(path.c_str());
    // The history lives and goes with the screen file.
    delete_line_history(int_number, line);
}
