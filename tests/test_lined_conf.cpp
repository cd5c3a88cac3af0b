// The line table: items, kinds and targets, word splitting of commands, and
// a clear FILE:LINE message for each kind of mistake.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "lined.h"
#include "serial_settings.h"

namespace {

// The table pins the quoting rules. In the escaped row, a backslash inside double quotes vanishes
// before " and $ but stays before n, so the word ends in a literal backslash and n. Adjacent
// quoted and bare pieces join into one word (x, y, z, w give xyzw), and '' still yields one empty
// word, while empty text yields none.
TEST(LinedWords, SplitsAsAShellDoes) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"/bin/bash -l", {"/bin/bash", "-l"}},
        {"  a \t b  ", {"a", "b"}},
        {"sh -c 'echo \"x  y\"; exit 3'", {"sh", "-c", "echo \"x  y\"; exit 3"}},
        {"a\\ b c", {"a b", "c"}},
        {"\"a \\\"q\\\" \\$HOME \\n\"", {"a \"q\" $HOME \\n"}},
        {"x'y'\"z\"w", {"xyzw"}},
        {"''", {""}},
        {"$HOME *", {"$HOME", "*"}},  // no expansion
        {"", {}},
    };
    for (auto& c : cases) {
        std::vector<std::string> w;
        EXPECT_TRUE(split_words(c.text, w)) << c.text;
        EXPECT_EQ(w, c.words) << c.text;
    }
    // A quote left open, or a backslash with nothing after it, makes split_words return false.
    // What it leaves in the vector is not checked here, so callers should not count on it after a
    // failure.
    for (const char* bad : {"'open", "\"open", "trailing\\"}) {
        std::vector<std::string> w;
        EXPECT_FALSE(split_words(bad, w)) << bad;
    }
}

// Accepted ports run from 1 to 65535. An IPv6 address must stand in brackets, which are stripped
// from the result: "[::1]:2323" gives host "::1". Without them "::1:23" is refused, because the
// colon before the port could not be told from those of the address.
TEST(LinedConf, HostPortForms) {
    struct Case {
        const char* text;
        // Zero means that the text must name a port itself: "host" gives port 23 with a default of
        // 23 and fails with 0. The default stands in only when there is no colon at all, so
        // "host:" fails even with 23.
        int default_port;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"bbs.example.org:23", 0, true, "bbs.example.org", 23},
        {"127.0.0.1:7000", 0, true, "127.0.0.1", 7000},
        {"[::1]:2323", 0, true, "::1", 2323},
        {"host", 23, true, "host", 23},
        {"host", 0, false, "", 0},
        {"host:", 23, false, "", 0},
        {"host:0", 0, false, "", 0},
        {"host:65536", 0, false, "", 0},
        {"host:12x", 0, false, "", 0},
        {":23", 0, false, "", 0},
        {"::1:23", 0, false, "", 0},
        {"a b:23", 0, false, "", 0},
    };
    for (auto& c : cases) {
        std::string host;
        int port = 0;
        EXPECT_EQ(parse_host_port(c.text, host, port, c.default_port), c.ok) << c.text;
        // The empty host and zero port in the failing rows are fillers; the outputs are compared
        // only after a successful parse.
        if (c.ok) {
            EXPECT_EQ(host, c.host) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        }
    }
}

