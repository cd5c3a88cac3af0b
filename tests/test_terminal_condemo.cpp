// The console on a real terminal, seen through tmux: condemo draws a known
// pattern and echoes every event it gets.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tmux_fixture.h"

namespace {

// Runs the built condemo binary in tmux panes and checks it from outside: keys and mouse reports
// go in through tmux, and results come back as captured screen text and tmux's own mode flags.
// start_demo opens a session and normally waits for the pattern, so no input is sent before the
// demo is drawing. The demo is a separate process, so the tests wait for a known line before they
// look at the screen or the flags. Once the demo has ended, the shell's report in the same pane
// shows its exit status and the terminal modes it left.
const std::string condemo = std::string(VELOR_BUILD_DIR) + "/bin/condemo";

// condemo, then the shell reports how it ended and the terminal modes.
// The exit line comes after the modes, so a test that sees it sees them too.
std::unique_ptr<TmuxSession> start_demo(int cols = 80, int rows = 25, const std::vector<std::string>& env = {},
                                        bool wait_for_pattern = true) {
    // The status is saved at once because stty would overwrite $?. The final sleep keeps the pane
    // open, so its screen and flags can still be read after the demo has ended.
    auto t = TmuxSession::start("'" + condemo + "'; st=$?; stty -a; echo CONDEMO-EXIT $st; sleep 60", cols, rows, env);
    // A smaller pane may show the size notice instead of the pattern, so such a caller does its
    // own waiting. A pattern that does not appear in time gives null, which the callers'
    // ASSERT_TRUE(t) catches.
    if (t && wait_for_pattern && cols >= 80 && rows >= 25 && !t->wait_for("condemo glyphs:")) return nullptr;
    return t;
}

// The pid of condemo itself: the child of the pane's shell.
int demo_pid(TmuxSession& t) {
    std::ifstream f("/proc/" + std::to_string(t.pane_pid()) + "/task/" + std::to_string(t.pane_pid()) + "/children");
    // Stays -1 when the children file cannot be opened or is empty. Callers must check for a
    // positive pid before kill(), which takes 0 and -1 as groups of processes.
    int pid = -1;
    f >> pid;
    return pid;
}

// Packs the modes into one string for exact comparison, hence the trimmed newline. "alt=1 mouse=11
// keypad=1" means alternate screen, mouse buttons, SGR mouse reports and application keypad are
// all on.
std::string flags(TmuxSession& t) {
    std::string s = t.tmux({"display-message", "-p", "-t", t.target,
                            "alt=#{alternate_on} mouse=#{mouse_button_flag}#{mouse_sgr_flag} keypad=#{keypad_flag}"});
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

struct KeyCase {
    std::vector<std::string> keys;   // tmux key names, or "literal:" bytes
    // Not owned: the text must outlive the case.
    const char* code;
};

void send(TmuxSession& t, const std::string& k) {
    // rfind from position 0 tests for the prefix only, and 8 is its length: "literal:x" sends "x",
    // while "F1" goes out as a key name.
    if (k.rfind("literal:", 0) == 0) t.send_literal(k.substr(8));
    else t.send_keys({k});
}

// Sends each case's keys in turn and expects its code as the demo's next
// logged key; returns how many were logged.
int expect_keys(TmuxSession& t, const std::vector<KeyCase>& cases) {
    // Counting from zero matches the demo's own event numbers only if nothing has been logged yet,
    // so call this on a fresh session.
    int n = 0;
    for (const KeyCase& c : cases) {
        // The next case is not sent until this one has been looked for on the screen. That keeps
        // an Escape from running into the following key and being read as Alt.
        for (const std::string& k : c.keys) send(t, k);
        ++n;
        // The number ties the code to this key press: if the third case is F10, the text is "last:
        // 3 key 4400", and an earlier F10 cannot satisfy it.
        std::string want = "last: " + std::to_string(n) + " key " + c.code;
        EXPECT_TRUE(t.wait_for(want, 3000)) << c.keys[0] << " wanted " << c.code << "\n" << t.capture();
        // A wrong code under the right number fails this case alone and the run goes on. If event
        // n is not there at all, every later number would be off too. The wait is short because
        // the one above has already given the key its time.
        if (!t.wait_for("last: " + std::to_string(n) + " ", 100)) break;   // out of step: stop here
    }
    return n;
}

}  // namespace

TEST(TerminalCondemo, PatternShowsGlyphsColoursAndBox) {
    auto t = start_demo();
    ASSERT_TRUE(t);
    std::string screen = t->capture();
    EXPECT_NE(screen.find(" ☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼⌂"), std::string::npos) << screen;
    EXPECT_NE(screen.find("ÇüéâäàåçêëèïîìÄÅ"), std::string::npos);
    EXPECT_NE(screen.find("░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"), std::string::npos);
    EXPECT_NE(screen.find("╔══════════════════╗"), std::string::npos);
    EXPECT_NE(screen.find("║ box              ║"), std::string::npos);
    EXPECT_NE(screen.find("╚══════════════════╝"), std::string::npos);

    // Captured again with the escape sequences kept, so each sample character can be matched
    // together with the colour sent just before it.
    std::string colours = t->capture(true);
    // PC order to ANSI order: 1 blue, 4 red, 6 brown; 8-15 as bright colours.
    for (const char* seq : {"\x1b[34m\x1b[40m1", "\x1b[31m4", "\x1b[33m6", "\x1b[90m8", "\x1b[91mC", "\x1b[97mF",
                            "\x1b[44m1", "\x1b[30m\x1b[47mREVERSE", "\x1b[5mBLINK"})
        EXPECT_NE(colours.find(seq), std::string::npos) << seq;
    EXPECT_EQ(flags(*t), "alt=1 mouse=11 keypad=1");
}

TEST(TerminalCondemo, MonochromeDisplayUsesTheAdapterRendering) {
    auto t = start_demo(80, 25, {"VELOR_DISPLAY=mono"});
    ASSERT_TRUE(t);
    std::string s = t->capture(true);
    EXPECT_NE(s.find("\x1b[4mUNDER"), std::string::npos) << s;
    EXPECT_NE(s.find("\x1b[7mREVERSE"), std::string::npos) << s;
    // The colour test expects this same sequence for blue, so its absence here shows that the
    // setting took effect.
    EXPECT_EQ(s.find("\x1b[34m"), std::string::npos) << "no colours";
}

TEST(TerminalCondemo, AsciiStandInsOutsideAUtf8Locale) {
    auto t = start_demo(80, 25, {"LANG=C"});
    ASSERT_TRUE(t);
    std::string s = t->capture();
    EXPECT_NE(s.find("+------------------+"), std::string::npos) << s;
    EXPECT_NE(s.find("| box              |"), std::string::npos);
    EXPECT_EQ(s.find("╔"), std::string::npos);
}

TEST(TerminalCondemo, TerminalWithoutCursorAddressingIsRefused) {
    // No pattern is drawn on this terminal, so waiting for it would only turn the session into
    // null.
    auto t = start_demo(80, 25, {"TERM=dumb"}, false);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->wait_for("CONDEMO-EXIT 1")) << t->capture();
    EXPECT_NE(t->capture().find("condemo: not a terminal"), std::string::npos);
    EXPECT_EQ(flags(*t), "alt=0 mouse=00 keypad=0");
}

