// Lines' logs written by a real veldrv: a flood on a line nobody reads is
// in the raw log whole and in order; a text log has the text without the
// controls and sequences, in UTF-8, each line with its time when asked;
// veldrv log starts and stops logs, on a free line from its next connect;
// a log that cannot be opened or written is reported once and the line goes on.
// The text filter itself: a table of byte streams to text and bells, fed
// whole, cut at every byte and a byte at a time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "driver.h"
#include "driver_fixture.h"
#include "lined/log_strip.h"
#include "drv_errors.h"
#include "run_program.h"
#include "test_clock.h"
#include "test_files.h"

namespace {

ProgramResult veldrv(const std::vector<std::string>& args) { return run_program(build_path("bin/veldrv"), args); }

std::string log_dir() { return std::string(getenv("XDG_STATE_HOME")) + "/velor/log"; }

// Waits until the file holds `size` bytes (or more); its text then.
std::string wait_size(const std::string& path, size_t size, int timeout_ms = 30000) {
    const int64_t until = now_ms() + timeout_ms;
    std::string got;
    while ((got = read_file(path)).size() < size && now_ms() < until) usleep(10000);
    return got;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(Log, AFloodOnAHiddenLineIsInTheRawLogWholeAndInOrder) {
    // Nobody reads the line: the ring fills and the spool takes the rest;
    // the log has every byte as it came.
    auto b = bound_driver_start(
        "line flood log=flood.raw pty /bin/sh -c 'stty raw -echo; seq 1 300000; exec sleep 60'\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    std::string want;
    for (int i = 1; i <= 300000; ++i) want += std::to_string(i) + "\n";
    const std::string got = wait_size(log_dir() + "/flood.raw", want.size());
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << "the log differs from what the program wrote";
    struct stat st {};
    ASSERT_EQ(stat((log_dir() + "/flood.raw").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Log, ATextLogHasTheTextInUtf8WithTheTimeOfEachLine) {
    // Colours, a title, a cursor move, a character set switch, a bell, CR LF
    // and a code page 437 byte (82h: é), in two writes that cut a sequence.
    auto b = bound_driver_start(
        "line t log=t.txt log-format=text log-time=on pty /bin/sh -c 'stty raw -echo; "
        "printf \"\\033[1;31mred\\033[0m \\033]0;a title\\007plain\\007\\r\\n\\033[10;\"; sleep 0.2; "
        "printf \"5Hcaf\\202\\t\\033(0x\\033(B end\\r\\n\\033P1;2q\\033\\\\\\\\tail\\r\\n\"; exec sleep 60'\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    const std::string path = log_dir() + "/t.txt";
    const int64_t until = now_ms() + 10000;
    std::string got;
    while (count_of(got = read_file(path), "\n") < 3 && now_ms() < until) usleep(10000);
    const std::regex stamp(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");
    EXPECT_EQ(std::regex_replace(got, stamp, "[T] "), "[T] red plain\n[T] caf\xc3\xa9\tx end\n[T] tail\n") << got;
}

TEST(Log, VeldrvLogStartsAndStopsLogs) {
    auto b = bound_driver_start(
        "line a pty /bin/sh -c 'stty raw -echo; echo ready; exec cat'\nline b log=%n-%d.own pty /bin/cat\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    ASSERT_NE(read_line_until(*b.d, 0, "ready").find("ready"), std::string::npos);
    const std::string dir = test_temp_dir();
    const std::string file = dir + "/a.log";
    ProgramResult r = veldrv({"log", "a", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "line a: logs to " + file + "\n");
    EXPECT_NE(drv_status_flags(*b.d, 0) & STATUS_LOG, 0u);
    ASSERT_EQ(veldrv({"send", "a", "one"}).status, 0);
    EXPECT_EQ(wait_size(file, 3), "one");
    r = veldrv({"log", "a", "off"});
    EXPECT_EQ(r.out, "line a: no log\n");
    EXPECT_EQ(drv_status_flags(*b.d, 0) & STATUS_LOG, 0u);
    ASSERT_EQ(veldrv({"send", "a", "two"}).status, 0);
    ASSERT_NE(read_line_until(*b.d, 0, "onetwo").find("onetwo"), std::string::npos);
    EXPECT_EQ(read_file(file), "one");  // the driver has read "two": it is in no log
    // "on": the line's own log (log=, else %n-%d.log in the log directory);
    // a free line starts it with its next connect.
    r = veldrv({"log", "a", "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(log_dir() + "/a-"), std::string::npos) << r.out;
    r = veldrv({"log", "b", "on"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("from its next connect"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(log_dir() + "/b-"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(".own"), std::string::npos) << r.out;
    ASSERT_EQ(drv_connect(*b.d, 1).ax, 0);
    EXPECT_NE(drv_status_flags(*b.d, 1) & STATUS_LOG, 0u);
    r = veldrv({"log", "a"});
    EXPECT_EQ(r.status, 2);
}

TEST(Log, ALogThatCannotBeWrittenIsReportedOnceAndTheLineGoesOn) {
    const std::string dir = test_temp_dir();
    write_file(dir + "/plain", "");
    auto drv = TestDriver::start_logged("line nodir log=" + dir + "/plain/x.log pty /bin/sh -c 'echo hello; exec sleep 60'\n",
                                        -1);
    ASSERT_TRUE(drv);
    std::unique_ptr<Driver> d = drv_open(drv->vector);
    ASSERT_TRUE(d);
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    EXPECT_TRUE(drv->wait_log("cannot open it: Not a directory; the line goes on without it"));
    EXPECT_NE(drv_status_flags(*d, 0) & STATUS_LOG_FAILED, 0u);
    EXPECT_NE(read_line_until(*d, 0, "hello").find("hello"), std::string::npos);
    ProgramResult r = veldrv({"list"});
    EXPECT_NE(r.out.find("/plain/x.log (stopped: it could not be written)"), std::string::npos) << r.out;

    // A file-size limit the driver inherits (above its record file's size):
    // its log's writes fail past it. No spool (spool=0), which the limit
    // would stop too: the line waits for its reader instead.
    d.reset();
    drv.reset();
    constexpr rlim_t limit = 4 << 20;
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    signal(SIGXFSZ, SIG_IGN);
    drv = TestDriver::start_logged("line big spool=0 log=" + dir +
                                       "/big.log pty /bin/sh -c 'stty raw -echo; seq 1 1000000; echo end; exec sleep 60'\n",
                                   -1);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, SIG_DFL);
    ASSERT_TRUE(drv);
    d = drv_open(drv->vector);
    ASSERT_TRUE(d);
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    std::string got = read_line_until(*d, 0, "end\n", 30000);
    EXPECT_NE(got.find("999999\n1000000\nend\n"), std::string::npos);
    EXPECT_TRUE(drv->wait_log("cannot write it: File too large"));
    EXPECT_EQ(count_of(drv->log, "cannot write it"), 1u) << drv->log;
    EXPECT_EQ(read_file(dir + "/big.log").size(), limit);
    EXPECT_EQ(drv_status_flags(*d, 0) & (STATUS_LOG | STATUS_LOG_FAILED), STATUS_LOG_FAILED);
}

struct Stripped {
    std::string text;
    size_t bells = 0;
};

// The stream through the filter in pieces cut at the given places.
Stripped strip_in_pieces(const std::string& in, const std::vector<size_t>& cuts) {
    LogStrip st;
    Stripped r;
    size_t from = 0;
    std::vector<size_t> at = cuts;
    at.push_back(in.size());
    for (size_t to : at) {
        r.bells += strip_feed(st, reinterpret_cast<const uint8_t*>(in.data()) + from, to - from, &r.text);
        from = to;
    }
    return r;
}

}  // namespace

TEST(LogStrip, KeepsTheTextAndCountsTheBellsHoweverTheBytesAreCut) {
    const std::string run40(40, 'x');
    struct Case {
        std::string in, text;
        size_t bells;
    } cases[] = {
        {"plain text", "plain text", 0},
        {"a\r\nb\tc\bd\x7f" "e", "a\nb\tcde", 0},
        {"\x1b[1;31mred\x1b[0m", "red", 0},
        {"ring\a\aend", "ringend", 2},
        {"\x1b]0;title\a\x1b]2;t\x1b\\after", "after", 0},   // a string's BEL or ST is no bell
        {"\x1bP1;2q\x1b\\x\x1b_apc\x1b\\y", "xy", 0},
        {"\x1b]0;cut\x1b[31mz", "z", 0},                       // ESC ends a string and starts a sequence
        {"\x1b(0q\x1b(B\x1b#8w", "qw", 0},
        {"\x1b[12\x18k\x1b]x\x1aj", "kj", 0},                // CAN and SUB end any sequence
        {"\x1b[1\a;2mv", "v", 0},                              // a control inside a sequence is dropped
        {"caf\x82 \xe2\x82\xac", "caf\x82 \xe2\x82\xac", 0},   // bytes above 7Fh are the charset's
        {run40 + "\a" + run40 + "\x1b[K" + run40 + "\r\n", run40 + run40 + run40 + "\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        const Stripped whole = strip_in_pieces(c.in, {});
        EXPECT_EQ(whole.text, c.text);
        EXPECT_EQ(whole.bells, c.bells);
        std::vector<size_t> every;
        for (size_t i = 1; i < c.in.size(); ++i) {
            const Stripped two = strip_in_pieces(c.in, {i});
            EXPECT_EQ(two.text, c.text) << "cut at " << i;
            EXPECT_EQ(two.bells, c.bells) << "cut at " << i;
            every.push_back(i);
        }
        const Stripped bytes = strip_in_pieces(c.in, every);
        EXPECT_EQ(bytes.text, c.text);
        EXPECT_EQ(bytes.bells, c.bells);
        // Only scanning finds the same bells.
        LogStrip st;
        EXPECT_EQ(strip_feed(st, reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size(), nullptr), c.bells);
    }
    // A control at every place of a long run of text, across the filter's steps.
    for (size_t k = 0; k < 48; ++k) {
        const std::string in = std::string(k, 'a') + "\a" + std::string(47 - k, 'b');
        const Stripped r = strip_in_pieces(in, {});
        EXPECT_EQ(r.text, std::string(k, 'a') + std::string(47 - k, 'b')) << k;
        EXPECT_EQ(r.bells, 1u) << k;
    }
}