// Each word after the device may be left out, and the parser tells them apart by their form.
// "/dev/ttyS0 rtscts" skips both baud rate and format and keeps 9600 8N1, while "7o2" sets the
// format alone and has its parity letter raised to 'O'. The order is still fixed, as the mistakes
// further down show.
TEST(LinedConf, SerialTargets) {
    struct Case {
        const char* text;
        const char* device;
        int baud, data;
        char parity;
        int stop;
        SerialFlow flow;
    } cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0", 9600, 8, 'N', 1, SERIAL_FLOW_NONE},
        {"/dev/ttyS1 115200", "/dev/ttyS1", 115200, 8, 'N', 1, SERIAL_FLOW_NONE},
        {"'/dev/odd name' 300", "/dev/odd name", 300, 8, 'N', 1, SERIAL_FLOW_NONE},
        {"/dev/ttyUSB0 115200 8N1 rtscts", "/dev/ttyUSB0", 115200, 8, 'N', 1, SERIAL_FLOW_RTSCTS},
        {"/dev/ttyS0 2400 7E1 xonxoff", "/dev/ttyS0", 2400, 7, 'E', 1, SERIAL_FLOW_XONXOFF},
        {"/dev/ttyS0 7o2", "/dev/ttyS0", 9600, 7, 'O', 2, SERIAL_FLOW_NONE},
        {"/dev/ttyS0 5S1 none", "/dev/ttyS0", 9600, 5, 'S', 1, SERIAL_FLOW_NONE},
        {"/dev/ttyS0 rtscts", "/dev/ttyS0", 9600, 8, 'N', 1, SERIAL_FLOW_RTSCTS},
        {"/dev/ttyS0 4000000", "/dev/ttyS0", 4000000, 8, 'N', 1, SERIAL_FLOW_NONE},
        {"/dev/ttyS0 50", "/dev/ttyS0", 50, 8, 'N', 1, SERIAL_FLOW_NONE},
    };
    for (auto& c : cases) {
        SerialSettings s;
        // An empty string means success. ASSERT leaves the whole test at the first row that fails
        // to parse, so the fields of a half-filled SerialSettings are never compared.
        ASSERT_EQ(serial_settings_parse(c.text, s), "") << c.text;
        EXPECT_EQ(s.device, c.device) << c.text;
        EXPECT_EQ(s.baud, c.baud) << c.text;
        EXPECT_EQ(s.data_bits, c.data) << c.text;
        EXPECT_EQ(s.parity, c.parity) << c.text;
        EXPECT_EQ(s.stop_bits, c.stop) << c.text;
        EXPECT_EQ(s.flow, c.flow) << c.text;
    }
    // Each mistake names the word that is wrong.
    struct Bad {
        const char* text;
        const char* says;
    } bad[] = {
        {"/dev/ttyS1 12345", "expected a standard baud rate (such as 9600, 38400, 115200), got \"12345\""},
        {"/dev/ttyS1 fast", "got \"fast\""},
        {"/dev/ttyS1 9N1", "expected DATA PARITY STOP such as 8N1 or 7E1"},
        {"/dev/ttyS1 8X1", "got \"8X1\""},
        {"/dev/ttyS1 8N3", "got \"8N3\""},
        {"/dev/ttyS1 8N1 9600", "expected the baud rate right after the device, got \"9600\""},
        {"/dev/ttyS1 rtscts 8N1", "expected DATA PARITY STOP before the flow control, got \"8N1\""},
        {"/dev/ttyS1 rtscts xonxoff", "expected one flow control, got \"xonxoff\""},
        {"ttyS1 9600", "expected a device path such as /dev/ttyUSB0, got \"ttyS1\""},
        {"", "expected DEVICE [BAUD] [DATA PARITY STOP] [FLOW]"},
        {"'/dev/ttyS1", "unterminated quote"},
    };
    for (auto& b : bad) {
        SerialSettings s;
        std::string err = serial_settings_parse(b.text, s);
        // The expected text is searched for anywhere in the message, so a row may give only the
        // telling part, such as the quoted word.
        EXPECT_NE(err.find(b.says), std::string::npos) << b.text << " gave: " << err;
        // rfind with position 0 is a starts-with test. The message must begin directly with its
        // own words, because conf_parse puts "t.conf:1: " in front of it when the target comes
        // from a table.
        EXPECT_EQ(err.rfind("expected", 0) == 0 || err.rfind("unterminated", 0) == 0, true) << err;
    }
}

