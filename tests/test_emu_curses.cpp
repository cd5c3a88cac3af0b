// A real curses program on a pseudo-terminal with TERM=velterm: whatever the
// curses library chooses to send (scrolling regions, line and character
// inserts, the bottom-right corner, line drawing), the emulator's screen must
// end up as the program's own picture of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "emu_fixture.h"
#include "velterm_fixture.h"
#include "test_files.h"

namespace {

// Checks the emulator against real curses programs in both directions, with Python scripts held
// here as string literals. In the output direction, a program draws on a pseudo-terminal, its raw
// bytes are captured and fed to the emulator, and the two screens are compared row by row. In the
// key direction, the bytes the emulator would send for a table of keys are typed into a curses
// program, which reports the names it decoded. The emulator is never connected to the running
// program, so files in a temporary directory carry everything between them.
#define ESC_SMKX "\x1b[?1h"

// The picture is read back with instr, which returns the characters of curses' own window without
// attributes, so line-drawing cells come out as their letters, such as q for a horizontal line.
// The corner text fills columns 70 to 78 and insch sets column 79, because addstr into the last
// cell would push the cursor off the window and raise an error. The dump file must be closed
// before os._exit, which flushes nothing.
const char* const program = R"PY(
import curses, os, sys

def main(scr):
    curses.start_color()
    curses.init_pair(1, curses.COLOR_YELLOW, curses.COLOR_BLUE)
    curses.curs_set(0)
    scr.border()
    scr.addstr(1, 2, "velor curses check", curses.A_BOLD)
    scr.addstr(2, 2, "colour", curses.color_pair(1))
    for r in range(3, 23):
        scr.addstr(r, 1, ("line %02d " % r) * 9 + "end")
    scr.refresh()
    # Scrolling inside a region: curses scrolls with the region and index.
    scr.setscrreg(4, 20)
    scr.scrollok(True)
    for i in range(5):
        scr.scroll(1)
        scr.addstr(20, 1, "scrolled %d" % i)
        scr.refresh()
    scr.scroll(-2)
    scr.refresh()
    scr.setscrreg(0, 23)
    scr.scrollok(False)
    # Lines and characters moved within the screen.
    scr.move(10, 0); scr.insertln(); scr.addstr(10, 3, "inserted line"); scr.refresh()
    scr.move(15, 0); scr.deleteln(); scr.refresh()
    for k in range(3):
        scr.insch(6, 5, ord("a") + k); scr.refresh()
    scr.move(7, 5); scr.delch(); scr.delch(); scr.refresh()
    # The last cell of the screen.
    scr.addstr(23, 70, "corner   ")
    scr.insch(23, 79, ord("Z"))
    scr.refresh()
    scr.addstr(12, 20, "<" + "=" * 30 + ">", curses.A_REVERSE)
    scr.refresh()
    scr.hline(13, 10, curses.ACS_HLINE, 20)
    scr.vline(14, 10, curses.ACS_VLINE, 4)
    scr.refresh()
    with open(sys.argv[1], "w", encoding="latin-1") as f:
        for r in range(24):
            f.write(scr.instr(r, 0, 80).decode("latin-1").ljust(80) + "\n")
    # Leave without endwin, which would clear the bottom row on its way out.
    os._exit(0)

curses.wrapper(main)
)PY";

// Runs the program on a fresh pseudo-terminal of 80 x 24 and returns every
// byte it wrote there.
const char* const runner = R"PY(
import os, pty, sys, fcntl, termios, struct
pid, fd = pty.fork()
if pid == 0:
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    os.environ["TERM"] = "velterm"
    os.environ["TERMINFO"] = sys.argv[1]
    os.environ["LANG"] = "C"
    os.environ.pop("LC_ALL", None)
    os.environ.pop("LINES", None)
    os.environ.pop("COLUMNS", None)
    os.execvp("python3", ["python3", sys.argv[2], sys.argv[3]])
out = b""
while True:
    try:
        d = os.read(fd, 65536)
    except OSError:
        break
    if not d:
        break
    out += d
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(out)
sys.exit(0 if status == 0 else 1)
)PY";

