#include "velterm.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>

#include "../console/cli.h"
#include "../console/paths.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "hold.h"

int main(int argc, char** argv) {
    // A driver that goes away must not end velterm by a signal: its calls
    // then fail and the line is reported lost.
    std::signal(SIGPIPE, SIG_IGN);
    VeltermOptions o = parse_options(argc, argv);
    if (o.version) {
        cli_print_version("velterm");
        return 0;
    }
    con_load_strings("velor.str");
    if (o.help) {
        std::fputs(con_str(3), stdout);
        return 0;
    }
    // Without the best-fit table the code page's own characters still show;
    // the rest show as the replacement glyph.
    charset_load_fit(path_join(velor_dir(), "cp437.fit"));
    // A shared scratch directory is replaced by a private one inside it;
    // the programs velterm starts are given that one. Said before the
    // screen is taken, so it stays on the terminal after velterm.
    if (const std::string note = tmp_dir_note(); !note.empty()) {
        std::fprintf(stderr, "velterm: %s\n", note.c_str());
        if (const std::string dir = tmp_dir(); !dir.empty()) setenv("TMP", dir.c_str(), 1);
    }
    // A request to leave may come as soon as a driver is held: kept waiting
    // until the screen is set up, it then leaves as the keep-lines key does.
    sigset_t leave;
    sigemptyset(&leave);
    sigaddset(&leave, HOLD_LEAVE_SIGNAL);
    pthread_sigmask(SIG_BLOCK, &leave, nullptr);
    find_drivers();
    // The forms are read as if they were the whole command line.
    apply_command_line(argc - o.first + 1, argv + o.first - 1);
    velterm_setup();
    con_catch_leave_signal(HOLD_LEAVE_SIGNAL);
    pthread_sigmask(SIG_UNBLOCK, &leave, nullptr);
    outer_loop();
}