TEST(LinedConf, SerialSettingsAsTermios) {
    struct Case {
        const char* text;
        // Masks of bits that must be on and bits that must be off after the settings are applied.
        // A bit in neither mask is not checked, so a zero iflag mask in the 6M1 and 5S2 rows says
        // nothing about software flow control. Mark parity is PARENB, PARODD and CMSPAR together;
        // space parity is the same without PARODD.
        tcflag_t cflag_set, cflag_clear, iflag_set, iflag_clear;
        speed_t speed;
    } cases[] = {
        {"/dev/x 115200 8N1 rtscts", CS8 | CRTSCTS | CLOCAL | CREAD | HUPCL, PARENB | CSTOPB, 0, IXON | IXOFF, B115200},
        {"/dev/x 2400 7E1 xonxoff", CS7 | PARENB, PARODD | CSTOPB | CRTSCTS, IXON | IXOFF, 0, B2400},
        {"/dev/x 300 7O2", CS7 | PARENB | PARODD | CSTOPB, CRTSCTS, 0, IXON | IXOFF, B300},
        {"/dev/x 6M1", CS6 | PARENB | PARODD | CMSPAR, CSTOPB, 0, 0, B9600},
        {"/dev/x 5S2", CS5 | PARENB | CMSPAR | CSTOPB, PARODD, 0, 0, B9600},
    };
    for (auto& c : cases) {
        SerialSettings s;
        ASSERT_EQ(serial_settings_parse(c.text, s), "") << c.text;
        termios t{};
        // Starting from a zeroed struct would hide a missing clear. The 7E1 xonxoff row, for one,
        // needs PARODD, CSTOPB and CRTSCTS off, and all three are on here, so
        // serial_settings_apply must remove them and not merely add its own bits.
        t.c_cflag = CRTSCTS | PARODD | CSTOPB;  // left over from a program before us
        t.c_iflag = IXON | IXOFF | ICRNL;
        t.c_lflag = ICANON | ECHO | ISIG;
        ASSERT_TRUE(serial_settings_apply(s, t)) << c.text;
        // CSIZE covers a small number field, not independent flags, so testing single bits could
        // take one size for another. The whole field is compared here and masked out of the next
        // check.
        EXPECT_EQ(t.c_cflag & CSIZE, c.cflag_set & CSIZE) << c.text;
        EXPECT_EQ(t.c_cflag & (c.cflag_set & ~CSIZE), c.cflag_set & ~CSIZE) << c.text;
        EXPECT_EQ(t.c_cflag & c.cflag_clear, 0u) << c.text;
        EXPECT_EQ(t.c_iflag & c.iflag_set, c.iflag_set) << c.text;
        EXPECT_EQ(t.c_iflag & c.iflag_clear, 0u) << c.text;
        // The line must end up raw: no carriage return turned into a newline, no line editing, no
        // echo and no signals from typed characters, whatever the terminal had before.
        EXPECT_EQ(t.c_iflag & ICRNL, 0u) << c.text;
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u) << c.text;
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.text;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.text;
    }
}

