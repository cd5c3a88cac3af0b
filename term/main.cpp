#include "velterm.h"

#include <csignal>

#include "../console/strings.h"

int main(int argc, char** argv) {
    // A driver that goes away must not end velterm by a signal: its calls
    // then fail and the line is reported lost.
    std::signal(SIGPIPE, SIG_IGN);
    con_load_strings("velor.str");
    find_drivers();
    apply_command_line(argc, argv);
    velterm_setup();
    outer_loop();
}
