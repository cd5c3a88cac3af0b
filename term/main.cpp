#include "velterm.h"

#include <csignal>
#include <cstdio>

#include "../console/cli.h"
#include "../console/strings.h"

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
    find_drivers();
    // The forms are read as if they were the whole command line.
    apply_command_line(argc - o.first + 1, argv + o.first - 1);
    velterm_setup();
    outer_loop();
}