TEST(LinedConf, ReadsTheTable) {
    DriverConf conf;
    // The sample mixes the awkward layouts: trailing blanks after the name, runs of blanks between
    // words, an empty line, and a # both as a comment and inside quotes. Only the # outside quotes
    // ends the text, so "shell" loses its comment while "q" keeps "#not a comment".
    ASSERT_EQ(conf_parse("# lines\n"
                         "name   Local lines  \n"
                         "flags setup dial\n"
                         "line shell  pty    /bin/bash -l   # the shell\n"
                         "line bbs    telnet bbs.example.org:23\n"
                         "line raw    tcp    127.0.0.1:7000\n"
                         "line tty0   serial /dev/ttyUSB0 115200 7E1 rtscts\n"
                         "\n"
                         "line q pty sh -c 'echo #not a comment'\n"
                         "line call   dial\n",
                         "t.conf", conf),
              "");
    EXPECT_EQ(conf.name, "Local lines");
    EXPECT_EQ(conf.flags, DRV_LINE_SETUP | DRV_DIAL);
    // ASSERT rather than EXPECT, since the indexes below would run past the end of a shorter
    // vector.
    ASSERT_EQ(conf.lines.size(), 6u);
    EXPECT_EQ(conf.lines[0].name, "shell");
    EXPECT_EQ(conf.lines[0].kind, KIND_PTY);
    EXPECT_EQ(conf.lines[0].target, "/bin/bash -l");
    EXPECT_EQ(conf.lines[1].kind, KIND_TELNET);
    EXPECT_EQ(conf.lines[2].kind, KIND_TCP);
    EXPECT_EQ(conf.lines[3].kind, KIND_SERIAL);
    EXPECT_EQ(conf.lines[3].target, "/dev/ttyUSB0 115200 7E1 rtscts");
    // The target is kept as raw text with its quotes; it is not stored as split words.
    EXPECT_EQ(conf.lines[4].target, "sh -c 'echo #not a comment'");
    EXPECT_EQ(conf.lines[5].kind, KIND_DIAL);
    EXPECT_EQ(conf.lines[5].target, "");
    // Without a flags item neither program is offered.
    ASSERT_EQ(conf_parse("line a pty cat\n", "t.conf", conf), "");
    // conf still held both flags from the first table, so zero here also shows that conf_parse
    // resets what an earlier call left. The line count of 1 further down shows the same for the
    // lines.
    EXPECT_EQ(conf.flags, 0);
    // Words apart by tabs, the last line without its line end.
    ASSERT_EQ(conf_parse("flags\tdial  setup\t\n\nline b pty cat -n", "t.conf", conf), "");
    EXPECT_EQ(conf.flags, DRV_LINE_SETUP | DRV_DIAL);
    ASSERT_EQ(conf.lines.size(), 1u);
    EXPECT_EQ(conf.lines[0].target, "cat -n");
    EXPECT_EQ(conf.lines[0].source_line, 3);
    EXPECT_EQ(conf_parse("line a pty cat\n\nfrob", "t.conf", conf).rfind("t.conf:3: unknown item", 0), 0u);
}

TEST(LinedConf, MistakesNameTheFileAndLine) {
    // The target is "/bin/echo " plus 200 letters, 210 bytes, and so over the limit of 207.
    std::string long_cmd = "line a pty /bin/echo " + std::string(200, 'x') + "\n";
    struct Case {
        std::string text;
        // Only the beginning of the message is compared, so a row may stop before the detail. A
        // mistake tied to one line carries its number; "no lines" concerns the whole table and has
        // the file name alone.
        const char* starts;
    } cases[] = {
        {"name x\nfrobnicate 1\n", "t.conf:2: unknown item"},
        {"flags setup bogus\nline a pty cat\n", "t.conf:1: unknown flag"},
        {"line a\n", "t.conf:1: line \"a\" needs a kind"},
        {"line a modem x\n", "t.conf:1: expected a device path such as /dev/ttyUSB0, got \"x\""},
        {"line a modem\n", "t.conf:1: a modem line needs a device"},
        {"line a modem /dev/ttyS0 57600 8N1 hardware\n", "t.conf:1: expected BAUD, DATA PARITY STOP"},
        {"line a serial /dev/ttyS0 115200 8N1 rts\n", "t.conf:1: expected BAUD, DATA PARITY STOP (such as 8N1) or a flow control (none, rtscts, xonxoff), got \"rts\""},
        {"line a foo x\n", "t.conf:1: unknown line kind"},
        {"line a pty\n", "t.conf:1: a pty line needs a command"},
        {"line a pty sh -c 'oops\n", "t.conf:1: unterminated quote"},
        {"line a tcp nowhere\n", "t.conf:1: expected HOST:PORT"},
        {"line a telnet host:99999\n", "t.conf:1: expected HOST:PORT"},
        {"line a serial /dev/ttyS0 12345\n", "t.conf:1: expected a standard baud rate (such as 9600, 38400, 115200), got \"12345\""},
        {"line a serial /dev/ttyS0 9600 9N1\n", "t.conf:1: expected DATA PARITY STOP such as 8N1 or 7E1"},
        {"line a serial\n", "t.conf:1: a serial line needs a device"},
        {"line a dial host:23\n", "t.conf:1: a dial line takes no target"},
        {long_cmd, "t.conf:1: target too long"},
        {"name only\n", "t.conf: no lines"},
        {"name\nline a pty cat\n", "t.conf:1: \"name\" needs a text"},
    };
    for (auto& c : cases) {
        DriverConf conf;
        std::string err = conf_parse(c.text, "t.conf", conf);
        EXPECT_EQ(err.rfind(c.starts, 0), 0u) << c.text << " gave: " << err;
    }
    // 207 bytes still fit with their NUL.
    DriverConf conf;
    std::string fits = "line a pty " + std::string(207, 'x') + "\n";
    EXPECT_EQ(conf_parse(fits, "t.conf", conf), "");
    // Several lines may share a name: velterm takes the first free one.
    DriverConf pool;
    ASSERT_EQ(conf_parse("line sh pty cat\nline sh pty cat\n", "t.conf", pool), "");
    EXPECT_EQ(pool.lines.size(), 2u);
}

