// A host's local-command requests under each commands option, end to end:
// a real driver whose pty line sends the request sequence and records the
// reply frame it gets back, velterm in tmux, the user's answer typed there.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "driver_fixture.h"
#include "test_clock.h"
#include "test_files.h"
#include "velterm_fixture.h"

namespace {

struct HostRequests : ::testing::Test {
    std::string work;
    std::unique_ptr<TestDriver> driver;
    std::unique_ptr<VeltermSession> vt;

    void SetUp() override {
        work = velterm_temp_dir("hostreq");
        ASSERT_FALSE(work.empty());
        // The host: sends the request $3 times, each time taking the
        // seven-byte reply ($5 bytes when given) off the line as hex into
        // $2.N. $4: the xterm line's form with that wait, else ESC [ v.
        write_file(work + "/host.sh",
                   "stty raw -echo\n"
                   "i=0\n"
                   "while [ $i -lt $3 ]; do\n"
                   "  printf 'asking %s\\r\\n' $i\n"
                   "  if [ \"$4\" ]; then printf '\\033_velor;command;%s;%s\\033\\\\' \"$4\" \"$1\"\n"
                   "  else printf '\\033[v%s\\000' \"$1\"; fi\n"
                   "  od -An -tx1 -N${5:-7} | tr -d ' \\n' > \"$2.tmp\" && mv \"$2.tmp\" \"$2.$i\"\n"
                   "  i=$((i+1))\n"
                   "done\n"
                   "printf 'host done\\r\\n'\n"
                   "exec sleep 1000\n");
    }
    void TearDown() override {
        vt.reset();
        driver.reset();
        remove_tree(work);
    }

