// The sibling programs line and dial: their start-up errors as plain child
// processes, and their work end to end from velterm's line menu in tmux.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "driver/driver.h"
#include "driver_fixture.h"
#include "test_files.h"
#include "velterm_fixture.h"

namespace {

// Tests the two siblings in two ways: bad command lines are run through the shell without a
// terminal, and whole dialogues are played in tmux, where velterm starts them from its line menu.
// Each test starts its own driver from a table. Besides the screen, some tests look at the far
// side: a loopback listener that plays the dialled host, the driver's parameters for the line, or
// the table file on disk. Keys are paced by waiting for text to appear or vanish, since an early
// key would go to whichever window is then open.
std::string sibling_path(const std::string& name) { return build_path("share/velor/" + name); }

struct ProgramRun {
    int status = -1;
    std::string err;
};

// Runs a sibling without a terminal, its standard error kept.
ProgramRun run_sibling_program(const std::string& name, const std::string& args) {
    std::string dir = test_temp_dir();
    // The arguments reach the shell unquoted, so callers may pass only words that it leaves as
    // they are.
    std::string cmd = sibling_path(name) + " " + args + " </dev/null >/dev/null 2>" + dir + "/err";
    ProgramRun r;
    int st = std::system(cmd.c_str());
    // A sibling killed by a signal comes back as 128 plus the signal number, or as -1 if the shell
    // ran it in its own place. Neither can pass for the expected code 1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream in(dir + "/err");
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
}

TEST(SiblingPrograms, BadArgumentsEndWithCodeOneAndAMessage) {
    auto drv = TestDriver::start("name Local\nflags setup dial\nline sh pty /bin/sh\n");
    ASSERT_TRUE(drv);
    auto bound = drv_open(drv->vector);
    ASSERT_TRUE(bound);
    // The table does have a line, so the selection is cleared by hand to reach the "no selected
    // line" case.
    drv_info(*bound)->current = -1;
    std::string v = "0x" + [&] {
        char b[8];
        snprintf(b, sizeof b, "%x", drv->vector);
        return std::string(b);
    }();
    // A neighbouring vector, 0x61 for 0x60, and 0x7e when the driver has 0x7f. It must stay a
    // valid vector, because one such as 0x20 is refused as a usage error before any driver is
    // looked for.
    int free_vector = drv->vector == 0x7f ? 0x7e : drv->vector + 1;
    char other[8];
    snprintf(other, sizeof other, "0x%x", free_vector);
    struct Case {
        const char* program;
        std::string args;
        const char* says;
    } cases[] = {
        {"line", "", "usage"},
        {"dial", v, "usage"},
        {"dial", v + " 0x7 extra", "usage"},
        {"line", "sixty 0x7", "usage"},
        {"dial", "0x20 0x7", "usage"},
        {"line", std::string(other) + " 0x7", "no line driver"},
        {"dial", v + " 0x7", "no selected line"},   // no current line yet
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args);
        ProgramRun r = run_sibling_program(c.program, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // The message must also name the program it comes from.
        EXPECT_NE(r.err.find(c.program), std::string::npos) << r.err;
    }
}

// A TCP listener on a free local port, for the host end of a dialled line.
struct Listener {
    int fd = -1;
    // Stays -1 until accept_within succeeds, and the destructor closes only what was opened.
    int conn = -1;
    int port = 0;
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero, so the kernel picks a free one; getsockname below reads it
        // back.
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        // Listening starts in the constructor, so a call that arrives before accept_within waits
        // in the kernel's queue and is not refused.
        listen(fd, 1);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (conn >= 0) close(conn);
        if (fd >= 0) close(fd);
    }
    bool accept_within(int ms) {
        pollfd p{fd, POLLIN, 0};
        // Both a timeout (0) and an error (-1) count as no connection.
        if (poll(&p, 1, ms) != 1) return false;
        conn = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        return conn >= 0;
    }
    // Reads until `want` has arrived or the time is up.
    bool read_until(const std::string& want, int ms) {
        // Collected over several reads, because a word may arrive in pieces, such as "ty" and
        // "ped". Whatever came in with the wanted text is dropped on return.
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (got.find(want) == std::string::npos) {
            // Worked out anew from the fixed end time on each round, so data that trickles in
            // cannot stretch the wait.
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (left <= 0) return false;
            pollfd p{conn, POLLIN, 0};
            if (poll(&p, 1, left) != 1) return false;
            char buf[256];
            ssize_t n = read(conn, buf, sizeof buf);
            // Zero means that the other side has closed, so the text can no longer come.
            if (n <= 0) return false;
            got.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
};

TEST(SiblingPrograms, DialConnectsTheLineToTheTypedAddress) {
    Listener host;
    auto drv = TestDriver::start("name Modems\nflags dial\nline call dial\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"/a"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("<Dial>"));

    // Esc leaves the window and puts the menu back.
    vs->tmux->send_keys({"d"});
    ASSERT_TRUE(vs->wait_for("Address to dial"));
    vs->tmux->send_keys({"Escape"});
    // The text must have vanished before the next "d"; otherwise the wait that follows could be
    // met by the old window.
    ASSERT_TRUE(vs->tmux->wait_gone("Address to dial"));
    EXPECT_TRUE(vs->wait_for("call"));

    // An empty text is refused in the window.
    vs->tmux->send_keys({"d"});
    ASSERT_TRUE(vs->wait_for("Address to dial"));
    vs->tmux->send_keys({"Enter"});
    EXPECT_TRUE(vs->wait_for("must not be empty"));

    // The refusal left the window open, so the address is typed straight in without another "d".
    vs->tmux->send_literal("127.0.0.1:" + std::to_string(host.port));
    vs->tmux->send_keys({"Enter"});
    ASSERT_TRUE(host.accept_within(5000));
    const std::string hello = "hello from the host\r\n";
    ASSERT_EQ(write(host.conn, hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
    EXPECT_TRUE(vs->wait_for("hello from the host"));
    // The other direction: keys typed in velterm must come out at the host's socket.
    vs->tmux->send_literal("typed");
    EXPECT_TRUE(host.read_until("typed", 5000));
}

TEST(SiblingPrograms, LineEditsThePtyCommandUsedAtTheNextConnect) {
    // The sleep keeps the command alive after its echo, so the program does not end at once.
    auto drv = TestDriver::start("name Local\nflags setup\nline sh pty /bin/sh -c 'echo first-run; sleep 30'\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"/a"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("<Set up line>"));

    vs->tmux->send_keys({"l"});
    ASSERT_TRUE(vs->wait_for("Kind:   pty"));
    EXPECT_TRUE(vs->wait_for("echo first-run"));
    // Clear the field from its end, type the new command, store it.
    vs->tmux->tmux({"send-keys", "-t", vs->tmux->target, "-N", "60", "BSpace"});
    ASSERT_TRUE(vs->tmux->wait_gone("first-run"));
    vs->tmux->send_literal("/bin/sh -c 'echo second-run; sleep 30'");
    vs->tmux->send_keys({"Enter"});
    // Stored for the next connect; not kept in the table.
    ASSERT_TRUE(vs->wait_for("Keep it in the line table"));
    vs->tmux->send_keys({"n"});
    // The typed command itself contains "second-run". Only once the window is gone does that text
    // on the screen prove that the command ran.
    ASSERT_TRUE(vs->tmux->wait_gone("Kind:   pty"));

    vs->tmux->send_keys({"Enter"});
    EXPECT_TRUE(vs->wait_for("second-run"));
    EXPECT_EQ(vs->tmux->capture().find("first-run"), std::string::npos);
}

TEST(SiblingPrograms, LineRefusesAMalformedTargetInTheTablesWords) {
    auto drv = TestDriver::start("name Local\nflags setup\nline raw tcp 127.0.0.1:7000\n");
    ASSERT_TRUE(drv);
    auto vs = VeltermSession::start({"/a"});
    ASSERT_TRUE(vs);
    ASSERT_TRUE(vs->wait_for("<Set up line>"));

    vs->tmux->send_keys({"l"});
    ASSERT_TRUE(vs->wait_for("Kind:   tcp"));
    ASSERT_TRUE(vs->wait_for("127.0.0.1:7000"));
    vs->tmux->tmux({"send-keys", "-t", vs->tmux->target, "-N", "20", "BSpace"});
    ASSERT_TRUE(vs->tmux->wait_gone("127.0.0.1:7000"));
    vs->tmux->send_literal("nowhere");
    vs->tmux->send_keys({"Enter"});
    // The line table's own message, and the field stays open for a fix.
    ASSERT_TRUE(vs->wait_for("expected HOST:PORT, got \"nowhere\""));
    EXPECT_TRUE(vs->wait_for("Kind:   tcp"));
    auto d = drv_open(drv->vector);
    ASSERT_TRUE(d);
    auto target = [&] { return std::string(reinterpret_cast<const char*>(drv_params(*d, 0) + DRV_TARGET_OFFSET)); };
    // The refused text must not have reached the driver.
    EXPECT_EQ(target(), "127.0.0.1:7000");

    // The field still holds "nowhere", so adding ":23" completes it to "nowhere:23".
    vs->tmux->send_literal(":23");
    vs->tmux->send_keys({"Enter"});
    ASSERT_TRUE(vs->wait_for("Keep it in the line table"));
    vs->tmux->send_keys({"Escape"});
    ASSERT_TRUE(vs->tmux->wait_gone("Kind:   tcp"));
    // Escape declines only to keep the target in the table; the driver holds the new one all the
    // same.
    EXPECT_EQ(target(), "nowhere:23");
}

// Asked to keep the target, the driver writes the user's own table (only
// the target's words change) and refuses the system's, and line says so.
TEST(SiblingPrograms, LineKeepsATargetOnlyInTheUsersOwnTable) {
    const std::string config = test_temp_dir();   // no table of the user's in it
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const std::string text = "# mine\nname Local\nflags setup\nline raw tcp 127.0.0.1:7000  # kept here\n";
    {
        auto drv = TestDriver::start(text);
        ASSERT_TRUE(drv);
        auto vs = VeltermSession::start({"/a"});
        ASSERT_TRUE(vs);
        ASSERT_TRUE(vs->wait_for("<Set up line>"));
        vs->tmux->send_keys({"l"});
        ASSERT_TRUE(vs->wait_for("127.0.0.1:7000"));
        // Removing the last "0" and typing "1" turns port 7000 into 7001.
        vs->tmux->send_keys({"BSpace"});
        vs->tmux->send_literal("1");
        vs->tmux->send_keys({"Enter"});
        ASSERT_TRUE(vs->wait_for("Keep it in the line table"));
        vs->tmux->send_keys({"y"});
        ASSERT_TRUE(vs->wait_for("Kept in "));
        std::string after = text;
        // "7000" occurs once in the table, so the expected file differs in that word alone. The
        // comments, the double space and the line order must survive the rewrite.
        after.replace(after.find("7000"), 4, "7001");
        EXPECT_EQ(read_file(drv->conf_path), after);
        vs->tmux->send_keys({"Enter"});
        ASSERT_TRUE(vs->tmux->wait_gone("Kind:   tcp"));
    }
    {
        // Without a table of the user's the driver reads the system's.
        auto drv = TestDriver::start_logged("", -1, true);
        ASSERT_TRUE(drv);
        const std::string system = build_path("share/velor/lines.conf");
        // Read before the attempt, to show at the end that the refusal left the file as it was.
        const std::string before = read_file(system);
        auto vs = VeltermSession::start({"/a"});
        ASSERT_TRUE(vs);
        ASSERT_TRUE(vs->wait_for("<Set up line>"));
        vs->tmux->send_keys({"l"});
        ASSERT_TRUE(vs->wait_for("Kind:   pty"));
        // Enter on an unedited field still leads to the question, so nothing has to be typed here.
        vs->tmux->send_keys({"Enter"});
        ASSERT_TRUE(vs->wait_for("Keep it in the line table"));
        vs->tmux->send_keys({"y"});
        ASSERT_TRUE(vs->wait_for("Press any key"));
        // The reason wraps where the path's length puts it: read the
        // window's rows as one text.
        std::string said;
        for (const std::string& row : vs->rows()) {
            std::string inside = row;
            // The window's vertical border takes three bytes in UTF-8, and all three are replaced
            // by one space.
            for (size_t at; (at = inside.find("\u2551")) != std::string::npos;) inside.replace(at, 3, " ");
            said += inside + " ";
        }
        // Drops leading spaces and squeezes runs to one, so a reason broken between "line" and
        // "table" reads "line table" again.
        std::string words;
        for (char c : said)
            if (c != ' ' || (!words.empty() && words.back() != ' ')) words += c;
        EXPECT_NE(words.find("Not kept: "), std::string::npos) << words;
        EXPECT_NE(words.find(" is the system's line table; copy it to"), std::string::npos) << words;
        EXPECT_EQ(read_file(system), before);
    }
    // The variable belongs to the whole test process and would otherwise reach the tests that
    // follow.
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