// The set-up program checks a typed target with target_check alone: it
// must refuse what the table refuses, in the table's words, and take what
// the table takes.
TEST(LinedConf, TargetCheckSpeaksAsTheTable) {
    struct Case {
        const char* kind;
        std::string target;
    } cases[] = {
        {"pty", "/bin/sh -c 'echo hi'"}, {"pty", "sh -c 'oops"}, {"pty", "sh \\"}, {"pty", std::string(208, 'x')},
        {"pty", std::string(207, 'x')},  {"tcp", "127.0.0.1:7000"},  {"tcp", "nowhere"}, {"tcp", "[::1]:23"},
        {"tcp", "[::1"},                 {"telnet", "host:0"},       {"telnet", "host:"}, {"serial", "/dev/ttyS0"},
        {"serial", "/dev/ttyS0 115200"}, {"serial", "/dev/ttyS0 12345"}, {"serial", "/dev/ttyS0 9600 x y"},
    };
    for (auto& c : cases) {
        // target_kind turns the table's word into the number target_check takes, and returns false
        // for an unknown word.
        uint32_t kind = 0;
        ASSERT_TRUE(target_kind(c.kind, kind)) << c.kind;
        DriverConf conf;
        std::string table = conf_parse(std::string("line a ") + c.kind + " " + c.target + "\n", "t.conf", conf);
        std::string check = target_check(kind, c.target);
        // The two whole messages must match apart from the "t.conf:1: " prefix. For a good target
        // both are empty; for "nowhere" any change of wording in just one of the two paths fails
        // the test.
        EXPECT_EQ(table, check.empty() ? "" : "t.conf:1: " + check) << c.kind << " " << c.target;
    }
    // An empty target is refused too, though the table never hands one over
    // for these kinds (it reads a missing target as no target).
    for (const char* kind : {"pty", "tcp", "telnet", "serial"}) {
        uint32_t k = 0;
        ASSERT_TRUE(target_kind(kind, k));
        EXPECT_NE(target_check(k, ""), "") << kind;
    }
    uint32_t k = 0;
    // Kind words must match exactly: "modem" is a kind in the table, but "modem2" is not.
    EXPECT_FALSE(target_kind("modem2", k));
}

