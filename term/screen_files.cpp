// Per-line screen files: a line's screen is kept in the scratch directory
// while the line is not shown or no velterm runs. A classic line's file is
// the PC screen image (4008 bytes). An xterm line's file keeps the line's
// whole state: "VLSCRX\0\0", u32 version, the PC screen image (the status
// row, windows), the emulation's record (emu/line_state.h: both screens,
// cursor, modes, title) and a CRC-32 of everything before it.
#include "velterm.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "../console/image.h"
#include "../console/paths.h"
#include "../console/sysfile.h"
#include "../emu/line_state.h"

namespace {

constexpr char XTERM_MAGIC[8] = {'V', 'L', 'S', 'C', 'R', 'X', 0, 0};
constexpr uint32_t XTERM_FILE_VERSION = 1;
constexpr size_t XTERM_HEAD = sizeof XTERM_MAGIC + 4;
// Two screens of the largest size a line is given, with room to spare.
constexpr size_t XTERM_FILE_LIMIT = size_t{64} << 20;

Driver* driver_at(int int_number) {
    for (int i = 0; i < driver_count(); ++i)
        if (Driver* d = vt.drivers[i]; d && drv_info(*d)->int_number == int_number) return d;
    return nullptr;
}

// The emulator of an xterm line that has one.
EmuLine* xterm_emu(int int_number, int line) {
    Driver* d = driver_at(int_number);
    if (!d) return nullptr;
    EmuLine* e = term_emu_find(d, line);
    return e && e->profile == EmuProfile::xterm ? e : nullptr;
}

// The emulator an xterm line's file is read into, made when the line has
// none yet; null for a classic line (or one of no driver bound).
EmuLine* xterm_emu_made(int int_number, int line) {
    Driver* d = driver_at(int_number);
    if (!d) return nullptr;
    EmuLine& e = term_emu(d, line);
    return e.profile == EmuProfile::xterm ? &e : nullptr;
}

void put_u32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
}

uint32_t get_u32(const char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(p[i])) << (8 * i);
    return v;
}

void note_ignored(const std::string& path, const std::string& why) {
    syslog(LOG_NOTICE, "velterm: %s: %s; the line goes on with a fresh screen", path.c_str(), why.c_str());
}

// An xterm line's file: the screen image onto the screen, the state into
// the line's emulator; nothing at all unless both are whole.
int restore_xterm(const std::string& path, const std::string& data, EmuLine* e) {
    std::string why;
    if (data.size() < XTERM_HEAD + CON_IMAGE_BYTES + 4) why = "the file is cut short";
    else if (get_u32(data.data() + sizeof XTERM_MAGIC) != XTERM_FILE_VERSION)
        why = "a screen file of another version (" + std::to_string(get_u32(data.data() + sizeof XTERM_MAGIC)) + ")";
    else if (get_u32(data.data() + data.size() - 4) != emu_crc32(data.data(), data.size() - 4))
        why = "the file is damaged (its check sum differs)";
    else if (!e) why = "the line is not an xterm line now";
    if (why.empty()) {
        const std::string_view state(data.data() + XTERM_HEAD + CON_IMAGE_BYTES, data.size() - XTERM_HEAD - CON_IMAGE_BYTES - 4);
        size_t used = 0;
        if (!emu_line_state_load(*e, state, &why, &used)) {
            if (why.empty()) why = "the line's state is unreadable";
        } else if (used != state.size()) {
            why.clear();   // the state is taken; extra bytes after it are only noted
            syslog(LOG_NOTICE, "velterm: %s: bytes after the line's state are ignored", path.c_str());
        }
    }
    if (!why.empty()) {
        note_ignored(path, why);
        return 0;
    }
    FILE* f = fmemopen(const_cast<char*>(data.data() + XTERM_HEAD), CON_IMAGE_BYTES, "rb");
    if (!f) return 0;
    con_load_screen(f);
    std::fclose(f);
    return 1;
}

}  // namespace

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
    const EmuLine* e = xterm_emu(int_number, line);
    sysfile_replace(path, [e](FILE* f) {
        if (!e) {
            con_save_screen(f);
            return std::ferror(f) == 0;
        }
        std::string out(XTERM_MAGIC, sizeof XTERM_MAGIC);
        put_u32(out, XTERM_FILE_VERSION);
        char* image = nullptr;
        size_t image_size = 0;
        FILE* m = open_memstream(&image, &image_size);
        if (!m) return false;
        con_save_screen(m);
        std::fclose(m);
        out.append(image, image_size);
        std::free(image);
        if (image_size != CON_IMAGE_BYTES) return false;
        out += emu_line_state_save(*e);
        put_u32(out, emu_crc32(out.data(), out.size()));
        return std::fwrite(out.data(), 1, out.size(), f) == out.size() && std::ferror(f) == 0;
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
    std::string why;
    const bool read = sysfile_read(path, XTERM_FILE_LIMIT, SYSFILE_NO_LINK | SYSFILE_OWN, data, &why);
    // A file of another size is a damaged save: it is not shown, only put
    // away, and the line starts with a fresh screen.
    unlink(path.c_str());
    if (!read) {
        note_ignored(path, why.empty() ? "unreadable" : why);
        return 0;
    }
    EmuLine* e = xterm_emu_made(int_number, line);
    if (data.size() >= sizeof XTERM_MAGIC && std::memcmp(data.data(), XTERM_MAGIC, sizeof XTERM_MAGIC) == 0)
        return restore_xterm(path, data, e);
    if (data.size() != CON_IMAGE_BYTES) {
        note_ignored(path, "a screen image of " + std::to_string(data.size()) + " bytes");
        return 0;
    }
    if (e) {
        // Left by an older velterm: an xterm line's screen is its own now.
        note_ignored(path, "a PC screen image, not an xterm line's state");
        return 0;
    }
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