TEST(TerminalCondemo, KeysArriveAsPcCodes) {
    auto t = start_demo();
    ASSERT_TRUE(t);
    const KeyCase cases[] = {
        {{"F1"}, "3B00"}, {{"F5"}, "3F00"}, {{"F10"}, "4400"}, {{"F11"}, "8500"}, {{"F12"}, "8600"},
        {{"S-F1"}, "5400"}, {{"S-F10"}, "5D00"}, {{"S-F12"}, "8800"},
        {{"C-F1"}, "5E00"}, {{"C-F10"}, "6700"}, {{"C-F11"}, "8900"},
        {{"M-F1"}, "6800"}, {{"M-F2"}, "6900"}, {{"M-F9"}, "7000"}, {{"M-F10"}, "7100"}, {{"M-F12"}, "8C00"},
        {{"Up"}, "4800"}, {{"Down"}, "5000"}, {{"Left"}, "4B00"}, {{"Right"}, "4D00"},
        {{"Home"}, "4700"}, {{"End"}, "4F00"}, {{"PPage"}, "4900"}, {{"NPage"}, "5100"},
        {{"IC"}, "5200"}, {{"DC"}, "5300"}, {{"C-Left"}, "7300"}, {{"BTab"}, "0F00"},
        {{"M-q"}, "1000"}, {{"M-p"}, "1900"}, {{"M-a"}, "1E00"}, {{"M-m"}, "3200"}, {{"M-1"}, "7800"}, {{"M-0"}, "8100"},
        {{"Enter"}, "000D"}, {{"literal:\n"}, "000A"}, {{"literal:\x1b[13;5u"}, "000A"},
        {{"BSpace"}, "0008"}, {{"C-h"}, "0008"}, {{"Tab"}, "0009"},
        {{"C-a"}, "0001"}, {{"C-z"}, "001A"}, {{"C-c"}, "0003"}, {{"C-s"}, "0013"},
        {{"Escape"}, "001B"}, {{"literal:é"}, "0082"}, {{"literal:x"}, "0078"},
        {{"literal:\x1b[99;9z", "literal:y"}, "0079"},   // an unknown sequence leaves no trace
    };
    const int n = expect_keys(*t, std::vector<KeyCase>(std::begin(cases), std::end(cases)));
    // The log scrolled with every key: its rows hold the last ten in order.
    std::istringstream rows(t->capture());
    std::string line;
    // Skips the 12 rows above the log. The row test comes before getline, so the loop ends without
    // swallowing the first log row.
    for (int row = 0; row < 12 && std::getline(rows, line); ++row) {
    }
    // The text before the first blank is the event number. With 48 keys logged, the ten rows must
    // start with 39, 40 and so on up to 48.
    for (int k = 9; k >= 0 && std::getline(rows, line); --k)
        EXPECT_EQ(line.substr(0, line.find(' ')), std::to_string(n - k)) << line;
}

