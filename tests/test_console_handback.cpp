// The handback file between velterm and a program it started: keys and
// messages come back in the order written, a record cut short is dropped,
// and a program given no file (or a descriptor that is not one) writes
// nothing there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "console/handback.h"

namespace {

// The program's side runs in a child, as a started program would.
template <typename F>
void in_child(int fd, F body) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (fd >= 0) setenv("VELOR_HANDBACK", std::to_string(fd).c_str(), 1);
        else unsetenv("VELOR_HANDBACK");
        _exit(body() ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
}

TEST(Handback, KeysAndMessagesComeBackInOrder) {
    const int fd = handback_begin();
    ASSERT_GE(fd, 0);
    in_child(fd, [] {
        InputEvent a;
        a.type = EV_KEY;
        a.code = 'a';
        InputEvent e;
        e.type = EV_KEY;
        e.code = KEY_CHAR;
        e.ch = 0x20AC;
        e.key = KeyInfo{KID_CHAR, KMOD_ALT, 0x20AC, true};
        InputEvent up;
        up.type = EV_KEY;
        up.code = KEY_UP;
        up.key.id = KID_UP;
        up.key.mods = KMOD_CTRL | KMOD_SHIFT;
        return handback_open() && handback_key(a) && handback_message("x: skipped") && handback_key(e) &&
               handback_key(up) && handback_message(std::string("with\0nul", 8));
    });
    const Handback h = handback_take(fd);
    ASSERT_EQ(h.keys.size(), 3u);
    EXPECT_EQ(h.keys[0].code, 'a');
    EXPECT_EQ(h.keys[1].code, KEY_CHAR);
    EXPECT_EQ(h.keys[1].ch, 0x20ACu);
    EXPECT_EQ(h.keys[1].key.id, KID_CHAR);
    EXPECT_EQ(h.keys[1].key.mods, KMOD_ALT);
    EXPECT_EQ(h.keys[1].key.uc, 0x20ACu);
    EXPECT_TRUE(h.keys[1].key.esc);
    EXPECT_EQ(h.keys[2].code, KEY_UP);
    EXPECT_EQ(h.keys[2].key.mods, KMOD_CTRL | KMOD_SHIFT);
    ASSERT_EQ(h.messages.size(), 2u);
    EXPECT_EQ(h.messages[0], "x: skipped");
    EXPECT_EQ(h.messages[1], std::string("with\0nul", 8));
}

TEST(Handback, ARecordCutShortIsDropped) {
    const int fd = handback_begin();
    ASSERT_GE(fd, 0);
    in_child(fd, [] { return handback_message("whole"); });
    // A record that says more bytes than follow (a program killed mid-write).
    const char cut[] = {'M', 50, 0, 0, 0, 'p', 'a', 'r', 't'};
    ASSERT_EQ(write(fd, cut, sizeof cut), static_cast<ssize_t>(sizeof cut));
    const Handback h = handback_take(fd);
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0], "whole");
    EXPECT_TRUE(h.keys.empty());
}

TEST(Handback, NoFileOrNotAFileMeansNone) {
    in_child(-1, [] { return !handback_open() && !handback_message("lost"); });
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    in_child(p[1], [] { return !handback_open() && !handback_message("lost"); });
    close(p[0]);
    close(p[1]);
    in_child(-1, [] {
        setenv("VELOR_HANDBACK", "12x", 1);
        return !handback_open();
    });
}

}  // namespace
