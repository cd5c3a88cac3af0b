// Keys written straight to the shown pty line's terminal, lent by the
// driver: they keep their order with another client's writes, and velterm
// lets the terminal go as soon as the line is hung up or ends.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "console/strings.h"
#include "driver/driver.h"
#include "test_clock.h"
#include "test_files.h"
#include "velterm_fixture.h"

namespace {

struct LentKeys : VeltermTest {
    LentKeys() : VeltermTest("velterm-lent-keys") {}
};

// How many of the process's descriptors are pseudo-terminal masters.
int masters_held(int pid) {
    int n = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        char target[256];
        const ssize_t len = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (len <= 0) continue;
        target[len] = 0;
        if (std::string(target) == "/dev/ptmx" || std::string(target).rfind("/dev/pts/ptmx", 0) == 0) ++n;
    }
    closedir(d);
    return n;
}

}  // namespace

TEST_F(LentKeys, KeysAndAnotherClientsWritesKeepTheirOrder) {
    start_driver("name Lent\nline sink profile=xterm pty /bin/sh -c 'stty raw -echo; printf ready; exec cat > " +
                 tmp + "/got'\n");
    auto s = VeltermSession::start({"sink"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready", 20000));
    s->tmux->send_literal("one");
    ASSERT_TRUE(wait_until([&] { return read_file(tmp + "/got") == "one"; }));
    // The first key took the line's terminal from the driver.
    EXPECT_EQ(masters_held(s->pid()), 1);
    ASSERT_EQ(drv_write(*d, 0, "two", 3), 3);
    s->tmux->send_literal("three");
    ASSERT_TRUE(wait_until([&] { return read_file(tmp + "/got").size() >= 11; }));
    EXPECT_EQ(read_file(tmp + "/got"), "onetwothree");
    // What velterm wrote itself is in the line's counters.
    drv_call(*d, DRV_INFO, 0, 0);
    EXPECT_EQ(drv_line(*d, 0)->counters[CTR_SENT], 11);
}

TEST_F(LentKeys, AHungUpOrEndedLineIsLetGo) {
    start_driver("name Lent\nline shell profile=xterm pty /bin/sh -c 'stty -echo; printf ready; read x; "
                 "printf \"got %s\\r\\n\" \"$x\"; exec sleep 600'\n"
                 "line short profile=xterm pty /bin/sh -c 'stty -echo; printf ready; read x; exit 0'\n");
    for (int line : {0, 1}) {
        SCOPED_TRACE(line);
        auto s = VeltermSession::start({line == 0 ? "shell" : "short"}, tmp);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->wait_for("ready", 20000));
        s->tmux->send_literal("hello");
        s->tmux->send_keys({"Enter"});
        if (line == 0) {
            ASSERT_TRUE(s->wait_for("got hello", 20000));
            EXPECT_EQ(masters_held(s->pid()), 1);
            // Hung up by another client while velterm holds the terminal.
            ASSERT_EQ(drv_disconnect(*d, 0).ax, 0);
        }
        // The program ends (line 1) or is hung up (line 0): velterm keeps
        // no terminal of an ended line open.
        EXPECT_TRUE(wait_until([&] { return masters_held(s->pid()) <= 0; }));
    }
}

// The echo is read by velterm itself from the lent terminal: it reaches the
// screen and the line's log in order, the host's output while a box waits
// is shown when it closes, and once velterm is killed the driver reads the
// line again for the next reader.
TEST_F(LentKeys, TheEchoReadByVeltermReachesScreenLogAndTheNextReader) {
    start_driver("name Lent\nline echo profile=xterm pty /bin/sh -c 'stty raw -echo; printf ready; exec cat'\n");
    auto s = VeltermSession::start({"echo"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready", 20000));
    const std::string log = tmp + "/echo.log";
    std::string said;
    ASSERT_EQ(drv_log(*d, 0, 0, log, &said).ax, 0) << said;
    s->tmux->send_literal("abc");
    ASSERT_TRUE(s->wait_for("readyabc", 20000));
    // While velterm waits on the shown line, the terminal is its to read.
    LineStatus* st = drv_line_status(*d, 0);
    ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&st->read_lent, __ATOMIC_SEQ_CST) != 0; }));
    const uint32_t lend = __atomic_load_n(&st->read_lent, __ATOMIC_SEQ_CST);
    s->tmux->send_literal("def");
    ASSERT_TRUE(s->wait_for("readyabcdef", 20000));
    // Output that comes while the statistics window is open.
    s->tmux->send_keys({"C-]", "i"});
    ASSERT_TRUE(s->wait_for(con_str(33)));
    ASSERT_EQ(drv_write(*d, 0, "-box-", 5), 5);
    ASSERT_TRUE(file_when_size(log, 11) == "abcdef-box-");
    s->tmux->send_keys({"Space"});
    ASSERT_TRUE(s->wait_for("readyabcdef-box-", 20000));
    EXPECT_EQ(__atomic_load_n(&st->lent, __ATOMIC_SEQ_CST), lend);

    // velterm killed while it holds the terminal: the driver reads it again.
    ASSERT_EQ(kill(s->pid(), SIGKILL), 0);
    ASSERT_TRUE(wait_until([&] { return __atomic_load_n(&st->read_lent, __ATOMIC_SEQ_CST) == 0; }));
    ASSERT_EQ(drv_write(*d, 0, "after", 5), 5);
    EXPECT_EQ(read_line_until(*d, 0, "after", 20000), "after");
    EXPECT_TRUE(file_when_size(log, 16) == "abcdef-box-after");
    EXPECT_EQ(__atomic_load_n(&st->reading, __ATOMIC_SEQ_CST), 0u);
}