TEST(TerminalCondemo, EveryFunctionKeyWithEveryModifier) {
    auto t = start_demo();
    ASSERT_TRUE(t);
    // PC scan codes: F1-F10 then F11, F12 for plain, Shift, Ctrl and Alt.
    const struct { const char* prefix; int f1; int f11; } mods[] = {
        {"", 0x3B, 0x85}, {"S-", 0x54, 0x87}, {"C-", 0x5E, 0x89}, {"M-", 0x68, 0x8B}};
    std::vector<KeyCase> cases;
    std::vector<std::string> codes;
    // The cases keep c_str() pointers into these strings. A reallocation would move the strings
    // and could leave the pointers dangling, so room for all 4 x 12 codes is taken first.
    codes.reserve(48);
    for (const auto& m : mods)
        for (int f = 1; f <= 12; ++f) {
            char code[8];
            // F11 and F12 do not follow on from F10 and need a base of their own: Shift+F12 is
            // 0x87 + 12 - 11 = 0x88, giving "8800".
            snprintf(code, sizeof code, "%02X00", f <= 10 ? m.f1 + f - 1 : m.f11 + f - 11);
            codes.push_back(code);
            cases.push_back({{std::string(m.prefix) + "F" + std::to_string(f)}, codes.back().c_str()});
        }
    EXPECT_EQ(expect_keys(*t, cases), 48);
}

TEST(TerminalCondemo, EscAloneIsNotAPrefix) {
    auto t = start_demo();
    ASSERT_TRUE(t);
    t->send_keys({"Escape"});
    ASSERT_TRUE(t->wait_for("last: 1 key 001B"));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    t->send_keys({"a"});
    ASSERT_TRUE(t->wait_for("last: 2 key 0061")) << "a later key is not taken as Alt";
}

