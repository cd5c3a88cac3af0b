// velrecv's packet loop on arbitrary line bytes (the host's side of the
// conversation), with the line fed by fuzz_line_feed.h. The loop ends
// the program at the end packet or after a fatal error; here both come
// back to the target. Files may appear only inside the destination.
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "console/paths.h"
#include "console/strings.h"
#include "fuzz_line_feed.h"
#include "fuzz_support.h"
#include "transfer/link.h"
#include "transfer/xfer.h"

namespace {
jmp_buf program_end;
}

[[noreturn]] void fuzz_exit(int) { longjmp(program_end, 1); }
[[noreturn]] void fuzz_fatal(const char*) { longjmp(program_end, 1); }
[[noreturn]] void fuzz_fatal(const std::string&) { longjmp(program_end, 1); }

// The receiver's own translation unit, with its ends of the program turned
// into returns to the target.
#define main velrecv_main
#define exit(code) fuzz_exit(code)
#define xfer_fatal(text) fuzz_fatal(text)
#include "transfer/velrecv.cpp"
#undef main
#undef exit
#undef xfer_fatal

// Leaks are not looked for here: leaving through longjmp skips the
// destructors of what the loop held, as the real exit does.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

std::string dest_dir;

// Empties the destination; true when nothing was found beside it.
bool tidy() {
    bool only_dest = true;
    if (DIR* d = opendir(dest_dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") unlink((dest_dir + "/" + n).c_str());
        }
        closedir(d);
    }
    if (DIR* d = opendir(fuzz_temp_dir().c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && n != "recv") only_dest = false;
        }
        closedir(d);
    }
    return only_dest;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_load_strings("file.str");
    dest_dir = fuzz_temp_dir() + "/recv";
    mkdir(dest_dir.c_str(), 0700);
    link_set_clock(LinkClock{fuzz_line_clock, 0});
    link_use_driver(nullptr);
    xfer_program_name = "velrecv";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_console_reset();
    xfer = XferState{};
    xfer.verbose = 1;
    xfer_window_open();
    fuzz_line_start(data, size, 97);
    link_state.seq_counter = 1;
    link_state.packet_size = 250;
    break_count = 0;
    receiver = ProtoReceiver{};
    // Nobody can agree here: an existing file is kept.
    overwrite = RECV_OVERWRITE_NEVER;
    announced = 0;
    received = 0;
    failures = 0;
    store_failed = false;
    out_path.clear();
    require_dir = 0;
    last_header.clear();
    last_header_answer = 0;
    resume_target.clear();
    resume_source.clear();
    resume_from = 0;
    if (setjmp(program_end) == 0) {
        recv_check_destination(1, dest_dir.c_str());
        recv_loop();
    }
    // A file still open is dropped as a failed transfer drops it.
    discard_output();
    out = RecvFile{};
    last_check.clear();
    last_check_answer = 0;
    FUZZ_CHECK(tidy());
    return 0;
}