    // One line `req` with `option` whose host sends `command` `count` times.
    // profile: the line's (default classic); wait: the xterm line's form
    // with that wait; bytes: how many the host takes after each request.
    void start(const std::string& option, const std::string& command, int count = 1,
               const std::string& profile = "classic", const std::string& wait = "", int bytes = 7) {
        driver = TestDriver::start("name Requests\nline req profile=" + profile + " commands=" + option +
                                       " pty /bin/sh " + work + "/host.sh '" + command + "' " + work + "/reply " +
                                       std::to_string(count) + " '" + wait + "' " + std::to_string(bytes) + "\n",
                                   0x60);
        ASSERT_TRUE(driver);
        vt = VeltermSession::start({"req"});
        ASSERT_TRUE(vt);
    }
    // The n-th reply frame in hex, "" when none came in time.
    std::string reply(int n, int timeout_ms = 8000) {
        const std::string path = work + "/reply." + std::to_string(n);
        const int64_t end = now_ms() + timeout_ms;
        while (access(path.c_str(), F_OK) != 0) {
            if (now_ms() > end) return "";
            usleep(20000);
        }
        return read_file(path);
    }
    bool exists(const std::string& name) { return access((work + "/" + name).c_str(), F_OK) == 0; }
    // "host done" starts the row after "asking 0", as the host wrote them.
    bool done_under_asking() {
        for (int r = 0; r + 1 < 24; ++r)
            if (vt->row(r).rfind("asking 0", 0) == 0) return vt->row(r + 1).rfind("host done", 0) == 0;
        return false;
    }
};

// PKT_END with exit code 0, and PKT_NOSTART with EPERM (1).
constexpr const char* STARTED_0 = "fe01000001" "00fd";
constexpr const char* REFUSED = "fe02020001" "01fd";

TEST_F(HostRequests, AskShowsTheRequestAndRunsOnlyOnYes) {
    start("ask", "touch " + work + "/yes");
    ASSERT_TRUE(vt->wait_for("Host request"));
    EXPECT_TRUE(vt->wait_for("touch " + work + "/yes"));
    EXPECT_FALSE(exists("yes"));
    vt->tmux->send_literal("y");
    EXPECT_EQ(reply(0), STARTED_0);
    EXPECT_TRUE(exists("yes"));
    EXPECT_TRUE(vt->tmux->wait_gone("Host request"));
    // The host goes on where it left the cursor: the row under its first.
    EXPECT_TRUE(vt->wait_for("host done"));
    EXPECT_TRUE(done_under_asking());
}

TEST_F(HostRequests, NoOrEscRefusesAndStartsNothing) {
    for (const char* key : {"n", "Escape"}) {
        SCOPED_TRACE(key);
        start("ask", "touch " + work + "/no");
        ASSERT_TRUE(vt->wait_for("Host request"));
        vt->tmux->send_keys({key});
        EXPECT_EQ(reply(0), REFUSED);
        EXPECT_FALSE(exists("no"));
        EXPECT_TRUE(vt->wait_for("host done"));
        EXPECT_TRUE(done_under_asking());
        vt.reset();
        driver.reset();
        unlink((work + "/reply.0").c_str());
    }
}

TEST_F(HostRequests, KeysTypedBeforeTheBoxGoToTheHost) {
    // The host waits for a key before it asks; the "y" typed with it must
    // not answer the box.
    write_file(work + "/host.sh",
               "stty raw -echo\n"
               "printf 'ready\\r\\n'\n"
               "dd bs=1 count=1 >/dev/null 2>&1\n"
               "printf '\\033[v%s\\000' \"$1\"\n"
               "od -An -tx1 -N8 | tr -d ' \\n' > \"$2.tmp\" && mv \"$2.tmp\" \"$2.0\"\n"
               "exec sleep 1000\n");
    start("ask", "touch " + work + "/early");
    ASSERT_TRUE(vt->wait_for("ready"));
    vt->tmux->send_literal("xy");
    ASSERT_TRUE(vt->wait_for("Host request"));
    EXPECT_EQ(reply(0, 600), "");
    EXPECT_FALSE(exists("early"));
    vt->tmux->send_literal("n");
    // The "y" reaches the host, before the request was seen or after the
    // reply, whichever way the race went.
    const std::string got = reply(0);
    EXPECT_TRUE(got == std::string("79") + REFUSED || got == std::string(REFUSED) + "79") << got;
    EXPECT_FALSE(exists("early"));
}

// On an xterm line the request comes as an APC string; the older form
// still works there for hosts with an older velhost.
TEST_F(HostRequests, XtermLinesTakeTheApcFormAndTheOlderOne) {
    for (const char* wait : {"60", ""}) {
        SCOPED_TRACE(*wait ? "APC" : "ESC [ v");
        start("ask", "touch " + work + "/x", 1, "xterm", wait);
        ASSERT_TRUE(vt->wait_for("Host request"));
        EXPECT_TRUE(vt->wait_for("touch " + work + "/x"));
        vt->tmux->send_literal("y");
        EXPECT_EQ(reply(0), STARTED_0);
        EXPECT_TRUE(exists("x"));
        EXPECT_TRUE(vt->wait_for("host done"));
        EXPECT_EQ(vt->tmux->capture().find("velor;"), std::string::npos);
        vt.reset();
        driver.reset();
        unlink((work + "/reply.0").c_str());
        unlink((work + "/x").c_str());
    }
}

// A box its host's wait has run out for closes by itself and refuses; a
// "y" typed after that is a key for the host, not an answer.
TEST_F(HostRequests, ABoxNotAnsweredWithinTheHostsWaitIsRefused) {
    start("ask", "touch " + work + "/late", 1, "xterm", "2", 8);
    ASSERT_TRUE(vt->wait_for("Host request"));
    ASSERT_TRUE(vt->tmux->wait_gone("Host request", 15000));
    vt->tmux->send_literal("y");
    EXPECT_EQ(reply(0), std::string(REFUSED) + "79");
    EXPECT_FALSE(exists("late"));
}

TEST_F(HostRequests, AlwaysStopsAskingOnThatLine) {
    start("ask", "touch " + work + "/again", 2);
    ASSERT_TRUE(vt->wait_for("Host request"));
    vt->tmux->send_literal("a");
    EXPECT_EQ(reply(0), STARTED_0);
    EXPECT_EQ(reply(1), STARTED_0);
    ASSERT_TRUE(vt->wait_for("host done"));
    EXPECT_EQ(vt->tmux->capture().find("Host request"), std::string::npos);
}

TEST_F(HostRequests, NoneRefusesWithoutABox) {
    start("none", "touch " + work + "/none");
    EXPECT_EQ(reply(0), REFUSED);
    ASSERT_TRUE(vt->wait_for("host done"));
    EXPECT_EQ(vt->tmux->capture().find("Host request"), std::string::npos);
    EXPECT_FALSE(exists("none"));
}

TEST_F(HostRequests, OnlyAllRunsARequestThroughTheShell) {
    const std::string request = "nonexist$(id>" + work + "/planted)";
    start("ask", request);
    ASSERT_TRUE(vt->wait_for("Host request"));
    vt->tmux->send_literal("y");
    // ENOENT (2): started as its words, found nowhere, never given to a shell.
    EXPECT_EQ(reply(0), "fe02010001" "02fd");
    EXPECT_FALSE(exists("planted"));
    vt.reset();
    driver.reset();
    unlink((work + "/reply.0").c_str());

    start("all", request);
    // The shell's "not found", 127.
    EXPECT_EQ(reply(0), "fe017f0001" "7ffd");
    EXPECT_TRUE(exists("planted"));
}

}  // namespace
