// Local echo and the hex view of serial consoles, in the whole velterm
// inside tmux: from the line's echo= and view= options, toggled with
// Alt+E and Alt+V, said on the status row.
#include <gtest/gtest.h>

#include <string>

#include "console/strings.h"
#include "driver_fixture.h"
#include "run_program.h"
#include "velterm_fixture.h"

namespace {

struct Views : VeltermTest {
    Views() : VeltermTest("velterm-views") {}
};

// A far end that echoes nothing: it answers each line it reads.
const char* kQuiet = "pty /bin/sh -c 'stty -echo; echo ready; while read -r l; do echo \"got:$l\"; done'";

TEST_F(Views, LocalEchoShowsWhatIsTypedUntilTurnedOff) {
    start_driver(std::string("name Test lines\nline q echo=on ") + kQuiet + "\n");
    auto s = VeltermSession::start({"q"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready"));
    s->tmux->send_literal("abc");
    EXPECT_TRUE(s->wait_for("abc"));
    s->tmux->send_keys({"Enter"});
    EXPECT_TRUE(s->wait_for("got:abc"));
    s->tmux->send_keys({"M-e"});
    EXPECT_TRUE(s->wait_for(con_str(125)));
    s->tmux->send_literal("xyz");
    s->tmux->send_keys({"Enter"});
    EXPECT_TRUE(s->wait_for("got:xyz"));
    // Only the far end's answer: the typed text itself never showed.
    EXPECT_EQ(s->tmux->capture().find("\nxyz"), std::string::npos) << s->tmux->capture();
}

TEST_F(Views, TheHexViewShowsTheBytes) {
    start_driver("name Test lines\nline h view=hex pty /bin/sh -c 'stty raw -echo; printf \"AB\\033[1m\\n\"; exec cat'\n");
    auto s = VeltermSession::start({"h"}, tmp);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->wait_for("41 42 1b 5b 31 6d 0a"));
    s->tmux->send_keys({"M-v"});
    EXPECT_TRUE(s->wait_for(con_str(127)));
    s->tmux->send_literal("Z");
    EXPECT_TRUE(s->wait_for("Z"));
    EXPECT_EQ(s->tmux->capture().find("5a"), std::string::npos);
}

// On an xterm line every Alt key is the host's: the views sit behind the
// command key there.
TEST_F(Views, OnAnXtermLineTheCommandKeyTogglesTheHexView) {
    start_driver("name Test lines\nline x profile=xterm pty /bin/sh -c 'stty raw -echo; printf \"ready\\r\\n\"; exec cat -v'\n");
    auto s = VeltermSession::start({"x"}, tmp);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->wait_for("ready"));
    s->tmux->send_keys({"M-v"});
    EXPECT_TRUE(s->wait_for("^[v"));
    s->tmux->send_keys({"C-]", "v"});
    EXPECT_TRUE(s->wait_for(con_str(126)));
    s->tmux->send_literal("Q");
    EXPECT_TRUE(s->wait_for("51"));
}

}  // namespace
