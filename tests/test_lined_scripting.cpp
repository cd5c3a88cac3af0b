// Driving lines from a shell through a real veldrv: veldrv send (text and
// key names, in the line's set and profile) to a line nobody shows, list
// with the driver's pid, options, marks and log, reload with a broken and
// a good table, and the marks the driver keeps (output, bell, quiet).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "driver.h"
#include "driver_fixture.h"
#include "drv_errors.h"
#include "lined_log.h"
#include "run_program.h"
#include "test_clock.h"
#include "test_files.h"

namespace {

ProgramResult veldrv(const std::vector<std::string>& args) { return run_program(build_path("bin/veldrv"), args); }

// Waits for the line's status flags to hold `bits`.
bool wait_flags(Driver& d, int line, uint32_t bits, int timeout_ms = 30000) {
    const int64_t until = now_ms() + timeout_ms;
    while (now_ms() < until) {
        if ((drv_status_flags(d, line) & bits) == bits) return true;
        usleep(5000);
    }
    return false;
}

// A line that shows what it receives, each byte visibly (cat -v in raw mode).
const char* kEcho = "pty /bin/sh -c 'stty raw -echo; echo ready; exec cat -v'";

TEST(Send, TextAndKeysReachAHiddenLineInItsSetAndProfile) {
    auto b = bound_driver_start(std::string("line cl ") + kEcho + "\nline xt profile=xterm newline=crlf " + kEcho +
                                "\n");
    ASSERT_TRUE(b.d);
    for (int line : {0, 1}) {
        ASSERT_EQ(drv_connect(*b.d, line).ax, 0);
        ASSERT_NE(read_line_until(*b.d, line, "ready").find("ready"), std::string::npos);
    }
    struct Case {
        int line;
        std::vector<std::string> args;
        std::string shown;  // what cat -v makes of the bytes
    } cases[] = {
        {0, {"send", "cl", "echo", "h\xc3\xa9llo"}, "echo hM-^Bllo"},  // é is 82h in code page 437
        {1, {"send", "xt", "h\xc3\xa9llo"}, "hM-CM-)llo"},              // and C3 A9 in UTF-8
        {0, {"send", "-k", "cl", "Up", "F1", "PgUp", "Del", "C-c", "BSpace", "Enter"}, "^[[A^[[M^[[I^?^C^H^M"},
        {1, {"send", "-k", "xt", "Up", "F1", "PgUp", "Del", "C-c", "BSpace", "Enter"}, "^[[A^[OP^[[5~^[[3~^C^?^M"},
        {1, {"send", "-k", "xt", "M-x", "Tab", "Esc", "F12"}, "^[x\t^[^[[24~"},
        {1, {"send", "1", "by number"}, "by number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        ProgramResult r = veldrv(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // A marker after it: everything before the marker is the case's.
        ASSERT_EQ(veldrv({"send", c.line ? "xt" : "cl", "#"}).status, 0);
        std::string got = read_line_until(*b.d, c.line, "#");
        ASSERT_NE(got.find('#'), std::string::npos) << got;
        got.erase(got.find('#'));
        if (c.line == 1 && c.shown.size() >= 2 && c.shown.substr(c.shown.size() - 2) == "^M")
            EXPECT_EQ(got, c.shown + "\n");  // newline=crlf: Enter is CR LF
        else
            EXPECT_EQ(got, c.shown);
    }
}

TEST(Send, MistakesAreNamed) {
    auto b = bound_driver_start(std::string("line on ") + kEcho + "\nline off pty /bin/cat\nline p pty /bin/cat\nline p pty /bin/cat\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;
    } cases[] = {
        {{"send", "nosuch", "x"}, 1, "no line \"nosuch\" on any driver"},
        {{"send", "off", "x"}, 1, "line off: not connected"},
        {{"send", "-k", "on", "Frob"}, 2, "unknown key \"Frob\" (known: Enter, Tab"},
        {{"send", "on"}, 2, "send needs a line and the text"},
        {{"send", "-i", "0x61", "on", "x"}, 1, "no driver at 0x61"},
        {{"send", "-k", "on", "C-1"}, 2, "unknown key \"C-1\""},
        {{"send", "p", "x"}, 1, "\"p\" names several lines (0x60:2, 0x60:3): give the line's number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        ProgramResult r = veldrv(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // Of a pool of lines that share a name, the connected one is meant.
    ASSERT_EQ(drv_connect(*b.d, 3).ax, 0);
    ProgramResult r = veldrv({"send", "p", "pooled"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_line_until(*b.d, 3, "pooled").find("pooled"), std::string::npos);
}

TEST(List, ShowsThePidTheOptionsTheMarksAndTheLog) {
    auto b = bound_driver_start(
        "line quiet silence=1 charset=ISO-8859-1 pty /bin/sh -c 'printf x; exec sleep 60'\n"
        "line loud profile=xterm log=loud.log pty /bin/sh -c 'printf \"a\\007\"; exec sleep 60'\n");
    ASSERT_TRUE(b.d);
    for (int line : {0, 1}) ASSERT_EQ(drv_connect(*b.d, line).ax, 0);
    ASSERT_TRUE(wait_flags(*b.d, 0, STATUS_ACTIVITY | STATUS_SILENT));
    ASSERT_TRUE(wait_flags(*b.d, 1, STATUS_ACTIVITY | STATUS_BELL | STATUS_LOG));
    ProgramResult r = veldrv({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("pid " + std::to_string(b.drv->pid)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("quiet        pty     classic connected  -       ISO-8859-1 80x24     output,quiet"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("loud         pty     xterm   connected  -       UTF-8      80x24     output,bell"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("     log " + std::string(getenv("XDG_STATE_HOME")) + "/velor/log/loud.log\n"),
              std::string::npos)
        << r.out;
}

TEST(Marks, TheShownLineIsNotMarkedAndOutputEndsTheQuiet) {
    // Plain cat: the bell comes back as a bell.
    auto b = bound_driver_start("line a silence=1 pty /bin/sh -c 'stty raw -echo; echo ready; exec cat'\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    ASSERT_NE(read_line_until(*b.d, 0, "ready").find("ready"), std::string::npos);
    ASSERT_TRUE(wait_flags(*b.d, 0, STATUS_ACTIVITY | STATUS_SILENT));
    // Shown: the client clears the marks, and what comes now marks nothing
    // but ends the quiet.
    drv_info(*b.d)->current = 0;
    drv_clear_marks(*b.d, 0, STATUS_ACTIVITY | STATUS_BELL);
    ASSERT_EQ(veldrv({"send", "a", "\x07!"}).status, 0);
    ASSERT_NE(read_line_until(*b.d, 0, "!").find("!"), std::string::npos);
    EXPECT_EQ(drv_status_flags(*b.d, 0) & (STATUS_ACTIVITY | STATUS_BELL | STATUS_SILENT), 0u);
    // Quiet again after its second.
    EXPECT_TRUE(wait_flags(*b.d, 0, STATUS_SILENT));
    // Hidden again: output and a bell are marked.
    drv_info(*b.d)->current = -1;
    ASSERT_EQ(veldrv({"send", "a", "\x07?"}).status, 0);
    ASSERT_NE(read_line_until(*b.d, 0, "?").find("?"), std::string::npos);
    EXPECT_TRUE(wait_flags(*b.d, 0, STATUS_ACTIVITY | STATUS_BELL));
}

TEST(Reload, ABrokenTableIsRefusedWithItsErrorAndTheLinesStay) {
    auto drv = TestDriver::start_logged("line a pty /bin/cat\n", -1);
    ASSERT_TRUE(drv);
    struct Case {
        std::string table;
        const char* said;
    } broken[] = {
        {"line a pty /bin/cat\nline b nonsense x\n", ":2: unknown line kind \"nonsense\" (known: pty, tcp, telnet"},
        {"line a pty /bin/cat\nline b tcp nowhere\n", ":2: "},
        {"line a frob=1 pty /bin/cat\n", "unknown option \"frob\""},
    };
    for (const Case& c : broken) {
        SCOPED_TRACE(c.said);
        write_file(drv->conf_path, c.table);
        ProgramResult r = veldrv({"reload"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the line table was not read again"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    write_file(drv->conf_path, "line a pty /bin/cat\nline b pty /bin/cat\n");
    ProgramResult r = veldrv({"reload"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("2 lines, 1 new, 0 to go"), std::string::npos) << r.out;
    r = veldrv({"list"});
    EXPECT_NE(r.out.find("\n   1 b "), std::string::npos) << r.out;

    // SIGHUP with a broken table: its error on the foreground driver's
    // standard error, and in the run directory where no syslog listens.
    write_file(drv->conf_path, "line a nonsense\n");
    kill(drv->pid, SIGHUP);
    EXPECT_TRUE(drv->wait_log("the line table was not read again"));
    if (!lined_log_has_syslog()) {
        const std::string file = drv_record_path(drv->vector) + ".log";
        const int64_t until = now_ms() + 5000;
        while (read_file(file).find("not read again") == std::string::npos && now_ms() < until) usleep(5000);
        EXPECT_NE(read_file(file).find("unknown line kind \"nonsense\""), std::string::npos) << file;
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

}  // namespace