TEST(LinedConf, LineOptions) {
    DriverConf conf;
    // A defaults item affects the lines after it and adds to earlier defaults. Lines a, b and c
    // start from xterm and 1M; the second item then changes profile and commands for d. Options
    // stand before the kind, so "A=1" after pty belongs to the command. Quoting the whole word
    // "init=AT&F E1" lets a value hold a blank.
    ASSERT_EQ(conf_parse("line plain pty cat\n"
                         "defaults profile=xterm spool=1M\n"
                         "line a pty env A=1 cat\n"
                         "line b profile=classic history=0 spool=0 telnet h:23\n"
                         "line c charset=ISO-8859-1 commands=all tcp h:1\n"
                         "defaults profile=classic commands=none\n"
                         "line d newline=crlf lfcr=on \"init=AT&F E1\" dialcmd=ATDP spool=2G tcp h:1\n",
                         "t.conf", conf),
              "");
    ASSERT_EQ(conf.lines.size(), 5u);
    // This line stands before the first defaults item, so it shows the built-in values: a spool of
    // 256 MiB and a history of 10000.
    auto& p = conf.lines[0].options;
    EXPECT_EQ(p.profile, PROFILE_CLASSIC);
    EXPECT_STREQ(p.charset, "CP437");
    EXPECT_EQ(p.spool, 256ull << 20);
    EXPECT_EQ(p.history, 10000u);
    EXPECT_EQ(p.commands, COMMANDS_ASK);
    auto& a = conf.lines[1].options;
    EXPECT_EQ(a.profile, PROFILE_XTERM);
    EXPECT_STREQ(a.charset, "UTF-8");  // the profile's charset
    EXPECT_EQ(a.spool, 1u << 20);
    EXPECT_EQ(conf.lines[1].target, "env A=1 cat");  // words after the kind are the target's
    auto& b = conf.lines[2].options;
    EXPECT_EQ(b.profile, PROFILE_CLASSIC);  // the line's own option wins
    // The charset follows the profile finally chosen. The defaults say xterm, with UTF-8, but the
    // line's own classic brings CP437 back.
    EXPECT_STREQ(b.charset, "CP437");
    EXPECT_EQ(b.history, 0u);
    EXPECT_EQ(b.spool, 0u);
    auto& c = conf.lines[3].options;
    // An explicit charset beats the one that comes with the profile, here xterm from the defaults.
    EXPECT_STREQ(c.charset, "ISO-8859-1");
    EXPECT_EQ(c.commands, COMMANDS_ALL);
    auto& d = conf.lines[4].options;
    EXPECT_EQ(d.profile, PROFILE_CLASSIC);
    EXPECT_EQ(d.commands, COMMANDS_NONE);
    EXPECT_EQ(d.newline, NEWLINE_CRLF);
    EXPECT_EQ(d.lfcr, 1u);
    EXPECT_STREQ(d.init, "AT&F E1");
    EXPECT_STREQ(d.dialcmd, "ATDP");
    // 2G is 2147483648 bytes, one more than a signed 32-bit int holds, hence the ull in the
    // expected value.
    EXPECT_EQ(d.spool, 2ull << 30);
    EXPECT_EQ(conf.lines[4].kind, KIND_TCP);

    // Option mistakes on a line also name that line, whereas those in a defaults item carry only
    // file and line number. The spool rows cover a bad suffix, a number too long to hold, and one
    // that reads well but is too large.
    struct Case {
        const char* text;
        const char* starts;
    } bad[] = {
        {"line a colour=red pty cat\n", "t.conf:1: line \"a\": unknown option \"colour\""},
        {"line a profile=vt52 pty cat\n", "t.conf:1: line \"a\": bad value in \"profile=vt52\""},
        {"line a charset=NO-SUCH-SET pty cat\n", "t.conf:1: line \"a\": unknown character set in \"charset=NO-SUCH-SET\""},
        {"line a charset=UTF-16 pty cat\n", "t.conf:1: line \"a\": unknown character set in \"charset=UTF-16\""},
        {"line a spool=12X pty cat\n", "t.conf:1: line \"a\": bad value in \"spool=12X\""},
        {"line a spool=99999999999999999999 pty cat\n", "t.conf:1: line \"a\": bad value"},
        {"line a spool=2000G pty cat\n", "t.conf:1: line \"a\": bad value"},
        {"line a history=-1 pty cat\n", "t.conf:1: line \"a\": bad value in \"history=-1\""},
        {"line a history=1000001 pty cat\n", "t.conf:1: line \"a\": bad value"},
        {"line a commands=some pty cat\n", "t.conf:1: line \"a\": bad value in \"commands=some\""},
        {"line a newline=crcr tcp h:1\n", "t.conf:1: line \"a\": bad value"},
        {"line a lfcr=yes tcp h:1\n", "t.conf:1: line \"a\": bad value"},
        {"line a \"init=AT\n", "t.conf:1: line \"a\": unterminated quote"},
        {"defaults spool=1Q\nline a pty cat\n", "t.conf:1: bad value in \"spool=1Q\""},
        {"defaults profile=xterm cat\nline a pty cat\n", "t.conf:1: expected key=value words"},
        {"line a profile=xterm\n", "t.conf:1: line \"a\" needs a kind"},
    };
    for (auto& c : bad) {
        DriverConf out;
        std::string err = conf_parse(c.text, "t.conf", out);
        EXPECT_EQ(err.rfind(c.starts, 0), 0u) << c.text << " gave: " << err;
    }
    // A NUL inside an item is an error, not a silent cut.
    DriverConf out;
    // The length is given because a string built from the literal alone would stop at the NUL and
    // leave the valid "line b pty c". The first line has 15 bytes and the second 16, with the NUL
    // counted, which makes 31.
    std::string nul("line a pty cat\nline b pty c\0at\n", 31);
    std::string err = conf_parse(nul, "t.conf", out);
    EXPECT_EQ(err.rfind("t.conf:2: a NUL byte", 0), 0u) << err;
}

