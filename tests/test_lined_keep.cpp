// Keeping a line's target in the line table: the edit of the table's text,
// which leaves every other byte alone, and the real driver's DRV_KEEP,
// which writes only the user's own table and whose result a SIGHUP reads.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/driver.h"
#include "driver_fixture.h"
#include "lined.h"
#include "run_program.h"
#include "test_files.h"

namespace {

// Checks at two levels that keeping a target changes those words of the table and nothing else.
// The ConfEdit tests call conf_edit_target() on the constant text below and compare the result
// with what replaced() builds. The DriverKeep tests start a real driver, ask it through drv_keep()
// and compare the table file, the shared record and the log. File and record are separate states:
// a keep writes the file, and the record follows after a SIGHUP. A test that reloads must
// therefore wait for the log line before it looks at the record.
const std::string table =
    "# my lines\n"
    "name Mine\n"
    "\n"
    "defaults profile=xterm\n"
    "line shell  pty   /bin/sh -l   # the shell\n"
    "line web newline=crlf  tcp  127.0.0.1:80\t# web\r\n"
    "line web tcp 10.0.0.1:80\n"
    "line tty serial /dev/ttyS0 9600";

// Replaces the first occurrence, so `old` has to be unique in the text. If it is missing, the
// failure is recorded and the text comes back unchanged, as replace() would throw on npos.
std::string replaced(const std::string& text, const std::string& old, const std::string& now) {
    std::string out = text;
    size_t at = out.find(old);
    EXPECT_NE(at, std::string::npos) << old;
    if (at != std::string::npos) out.replace(at, old.size(), now);
    return out;
}

// The table mixes comments, a tab, a CRLF ending, an option before the kind and a last line
// without a newline. Comparing the whole text shows a change to any of these.
TEST(ConfEdit, OnlyTheTargetWordsChange) {
    struct Case {
        const char* name;
        int occurrence;
        uint32_t kind;
        std::string target;
        std::string old_words;   // unique in the table: the item's target as it was
    } cases[] = {
        {"shell", 0, KIND_PTY, "/bin/bash --login -c 'echo #1'", "/bin/sh -l"},
        {"web", 0, KIND_TCP, "[::1]:8080", "127.0.0.1:80"},
        {"web", 1, KIND_TCP, "10.0.0.2:81", "10.0.0.1:80"},
        {"tty", 0, KIND_SERIAL, "/dev/ttyUSB0 115200", "/dev/ttyS0 9600"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string out, why;
        ASSERT_EQ(conf_edit_target(table, "t.conf", c.name, c.occurrence, c.kind, c.target, out, &why), CONF_EDITED)
            << why;
        EXPECT_EQ(out, replaced(table, c.old_words, c.target));
        DriverConf back;
        // An empty string means the text parsed without error. Still finding four lines shows that
        // no target ran into its neighbour; the quoted "#1" of the first case must not start a
        // comment either.
        ASSERT_EQ(conf_parse(out, "t.conf", back), "");
        EXPECT_EQ(back.lines.size(), 4u);
    }
}

// A bare # would start a comment, so "echo a #b" would read back as "echo a", and the blank ending
// "cat " would be lost. Such targets are valid in themselves but cannot be written as table text.
TEST(ConfEdit, RefusesWhatTheTableWouldNotReadBack) {
    struct Case {
        const char* name;
        int occurrence;
        uint32_t kind;
        std::string target;
        ConfEdit want;
    } cases[] = {
        {"nosuch", 0, KIND_PTY, "cat", CONF_EDIT_NO_ITEM},
        {"web", 2, KIND_TCP, "a:1", CONF_EDIT_NO_ITEM},
        {"shell", 0, KIND_TCP, "a:1", CONF_EDIT_NO_ITEM},   // the table has it as another kind now
        {"web", 0, KIND_TCP, "nowhere", CONF_EDIT_BAD_TARGET},
        {"tty", 0, KIND_SERIAL, "/dev/ttyS0 12345", CONF_EDIT_BAD_TARGET},
        {"shell", 0, KIND_PTY, "echo a #b", CONF_EDIT_NOT_TEXT},
        {"shell", 0, KIND_PTY, "cat ", CONF_EDIT_NOT_TEXT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string out = "untouched", why;
        EXPECT_EQ(conf_edit_target(table, "t.conf", c.name, c.occurrence, c.kind, c.target, out, &why), c.want);
        EXPECT_NE(why, "");
        if (c.want == CONF_EDIT_BAD_TARGET) {
            // The reason is word for word that of target_check(), so the user reads the same
            // message wherever a target is refused.
            EXPECT_EQ(why, target_check(c.kind, c.target));
        }
    }
    std::string out, why;
    // If the table itself does not parse, no item can be found, and the reason carries the
    // parser's own message.
    EXPECT_EQ(conf_edit_target("line a nonsense\n", "t.conf", "a", 0, KIND_PTY, "cat", out, &why), CONF_EDIT_NO_ITEM);
    EXPECT_NE(why.find("unknown line kind"), std::string::npos) << why;
}

// realpath allocates the result when given no buffer, so it is freed here; on failure the result
// is empty. The driver names tables by their resolved path, so expected paths go through this too.
std::string real(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string out = r ? r : "";
    free(r);
    return out;
}

// Reads the shared record at the moment of the call, so the same call shows the old target before
// a reload and the new one after it.
std::string record_target(Driver& d, int line) {
    const uint8_t* p = drv_params(d, line);
    return p ? std::string(reinterpret_cast<const char*>(p + DRV_TARGET_OFFSET)) : "";
}

// A directory that cannot be opened counts as 0, which fails a check for exactly one file.
int files_in(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
        closedir(d);
    }
    return n;
}

TEST(DriverKeep, TheUsersTableGetsTheTargetAndAReloadReadsIt) {
    const std::string text = "# lines of mine\nname Keep\nline raw  newline=crlf tcp 127.0.0.1:7000   # test server\n"
                             "line sh pty /bin/cat\n";
    auto d = TestDriver::start_logged(text, 0x60);
    ASSERT_TRUE(d);
    // Set before the keep, so the mode check further down shows that writing the table preserves
    // its permissions.
    ASSERT_EQ(chmod(d->conf_path.c_str(), 0640), 0);
    auto b = drv_open(0x60);
    ASSERT_TRUE(b);

    std::string said;
    DrvResult r = drv_keep(*b, 0, "127.0.0.1:7001", &said);
    EXPECT_EQ(r.ax, 0) << said;
    EXPECT_EQ(said, real(d->conf_path));
    const std::string kept = replaced(text, "127.0.0.1:7000", "127.0.0.1:7001");
    EXPECT_EQ(read_file(d->conf_path), kept);
    struct stat st {};
    ASSERT_EQ(stat(d->conf_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    const std::string dir = d->conf_path.substr(0, d->conf_path.rfind('/'));
    // The table must be alone in its directory again once the keep has answered.
    EXPECT_EQ(files_in(dir), 1) << "a scratch file left beside the table";
    EXPECT_TRUE(d->wait_log("line raw: target kept in " + real(d->conf_path))) << d->log;

    // The record is the set-up program's to change; a reload reads the table.
    EXPECT_EQ(record_target(*b, 0), "127.0.0.1:7000");
    kill(d->pid, SIGHUP);
    // The signal returns before the driver has acted on it; this log line marks the reload as
    // done. Without the wait the record could still hold the old target.
    ASSERT_TRUE(d->wait_log("again: 2 lines")) << d->log;
    EXPECT_EQ(record_target(*b, 0), "127.0.0.1:7001");

    // A bad target is refused in the table's words; the file stays.
    r = drv_keep(*b, 0, "nowhere", &said);
    EXPECT_EQ(r.ax, 1);
    EXPECT_EQ(r.bx, DRV_KEEP_BAD_TARGET);
    EXPECT_EQ(said, target_check(KIND_TCP, "nowhere"));
    EXPECT_EQ(read_file(d->conf_path), kept);

    // The table edited since the driver read it no longer has the line.
    const std::string edited = "name Keep\nline other pty /bin/cat\n";
    write_file(d->conf_path, edited);
    r = drv_keep(*b, 1, "/bin/echo", &said);
    EXPECT_EQ(r.ax, 1);
    EXPECT_EQ(r.bx, DRV_KEEP_CHANGED);
    EXPECT_NE(said.find("the table changed since it was read"), std::string::npos) << said;
    EXPECT_EQ(read_file(d->conf_path), edited);

    // A line number that does not exist fails the call itself with -1; a keep that was understood
    // but refused gives 1 and a reason in bx.
    EXPECT_EQ(drv_keep(*b, 200, "x", &said).ax, -1);
}

TEST(DriverKeep, AnEditSinceTheDriverReadTheTableIsNeverLost) {
    // One keep after another works (the driver holds what it wrote); an
    // append by someone else in between, even of the same size, makes the
    // next keep refuse until the table is read again; control bytes are
    // never written, and veldrv list never prints them raw.
    const std::string text = "name Keep\nline raw tcp 127.0.0.1:7000\nline sh pty /bin/cat\n";
    auto d = TestDriver::start_logged(text, 0x60);
    ASSERT_TRUE(d);
    auto b = drv_open(0x60);
    ASSERT_TRUE(b);
    std::string said;
    ASSERT_EQ(drv_keep(*b, 0, "127.0.0.1:7001", &said).ax, 0) << said;
    // No reload in between: the driver must not take its own first write for somebody else's edit.
    ASSERT_EQ(drv_keep(*b, 1, "/bin/echo", &said).ax, 0) << said;
    std::string now = read_file(d->conf_path);
    EXPECT_NE(now.find("127.0.0.1:7001"), std::string::npos);
    EXPECT_NE(now.find("/bin/echo"), std::string::npos);

    // Two rounds: the first appends a comment, and the empty string selects a change that keeps
    // the size.
    for (const std::string& change : {std::string("# appended by another program\n"), std::string()}) {
        std::string other = now + change;
        if (change.empty()) {
            const size_t at = other.find("127.0.0.1:700");
            ASSERT_NE(at, std::string::npos) << other;
            // The search text has 13 characters, so this index is the port's last digit: the 7003
            // kept in the first round becomes 7008.
            other[at + 13] = '8';   // same size, new content
        }
        write_file(d->conf_path, other);
        DrvResult r = drv_keep(*b, 0, "127.0.0.1:7002", &said);
        EXPECT_EQ(r.ax, 1);
        EXPECT_EQ(r.bx, DRV_KEEP_CHANGED);
        EXPECT_EQ(said, real(d->conf_path) + ": the table changed since it was read");
        EXPECT_EQ(read_file(d->conf_path), other);
        kill(d->pid, SIGHUP);
        ASSERT_TRUE(d->wait_log("again: 2 lines")) << d->log;
        // Cleared so that the second round waits for its own reload instead of matching the
        // message of the first.
        d->log.clear();
        ASSERT_EQ(drv_keep(*b, 0, "127.0.0.1:7003", &said).ax, 0) << said;
        now = read_file(d->conf_path);
        if (!change.empty()) {
            // The foreign edit must survive the keep that follows the reload.
            EXPECT_NE(now.find(change), std::string::npos);
        }
    }

    // The second target holds a newline, which would add a whole line to the table if it were
    // written.
    for (const char* bad : {"127.0.0.1:7000\x1b[2J", "a\nline evil pty /bin/sh"}) {
        const std::string before = read_file(d->conf_path);
        DrvResult r = drv_keep(*b, 0, bad, &said);
        EXPECT_EQ(r.ax, 1);
        EXPECT_EQ(r.bx, DRV_KEEP_BAD_TARGET);
        EXPECT_EQ(read_file(d->conf_path), before);
        EXPECT_EQ(target_check(KIND_TCP, bad), "a control character in the target");
    }
    // A client may write anything into the record; the list shows it safely.
    char* t = reinterpret_cast<char*>(drv_params(*b, 1) + DRV_TARGET_OFFSET);
    // Goes straight into the shared record, past the checks drv_keep() makes, so the list command
    // has to deal with the control bytes itself.
    std::strcpy(t, "/bin/cat \x1b]0;owned\x07\x1b[2J");
    ProgramResult list = run_program(std::string(VELOR_BUILD_DIR) + "/bin/veldrv", {"list"});
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("/bin/cat"), std::string::npos) << list.out;
}

TEST(DriverKeep, TheSystemTableAndAnotherUsersAreLeftAlone) {
    const std::string text = "name System\nline raw tcp 127.0.0.1:7000\n";
    const std::string system = test_temp_dir();
    const std::string config = test_temp_dir();
    mkdir((config + "/velor").c_str(), 0700);
    // Both variables must be set before the driver starts, since it inherits them and finds its
    // table through them.
    setenv("VELOR", system.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    write_file(system + "/lines.conf", text);
    const std::string own = config + "/velor/lines.conf";
    struct Case {
        const char* what;
        bool link;   // the user's table is a link to the system's
    } cases[] = {{"no table of the user's: the system's", false}, {"the user's table leads to the system's", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a table of the user's; in the first round there is nothing to
        // remove and the failure does not matter.
        unlink(own.c_str());
        if (c.link) {
            ASSERT_EQ(symlink((system + "/lines.conf").c_str(), own.c_str()), 0);
        }
        auto d = TestDriver::start_logged("", 0x60, true);
        ASSERT_TRUE(d);
        auto b = drv_open(0x60);
        ASSERT_TRUE(b);
        std::string said;
        DrvResult r = drv_keep(*b, 0, "127.0.0.1:7001", &said);
        EXPECT_EQ(r.ax, 1);
        EXPECT_EQ(r.bx, DRV_KEEP_SYSTEM);
        // In the link case too the answer names the system's file, so what counts is where the
        // link leads and not where it lies.
        EXPECT_EQ(said, real(system + "/lines.conf"));
        EXPECT_EQ(read_file(system + "/lines.conf"), text);
        EXPECT_TRUE(d->wait_log("target not kept")) << d->log;
    }
    unlink(own.c_str());

    // A table that has become another user's (only root can give it away).
    if (geteuid() == 0) {
        write_file(own, text);
        auto d = TestDriver::start_logged("", 0x60, true);
        ASSERT_TRUE(d);
        auto b = drv_open(0x60);
        ASSERT_TRUE(b);
        // The owner changes after the driver has started, so ownership has to be checked at the
        // keep and not just when the table is read.
        ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
        std::string said;
        DrvResult r = drv_keep(*b, 0, "127.0.0.1:7001", &said);
        EXPECT_EQ(r.ax, 1);
        EXPECT_EQ(r.bx, DRV_KEEP_NOT_OWNED);
        EXPECT_EQ(read_file(own), text);
    }
    // The tests share one process, so variables left set would steer the drivers of later tests.
    unsetenv("VELOR");
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
