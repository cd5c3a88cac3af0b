// The outer terminal's title: which descriptions can take one and in what
// form, and the text made harmless before it goes between the sequences.
#include <gtest/gtest.h>

#include <string>

#include "console/term_internal.h"

namespace {

TEST(TitleCaps, ByDescription) {
    struct Case {
        const char* term;
        const char* start;
        const char* end;
        const char* restore;
    } cases[] = {
        // A status line that is the title: tmux's own description.
        {"tmux-256color", "\x1b]0;", "\a", "\x1b[23;0t"},
        // No status line, but the description says xterm's title controls work.
        {"xterm-256color", "\x1b]2;", "\a", "\x1b[23;0t"},
        // Neither: nothing is sent.
        {"linux", "", "", ""},
        {"vt100", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.term);
        ASSERT_TRUE(con_ti_setup(c.term, -1));
        TitleCaps caps;
        con_title_caps_from_terminfo(caps);
        EXPECT_EQ(caps.start, c.start);
        EXPECT_EQ(caps.end, c.end);
        EXPECT_EQ(caps.restore, c.restore);
        EXPECT_EQ(caps.save.empty(), caps.restore.empty());
    }
}

TEST(TitleText, ControlsDroppedMalformedReplaced) {
    struct Case {
        std::string in;
        bool utf8;
        std::string out;
    } cases[] = {
        {"velor: shell (Local lines)", true, "velor: shell (Local lines)"},
        // BEL or ST would end the title early; ESC would start a sequence.
        {"a\ab\x1b]0;evil\x1b\\c\n", true, "ab]0;evil\\c"},
        {"caf\xc3\xa9 \xe2\x94\x80", true, "caf\xc3\xa9 \xe2\x94\x80"},
        // C1 controls (U+0080..U+009F, e.g. the 8-bit CSI) are controls too.
        {"x\xc2\x9by", true, "xy"},
        {"bad \xff\xc3 end", true, "bad ?? end"},
        {"overlong \xc0\xaf", true, "overlong ??"},
        {"caf\xc3\xa9", false, "caf?"},
        {std::string(300, 'x'), true, std::string(200, 'x')},
    };
    for (const Case& c : cases) EXPECT_EQ(con_title_text(c.in, c.utf8), c.out) << c.in;
}

}  // namespace
