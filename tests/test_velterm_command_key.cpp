// The command key of xterm lines, as a person meets it in tmux: every Alt
// key and Esc+key reaches the host, velterm's commands sit behind Ctrl+],
// nothing ends a session in one keystroke, and keys typed ahead into a
// failure box are no commands for the line menu behind it.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "console/strings.h"
#include "driver/driver.h"
#include "velterm_fixture.h"

namespace {

struct CommandKey : VeltermTest {
    CommandKey() : VeltermTest("velterm-command-key") {}
    LineEntry& entry(int i) { return *drv_line(*d, i); }
    // Waits for a text that may wrap: the pane's rows read as one.
    static bool wait_joined(VeltermSession& s, const std::string& text) {
        for (int i = 0; i < 250; ++i) {
            std::string all;
            for (const std::string& r : s.rows()) all += r;
            if (all.find(text) != std::string::npos) return true;
            usleep(20000);
        }
        ADD_FAILURE() << "never shown: " << text << "\n" << s.tmux->capture();
        return false;
    }
};

// cat -v with the terminal taking each key as it comes: what the host got,
// made visible.
const char* const CAT_V = "/bin/sh -c 'stty -icanon -echo; printf ready; exec cat -v'";

TEST_F(CommandKey, EveryAltKeyAndEscKeyReachesTheHost) {
    start_driver(std::string("line x profile=xterm pty ") + CAT_V + "\n");
    auto s = VeltermSession::start({"x"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready"));
    std::string want;
    for (char c = 'a'; c <= 'z'; ++c) {
        s->tmux->send_keys({std::string("M-") + c});
        want += std::string("^[") + c;
    }
    // Alt+Shift keeps the capital, and Esc typed before a key is as it was.
    s->tmux->send_keys({"M-Q", "Escape", "m", "Escape", "q", "M-Up"});
    want += "^[Q^[m^[q^[[1;3A";
    EXPECT_TRUE(wait_joined(*s, want));
    EXPECT_EQ(entry(0).state, LINE_CONNECTED);
    // Alt+F1..F10 still switch lines; the status row names the command key.
    EXPECT_NE(s->tmux->capture().find("Ctrl+] then"), std::string::npos);
    s->tmux->send_keys({"C-]", "x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

TEST_F(CommandKey, TheKeyThenALetterNamesTheCommandAndTwiceSendsIt) {
    start_driver(std::string("line x profile=xterm pty ") + CAT_V + "\n");
    auto s = VeltermSession::start({"x"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready"));
    s->tmux->send_keys({"C-]", "C-]"});
    s->tmux->send_literal("|");
    ASSERT_TRUE(s->wait_for("ready^]|"));
    // An unknown letter says so and sends nothing.
    s->tmux->send_keys({"C-]", "z"});
    ASSERT_TRUE(s->wait_for("z: no such command"));
    s->tmux->send_literal("!");
    ASSERT_TRUE(s->wait_for("ready^]|!"));
    // The help for xterm lines.
    s->tmux->send_keys({"C-]", "?"});
    ASSERT_TRUE(s->wait_for("On an xterm line"));
    s->tmux->send_keys({"Escape"});
    ASSERT_TRUE(s->tmux->wait_gone("On an xterm line"));
    // m: the line menu, the line kept; back with g.
    s->tmux->send_keys({"C-]", "m"});
    ASSERT_TRUE(s->wait_for("<Quit>"));
    s->tmux->send_keys({"g"});
    ASSERT_TRUE(s->wait_for("ready^]|!"));
    s->tmux->send_literal("#");
    ASSERT_TRUE(s->wait_for("ready^]|!#"));
    s->tmux->send_keys({"C-]", "x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

TEST_F(CommandKey, APrefixOfTheLinesOwnAndHotkeysOff) {
    start_driver(std::string("line x profile=xterm prefix=^A hotkeys=off pty ") + CAT_V + "\n");
    auto s = VeltermSession::start({"x"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready"));
    ASSERT_TRUE(s->wait_for("Ctrl+A then"));
    // Ctrl+] is the host's now, and so is Alt+F1.
    s->tmux->send_keys({"C-]", "M-F1"});
    ASSERT_TRUE(s->wait_for("ready^]^[[1;3P"));
    s->tmux->send_keys({"C-a", "x"});
    EXPECT_EQ(s->wait_exit(), 2);
}

TEST_F(CommandKey, QuitAllAsksAndOnlyAKeyTypedAfterTheBoxAnswers) {
    start_driver(std::string("line x profile=xterm pty ") + CAT_V + "\n");
    auto s = VeltermSession::start({"x"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready"));
    // A y typed in the same breath as the command is no answer.
    s->tmux->send_keys({"C-]", "q", "y"});
    ASSERT_TRUE(s->wait_for(con_str(112)));
    s->tmux->send_keys({"n"});
    ASSERT_TRUE(s->tmux->wait_gone(con_str(112)));
    s->tmux->send_literal("k");
    ASSERT_TRUE(s->wait_for("readyk"));
    EXPECT_EQ(entry(0).state, LINE_CONNECTED);
    s->tmux->send_keys({"C-]", "q"});
    ASSERT_TRUE(s->wait_for(con_str(112)));
    s->tmux->send_keys({"y"});
    EXPECT_EQ(s->wait_exit(), 0);
    EXPECT_NE(entry(0).state, LINE_CONNECTED);
}

TEST_F(CommandKey, HangUpAsksWhileTheShellRunsAJob) {
    if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
    start_driver("line x profile=xterm pty /bin/sh -c 'PS1=ready-prompt exec /bin/bash --norc --noprofile -i'\n");
    auto s = VeltermSession::start({"x"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready-prompt"));
    s->tmux->send_literal("sleep 60\r");
    // The job is the terminal's foreground group once it runs.
    ASSERT_TRUE(s->wait_for("sleep 60"));
    bool asked = false;
    DrvResult r{};
    std::string job;
    for (int i = 0; i < 50 && !asked; ++i) {
        r = drv_busy(*d, 0, &job);
        asked = r.ax == 1 && job == "sleep";
        if (!asked) usleep(20000);
    }
    ASSERT_TRUE(asked) << r.ax << " " << r.bx << " " << job;
    s->tmux->send_keys({"C-]", "h"});
    ASSERT_TRUE(s->wait_for(con_format(113, "ss", "x", "sleep")));
    s->tmux->send_keys({"n"});
    ASSERT_TRUE(s->tmux->wait_gone("Hang up?"));
    EXPECT_EQ(entry(0).state, LINE_CONNECTED);
    // With the job gone the shell's line hangs up at once.
    s->tmux->send_keys({"C-c"});
    for (int i = 0; i < 100 && drv_busy(*d, 0, nullptr).ax != 0; ++i) usleep(20000);
    ASSERT_EQ(drv_busy(*d, 0, nullptr).ax, 0);
    s->tmux->send_keys({"C-]", "h"});
    EXPECT_EQ(s->wait_exit(), 0);   // velterm x ends with its line
    EXPECT_NE(entry(0).state, LINE_CONNECTED);
}

// Typing on after choosing a line that cannot connect: the error box takes
// only Enter or Esc, the keys typed meanwhile are dropped (none of them acts
// on the menu: h would hang up the selected line), the failed line stays
// selected, and velterm LINE stays up.
TEST_F(CommandKey, TypingAheadIntoAFailedConnectReachesNoMenuCommand) {
    start_driver("line one profile=xterm pty /bin/sh -c 'printf on-one; exec cat'\n"
                 "line nowhere tcp 127.0.0.1:1\n"
                 "line two pty /bin/sh -c 'printf on-two; exec cat'\n");
    ASSERT_EQ(drv_connect(*d, 2).ax, 0);
    auto s = VeltermSession::start({"one"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("on-one"));
    s->tmux->send_keys({"C-]", "m"});
    ASSERT_TRUE(s->wait_for("<Quit>"));
    s->tmux->send_keys({"Down", "g"});
    s->tmux->send_literal("GET / HTTP/1.0 hHqQ");
    ASSERT_TRUE(s->wait_for(con_str(40)));
    s->tmux->send_literal("more typing: h q g");
    ASSERT_TRUE(s->wait_for(con_str(117)));
    s->tmux->send_keys({"Enter"});
    ASSERT_TRUE(s->tmux->wait_gone(con_str(40)));
    ASSERT_TRUE(s->wait_for("<Quit>"));
    EXPECT_EQ(entry(0).state, LINE_CONNECTED);
    EXPECT_EQ(entry(2).state, LINE_CONNECTED);
    EXPECT_EQ(drv_info(*d)->current, 1) << "the failed line stays selected";
    // Hanging up another line from the menu leaves velterm one running.
    s->tmux->send_keys({"Down", "h"});
    for (int i = 0; i < 100 && entry(2).state == LINE_CONNECTED; ++i) usleep(20000);
    EXPECT_NE(entry(2).state, LINE_CONNECTED);
    EXPECT_EQ(s->wait_exit(300), -1) << "velterm one ended with another line";
    // Its own line hung up from the menu ends it, with code 0.
    s->tmux->send_keys({"Up", "Up", "h"});
    EXPECT_EQ(s->wait_exit(), 0);
    EXPECT_NE(entry(0).state, LINE_CONNECTED);
}

}  // namespace
