// Search in the scrollback view through tmux, on a classic and an xterm
// line with 10,000 rows of history: ? up and / down, n and N, case ignored
// unless the text has a capital, the match in reverse and scrolled to, a
// text that is nowhere said so, the screen's own rows searched too.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/strings.h"
#include "driver/driver.h"
#include "driver_fixture.h"
#include "velterm_fixture.h"

namespace {

// 10,000 numbered rows; rows 1234 and 7777 carry a word; then the screen's
// own row with another.
std::string rows_program() {
    return "/bin/sh -c 'i=1; while [ $i -le 10000 ]; do case $i in 1234) echo row-$i Needle-one;; "
           "7777) echo row-$i needle-two;; *) echo row-$i;; esac; i=$((i+1)); done; echo on-screen-word; "
           "echo done; exec sleep 600'";
}

struct Search : VeltermTest {
    Search() : VeltermTest("velterm-search") {}
};

// The view's row that holds `text`, -1 when none of the 24 does.
int row_with(VeltermSession& s, const std::string& text) {
    for (int r = 0; r < 24; ++r)
        if (s.row(r).find(text) != std::string::npos) return r;
    return -1;
}

TEST_F(Search, FindsAWordInTenThousandRowsOnBothProfiles) {
    start_driver("name Test lines\nline cl history=20000 pty " + rows_program() +
                 "\nline xt profile=xterm history=20000 pty " + rows_program() + "\n");
    for (const char* line : {"cl", "xt"}) {
        SCOPED_TRACE(line);
        auto s = VeltermSession::start({line}, tmp);
        ASSERT_TRUE(s);
        ASSERT_TRUE(s->wait_for("done", 30000));
        // The history: Alt+PgUp, on an xterm line the command key and [.
        if (std::string(line) == "xt") {
            s->tmux->send_keys({"C-]"});
            s->tmux->send_literal("[");
        } else {
            s->tmux->send_keys({"M-PageUp"});
        }
        ASSERT_TRUE(s->wait_for("History"));
        // Up: the nearest match above is row 7777; its case is ignored.
        s->tmux->send_literal("?");
        ASSERT_TRUE(s->wait_for("Search up:"));
        s->tmux->send_literal("NEEDLE");
        s->tmux->send_keys({"Enter"});
        // A capital asks for that case: NEEDLE is nowhere.
        EXPECT_TRUE(s->wait_for(con_format(96, "s", "NEEDLE")));
        s->tmux->send_literal("?needle");
        s->tmux->send_keys({"Enter"});
        EXPECT_TRUE(s->wait_for("row-7777 needle-two"));
        // Shown in other colours: a rendition starts at the match.
        const std::string styled = s->tmux->capture(true);
        const size_t at = styled.find("row-7777 ");
        ASSERT_NE(at, std::string::npos) << styled;
        EXPECT_EQ(styled[at + 9], '\033') << styled.substr(at, 60);
        // n: the next one up, N back down.
        s->tmux->send_literal("n");
        EXPECT_TRUE(s->wait_for("row-1234 Needle-one"));
        s->tmux->send_literal("N");
        EXPECT_TRUE(s->wait_for("row-7777 needle-two"));
        s->tmux->send_literal("N");
        EXPECT_TRUE(s->wait_for(con_format(96, "s", "needle")));
        // The screen's own rows too, going down from the top of the history.
        s->tmux->send_keys({"Home"});
        EXPECT_TRUE(s->wait_for("row-23\n"));
        s->tmux->send_literal("/screen-w");
        s->tmux->send_keys({"Enter"});
        EXPECT_TRUE(s->wait_for("on-screen-word"));
        EXPECT_GE(row_with(*s, "on-screen-word"), 0);
        // Esc leaves the view; the line is as it was.
        s->tmux->send_keys({"Escape"});
        EXPECT_TRUE(s->tmux->wait_gone("History"));
        if (std::string(line) == "xt") {
            s->tmux->send_keys({"C-]"});
            s->tmux->send_literal("x");
        } else {
            s->tmux->send_keys({"M-x"});
        }
        EXPECT_EQ(s->wait_exit(), 2);
    }
}

}  // namespace
