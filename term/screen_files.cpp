// Per-line screen files: a line's screen is kept in the scratch directory
// while the line is not shown.
#include "velterm.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include "../console/image.h"
#include "../console/paths.h"
#include "../console/sysfile.h"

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

// A new file renamed into place: whatever stood at the name (a link planted
// there included) is replaced, never written through.
void save_line_screen(int int_number, int line) {
    history_flush();
    std::string path = line_screen_path(int_number, line);
    if (path.empty()) return;
    sysfile_replace(path, [](FILE* f) {
        con_save_screen(f);
        return std::ferror(f) == 0;
    });
}

int restore_line_screen(int int_number, int line) {
    std::string path = line_screen_path(int_number, line);
    if (path.empty()) return 0;
    // Only the user's own regular file, not a link: anything else was not
    // written here and is left alone.
    std::string data;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) return 0;
    const bool read = sysfile_read(path, CON_IMAGE_BYTES, SYSFILE_NO_LINK | SYSFILE_OWN, data, nullptr);
    // A file of another size is a damaged save: it is not shown, only put
    // away, and the line starts with a fresh screen.
    unlink(path.c_str());
    if (!read || data.size() != CON_IMAGE_BYTES) return 0;
    FILE* f = fmemopen(data.data(), data.size(), "rb");
    if (!f) return 0;
    con_load_screen(f);
    std::fclose(f);
    return 1;
}

void delete_line_screen(int int_number, int line) {
    std::string path = line_screen_path(int_number, line);
    if (!path.empty()) unlink(path.c_str());
    // The history lives and goes with the screen file.
    delete_line_history(int_number, line);
}
