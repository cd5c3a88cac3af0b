// velhost run and status: a PC command whose exit status becomes velhost's,
// and a text for velterm's status line.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "velhost.h"

int cmd_run(int argc, char** argv) {
    std::vector<std::string> words(argv + 2, argv + argc);
    std::string command;
    if (!words.empty() && !pc_command_fits(words, &command)) return 2;
    tty_raw();
    // Nothing but the reply comes back while the command runs.
    line_reply_next();
    pc_request(command);
    bool nostart = false;
    // The reply comes when the command ends, however long it runs; outside
    // velterm it never comes, so after a while velhost says what it waits for.
    int code = line_scan_reply(&nostart, 2000);
    if (code < 0 && !line_cancelled && !line_closed) {
        tty_restore();
        fprintf(stderr, "velhost: waiting for the PC command to end (is this shell on a line shown in velterm? "
                        "Ctrl-C gives up)\r\n");
        tty_raw();
        code = line_scan_reply(&nostart);
    }
    const bool cancelled = line_cancelled != 0;
    tty_restore();
    if (code < 0) {
        if (cancelled) fprintf(stderr, "velhost: stopped waiting; the command may still run on the PC\n");
        else fprintf(stderr, "velhost: the line closed before the command ended\n");
        return 1;
    }
    if (nostart) {
        if (code == EPERM)
            fprintf(stderr, "velhost: the PC refused to start the command (velterm asked its user, or the line has commands=none)\n");
        else fprintf(stderr, "velhost: the command could not be started on the PC: %s\n", strerror(code));
        return 127;
    }
    return code;
}

int cmd_status(int argc, char** argv) {
    if (argc != 3) usage("status takes one TEXT");
    return line_write(pc_status_request(argv[2])) ? 0 : 1;
}