// What curses means by each line-drawing byte, back from the glyph shown.
char from_glyph(uint8_t g) {
    // The cases are code page 437 box glyphs, turned into the letters the dump holds for them: a
    // horizontal line is C4h on the emulator's screen and q in the dump. Other bytes pass through,
    // so ordinary text compares as it is.
    switch (g) {
    case 0xD9: return 'j';
    case 0xBF: return 'k';
    case 0xDA: return 'l';
    case 0xC0: return 'm';
    case 0xC5: return 'n';
    case 0xC4: return 'q';
    case 0xC3: return 't';
    case 0xB4: return 'u';
    case 0xC1: return 'v';
    case 0xC2: return 'w';
    case 0xB3: return 'x';
    default: return static_cast<char>(g);
    }
}

TEST_F(EmuTest, CursesProgramScreenMatches) {
    // The pty module is probed as well because the runner script needs it.
    if (std::system("python3 -c 'import curses, pty' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 curses";
    std::string dir = velterm_temp_dir("emu-curses");
    {
        // Each stream is a temporary that closes at the end of its statement, so both scripts are
        // complete on disk before Python starts.
        std::ofstream(dir + "/prog.py") << program;
        std::ofstream(dir + "/run.py") << runner;
    }
    // The runner takes the terminfo directory, the program and the dump path, in that order. Its
    // standard output is the program's raw terminal output, so redirecting it yields the exact
    // bytes to replay.
    std::string cmd = "python3 '" + dir + "/run.py' '" VELOR_BUILD_DIR "/share/velor/terminfo' '" + dir +
                      "/prog.py' '" + dir + "/dump' > '" + dir + "/out'";
    int rc = std::system(cmd.c_str());
    std::string out = read_file(dir + "/out");
    std::string dump = read_file(dir + "/dump");
    // Both files are in memory by now, and a failing ASSERT returns from the test, so the
    // directory has to go before the checks.
    remove_tree(dir);
    ASSERT_EQ(rc, 0) << out;
    // 24 rows of 80 characters plus a newline make 1944 bytes. The fixed offsets below rely on
    // this size; substr throws if it starts past the end.
    ASSERT_EQ(dump.size(), 24u * 81u) << "the program left no picture";

    feed(out);
    std::vector<std::string> want, got;
    for (int r = 0; r < 24; r++) {
        // Row r starts at r * 81, so row 2 is at 162; taking 80 characters leaves the newline out.
        want.push_back(dump.substr(r * 81, 80));
        std::string row;
        for (int c = 0; c < 80; c++) row.push_back(from_glyph(ch(r, c)));
        got.push_back(row);
    }
    for (int r = 0; r < 24; r++) EXPECT_EQ(got[r], want[r]) << "row " << r;
    // The bold title and the reverse bar kept their renditions.
    EXPECT_EQ(attr(1, 2) & 0x08, 0x08);
    // The bar covers columns 20 to 51, so column 25 is inside it; 70h is the normal 07h with its
    // colours swapped.
    EXPECT_EQ(attr(12, 25), 0x70);
    EXPECT_EQ(attr(2, 2), 0x16);   // yellow (brown without intensity) on blue
}

// Reads keys in keypad mode and writes their curses names, one a line.
const char* const key_reader = R"PY(
import curses, os, sys

def main(scr):
    scr.keypad(True)
    scr.addstr(0, 0, "READY")
    scr.refresh()
    names = []
    for _ in range(int(sys.argv[2])):
        names.append(curses.keyname(scr.getch()).decode())
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(names) + "\n")
    os._exit(0)

curses.wrapper(main)
)PY";

// Runs the reader on a pseudo-terminal and types the bytes of a file into it
// once it is ready.
const char* const key_runner = R"PY(
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.environ["TERM"] = "velterm"
    os.environ["TERMINFO"] = sys.argv[1]
    os.environ["LANG"] = "C"
    os.environ.pop("LC_ALL", None)
    os.execvp("python3", ["python3", sys.argv[2], sys.argv[3], sys.argv[4]])