TEST(LinedConf, SampleTableIsValid) {
    DriverConf conf;
    ASSERT_EQ(conf_load(std::string(VELOR_SOURCE_DIR) + "/data/lines.conf", conf), "");
    EXPECT_EQ(conf.flags, DRV_LINE_SETUP | DRV_DIAL);
    // Guards the fixed indexes below. The first two lines of the sample must stay pty lines, while
    // the dial line may stand anywhere.
    ASSERT_GE(conf.lines.size(), 3u);
    EXPECT_EQ(conf.lines[0].kind, KIND_PTY);
    EXPECT_EQ(conf.lines[1].kind, KIND_PTY);
    bool has_dial = false;
    for (auto& l : conf.lines) has_dial = has_dial || l.kind == KIND_DIAL;
    EXPECT_TRUE(has_dial);
}

TEST(LinedConf, ErrorTextsFitTheBox) {
    // Every code the driver gives has an entry of at most three lines of
    // at most 41 characters, and no text line reads as a header.
    FILE* f = fopen((std::string(VELOR_SOURCE_DIR) + "/data/velor.err").c_str(), "r");
    ASSERT_TRUE(f);
    std::map<int, int> lines_of;
    int code = 0;
    char buf[256];
    while (fgets(buf, sizeof buf, f)) {
        std::string s(buf);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        // atoi gives 0 for text that does not begin with a number, so any line with a leading
        // nonzero number is taken as a header. A message line such as "3 tries" would therefore
        // open entry 3 and must be worded differently.
        int n = atoi(s.c_str());
        if (n != 0) {
            EXPECT_EQ(lines_of.count(n), 0u) << "code " << n << " twice";
            code = n;
            // The entry is made with a count of zero, so a header with no text after it is still
            // found below and then fails the minimum of one line.
            lines_of[n] = 0;
            continue;
        }
        ASSERT_NE(code, 0) << "text before the first header: " << s;
        EXPECT_LE(s.size(), 41u) << s;
        // An empty line is counted as text too, and so uses up one of the three lines of its
        // entry.
        ++lines_of[code];
    }
    fclose(f);
    // Code 7 is left out of the list on purpose: the check after the loop requires that the file
    // has no entry for it. A new code needs both an entry in the file and a number here.
    for (int c : {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}) {
        ASSERT_EQ(lines_of.count(c), 1u) << "no entry for " << c;
        EXPECT_GE(lines_of[c], 1) << c;
        EXPECT_LE(lines_of[c], 3) << c;
    }
    EXPECT_EQ(lines_of.count(7), 0u);
}

}  // namespace