TEST(TerminalCondemo, MouseClicksArriveWithTheirCells) {
    auto t = start_demo();
    ASSERT_TRUE(t);
    t->send_mouse_sgr(0, 5, 10, true);
    t->send_mouse_sgr(0, 5, 10, false);
    // Waiting for the release, event 2, means the press logged before it can be looked up in a
    // single capture.
    ASSERT_TRUE(t->wait_for("2 mouse 2 5,10"));
    EXPECT_NE(t->capture().find("1 mouse 1 5,10"), std::string::npos);
    // Right button; the status row is out of the pointer's reach.
    t->send_mouse_sgr(2, 24, 79, true);
    t->send_mouse_sgr(2, 24, 79, false);
    ASSERT_TRUE(t->wait_for("4 mouse 6 23,79")) << t->capture();
    EXPECT_NE(t->capture().find("3 mouse 5 23,79"), std::string::npos);
}

TEST(TerminalCondemo, SmallTerminalShowsANoticeUntilItGrows) {
    auto t = start_demo(70, 20);
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->wait_for("velor needs at least 80 x 24; this terminal is 70 x 20")) << t->capture();
    t->resize(100, 30);
    ASSERT_TRUE(t->wait_for("condemo glyphs:")) << t->capture();
    EXPECT_EQ(t->capture().find("velor needs"), std::string::npos);
    // One row short brings the notice back, and 24 rows clear it again: the limit itself is large
    // enough.
    t->resize(80, 23);
    ASSERT_TRUE(t->wait_for("this terminal is 80 x 23"));
    t->resize(80, 24);
    ASSERT_TRUE(t->wait_for("condemo glyphs:"));
}

TEST(TerminalCondemo, SignalsPutTheTerminalBack) {
    // A shell reports death by a signal as 128 plus its number, so SIGTERM, 15, gives 143.
    struct {
        int sig;
        const char* status;
    } table[] = {{SIGTERM, "CONDEMO-EXIT 143"}, {SIGHUP, "CONDEMO-EXIT 129"}, {SIGSEGV, "CONDEMO-EXIT 139"},
                 {SIGINT, "CONDEMO-EXIT 130"},  {SIGQUIT, "CONDEMO-EXIT 131"}};
    for (auto& c : table) {
        // A new session for each signal, since each one ends the demo.
        auto t = start_demo();
        ASSERT_TRUE(t);
        int pid = demo_pid(*t);
        ASSERT_GT(pid, 0);
        kill(pid, c.sig);
        ASSERT_TRUE(t->wait_for(c.status)) << c.sig << "\n" << t->capture();
        std::string s = t->capture();
        // The leading blank matters: stty writes a mode that is off as "-icanon", which must not
        // match. The blanks around echo also keep out echoe and echok.
        EXPECT_NE(s.find(" icanon"), std::string::npos) << c.sig << "\n" << s;
        EXPECT_NE(s.find(" echo "), std::string::npos) << c.sig;
        EXPECT_EQ(s.find("condemo glyphs"), std::string::npos) << "back on the normal screen";
        EXPECT_EQ(flags(*t), "alt=0 mouse=00 keypad=0") << c.sig;
    }
}

TEST(TerminalCondemo, SecondSignalPutsTheTerminalBackWhenTheProgramStays) {
    auto t = start_demo(80, 25, {"CONDEMO_STAY=1"});
    ASSERT_TRUE(t);
    int pid = demo_pid(*t);
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    // Taken before the second is sent: two pending at once would be one.
    ASSERT_TRUE(t->wait_for("staying after signal 15")) << t->capture();
    EXPECT_EQ(flags(*t), "alt=1 mouse=11 keypad=1") << "the program decides when to leave";
    kill(pid, SIGTERM);
    ASSERT_TRUE(t->wait_for("CONDEMO-EXIT 143")) << t->capture();
    EXPECT_NE(t->capture().find(" icanon"), std::string::npos);
    EXPECT_EQ(flags(*t), "alt=0 mouse=00 keypad=0");
}

