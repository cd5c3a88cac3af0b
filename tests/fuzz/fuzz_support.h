// Shared pieces of the fuzz targets: a private scratch directory, the
// headless console set up as a program would have it, and the strings
// tables the code under test formats its texts from.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "console/events.h"
#include "console/screen.h"
#include "console/strings.h"
#include "console/terminal.h"

// A directory of this process's own, removed at exit.
inline const std::string& fuzz_temp_dir() {
    static const std::string dir = [] {
        const char* base = getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/velor-fuzz-XXXXXX";
        if (!mkdtemp(templ.data())) abort();
        static std::string removed;
        removed = templ;
        atexit([] {
            std::string cmd = "rm -rf '" + removed + "'";
            if (system(cmd.c_str()) != 0) {}
        });
        return templ;
    }();
    return dir;
}

inline void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
}

// Screen memory cleared, set up in attribute 07h with the cursor at (0, 0),
// nothing queued, no wait hook.
inline void fuzz_console_reset() {
    con_open_headless();
    con_set_headless_wait_hook(nullptr);
    // A wait with input queued also clears the count of empty headless waits,
    // which would otherwise add up over the runs of one process.
    con_queue_key(KEY_ENTER);
    con_wait_input();
    InputEvent ev;
    while (con_input_pending()) con_poll_event(ev);
    con_input = ConInputState{};
    con_screen = ConScreenState{};
    ScreenMemory* m = con_screen_memory();
    std::memset(m->cells, 0, sizeof m->cells);
    m->hw_row = m->hw_col = m->hw_shape = 0;
    con_set_display_mono(false);
    con_video_setup(0x07, 0x07);
}

// Loads one of the system's strings files from the source tree, once.
inline void fuzz_load_strings(const char* name) {
    static bool loaded = false;
    if (loaded) return;
    std::string msg = con_load_strings_from(std::string(VELOR_SOURCE_DIR) + "/data/" + name, con_strings);
    if (!msg.empty()) {
        fputs(msg.c_str(), stderr);
        abort();
    }
    loaded = true;
}

#define FUZZ_CHECK(cond)                                                               \
    do {                                                                               \
        if (!(cond)) {                                                                 \
            fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                                   \
        }                                                                              \
    } while (0)