keys = open(sys.argv[5], "rb").read()
seen = b""
sent = False
while True:
    try:
        d = os.read(fd, 65536)
    except OSError:
        break
    if not d:
        break
    seen += d
    if not sent and b"READY" in seen:
        os.write(fd, keys)
        sent = True
_, status = os.waitpid(pid, 0)
sys.exit(0 if status == 0 and sent else 1)
)PY";

// Every key velterm sends, as a curses program in keypad mode reads it (the
// program's keypad request has turned cursor-key mode on).
TEST_F(EmuTest, CursesProgramReadsEveryKey) {
    if (std::system("python3 -c 'import curses, pty' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 curses";
    // Extended keys carry a BIOS scan code in the high byte and zero in the low one; plain
    // characters are just their byte. Curses numbers shifted function keys from 13 and control
    // ones from 25, so 5400h, Shift-F1, is KEY_F(13) and 5E00h, Ctrl-F1, is KEY_F(25).
    struct Case {
        uint16_t code;
        const char* name;
    } cases[] = {
        {0x3B00, "KEY_F(1)"},   {0x3C00, "KEY_F(2)"},   {0x3D00, "KEY_F(3)"},   {0x3E00, "KEY_F(4)"},
        {0x3F00, "KEY_F(5)"},   {0x4000, "KEY_F(6)"},   {0x4100, "KEY_F(7)"},   {0x4200, "KEY_F(8)"},
        {0x4300, "KEY_F(9)"},   {0x4400, "KEY_F(10)"},  {0x8500, "KEY_F(11)"},  {0x8600, "KEY_F(12)"},
        {0x5400, "KEY_F(13)"},  {0x5600, "KEY_F(15)"},  {0x5D00, "KEY_F(22)"},  {0x8800, "KEY_F(24)"},
        {0x5E00, "KEY_F(25)"},  {0x6700, "KEY_F(34)"},  {0x8A00, "KEY_F(36)"},
        {0x4700, "KEY_HOME"},   {0x4F00, "KEY_END"},    {0x4900, "KEY_PPAGE"},  {0x5100, "KEY_NPAGE"},
        {0x5200, "KEY_IC"},     {0x5300, "KEY_DC"},     {0x4800, "KEY_UP"},     {0x5000, "KEY_DOWN"},
        {0x4B00, "KEY_LEFT"},   {0x4D00, "KEY_RIGHT"},  {0x0F00, "KEY_BTAB"},   {0x08, "KEY_BACKSPACE"},
        {0x09, "^I"},           {'a', "a"},
    };
    // The reader's own keypad request goes to its pseudo-terminal, not to this emulator, so the
    // mode is set by hand before any key is translated.
    feed(ESC_SMKX);
    ASSERT_EQ(emu.cursor_keys_app, 1);
    std::string keys;
    std::string want;
    for (const auto& c : cases) {
        // Without this, bytes of earlier keys would be added to keys again on each pass.
        script.output.clear();
        key_to_host(c.code);
        keys += script.output;
        want += std::string(c.name) + "\n";
    }

    std::string dir = velterm_temp_dir("emu-keys");
    {
        std::ofstream(dir + "/reader.py") << key_reader;
        std::ofstream(dir + "/run.py") << key_runner;
        std::ofstream(dir + "/keys", std::ios::binary) << keys;
    }
    // The count comes from the table, so a new case needs no other change. The reader writes its
    // names only after that many getch calls, so a key that yields no event would leave it
    // waiting.
    std::string cmd = "python3 '" + dir + "/run.py' '" VELOR_BUILD_DIR "/share/velor/terminfo' '" + dir +
                      "/reader.py' '" + dir + "/names' " + std::to_string(std::size(cases)) + " '" + dir +
                      "/keys' >/dev/null";
    int rc = std::system(cmd.c_str());
    std::string names = read_file(dir + "/names");
    remove_tree(dir);
    // The runner also fails when READY never appeared and the keys were therefore not sent.
    ASSERT_EQ(rc, 0);
    // Names are compared in table order as one string, so a key read as several events shifts all
    // the names after it.
    EXPECT_EQ(names, want);
}

}  // namespace