TEST(TerminalCondemo, NormalExitPutsTheTerminalBack) {
    auto t = start_demo();
    ASSERT_TRUE(t);
    t->send_keys({"C-q"});
    ASSERT_TRUE(t->wait_for("CONDEMO-EXIT 0"));
    EXPECT_NE(t->capture().find(" icanon"), std::string::npos);
    EXPECT_EQ(flags(*t), "alt=0 mouse=00 keypad=0");
}

TEST(TerminalCondemo, HandOverToAPlainProgramAndBack) {
    // The closing read holds the child open until Enter, so the flags can be checked while it has
    // the terminal.
    auto t = start_demo(80, 25, {"CONDEMO_RUN=printf 'plain-child-ready\\n'; stty -a | grep -o ' icanon'; read x"});
    ASSERT_TRUE(t);
    t->send_keys({"C-r"});
    ASSERT_TRUE(t->wait_for("plain-child-ready")) << t->capture();
    ASSERT_TRUE(t->wait_for(" icanon")) << "the modes found at start";
    EXPECT_EQ(flags(*t), "alt=1 mouse=00 keypad=0") << "still on the alternate screen, mouse off";
    t->send_keys({"Enter"});
    ASSERT_TRUE(t->wait_for("ran 0")) << t->capture();
    ASSERT_TRUE(t->wait_gone("plain-child-ready")) << "repainted from screen memory";
    EXPECT_NE(t->capture().find("condemo glyphs:"), std::string::npos);
    EXPECT_EQ(flags(*t), "alt=1 mouse=11 keypad=1");
    t->send_mouse_sgr(0, 3, 3, true);
    EXPECT_TRUE(t->wait_for("mouse 1 3,3")) << "the mouse reports again";
}

TEST(TerminalCondemo, HandOverToAProgramThatDrawsOverTheScreen) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal pointer.
    char dir_template[] = "/tmp/velor-condemo-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    std::string dir = dir_template;
    // The order decides when each file may be read: modes and fd are complete before the child
    // draws its window, after only once the child has ended.
    std::string run = "stty -a > '" + dir + "/modes'; printf %s \"$VELOR_SCREEN\" > '" + dir + "/fd'; '" + condemo +
                      "' --child; stty -a > '" + dir + "/after'";
    auto t = start_demo(80, 25, {"CONDEMO_RUN=" + run});
    ASSERT_TRUE(t);
    t->send_keys({"C-r"});
    ASSERT_TRUE(t->wait_for("child window")) << t->capture();
    std::string s = t->capture();
    EXPECT_NE(s.find("condemo glyphs:"), std::string::npos) << "drawn over, not cleared";
    // Ctrl+R itself is logged as event 1 before the hand-over.
    EXPECT_NE(s.find("last: 1 key 0012"), std::string::npos);
    EXPECT_EQ(flags(*t), "alt=1 mouse=11 keypad=1") << "the started program set the modes up";

    // A file that is missing reads as an empty string, which fails the checks on it.
    auto slurp = [&](const std::string& name) {
        std::ifstream f(dir + "/" + name);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    // The program found the modes velterm found at start.
    std::string modes = slurp("modes");
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << modes;
    EXPECT_NE(modes.find(" echo "), std::string::npos);
    EXPECT_FALSE(slurp("fd").empty());

    t->send_keys({"x"});
    ASSERT_TRUE(t->wait_for("ran 0")) << t->capture();
    s = t->capture();
    EXPECT_NE(s.find("child window"), std::string::npos) << "what it drew stays";
    EXPECT_EQ(flags(*t), "alt=1 mouse=11 keypad=1");
    // Complete by now, because "ran 0" appears only when the whole command line has finished.
    std::string after = slurp("after");
    EXPECT_NE(after.find(" icanon"), std::string::npos) << "the program put the modes back";

    // Keys reach the terminal program again.
    t->send_keys({"F2"});
    EXPECT_TRUE(t->wait_for("key 3C00"));
    // With an error code, remove_all reports a failed clean-up here instead of throwing, so it
    // cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
