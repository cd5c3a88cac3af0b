// Every file velterm and veldrv read but do not control, put in place as
// something that is no such file: a FIFO, a device, a directory, a file far
// too large, a link to another user's file. Each reader must say so, naming
// the file, at once and in little memory; none may hang or read without end.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "console/menu.h"
#include "console/strings.h"
#include "console/sysfile.h"
#include "console_fixture.h"
#include "driver_fixture.h"
#include "lined.h"
#include "term/velterm.h"
#include "test_files.h"

namespace {

enum class Kind { fifo, device, directory, huge, others };

struct KindCase {
    Kind kind;
    const char* name;
    const char* cause;   // what the message must say
};
const KindCase kinds[] = {
    {Kind::fifo, "FIFO", "FIFO"},
    {Kind::device, "/dev/zero", "device"},
    {Kind::directory, "directory", "directory"},
    {Kind::huge, "huge file", "too large"},
    {Kind::others, "another user's file", "another user"},
};

// Puts the special file at `path`; false when this system cannot make it.
bool make_special(Kind k, const std::string& path, const std::string& dir) {
    switch (k) {
    case Kind::fifo: return mkfifo(path.c_str(), 0600) == 0;
    case Kind::device: return symlink("/dev/zero", path.c_str()) == 0;
    case Kind::directory: return mkdir(path.c_str(), 0700) == 0;
    case Kind::huge: {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        const bool ok = ftruncate(fd, off_t(4) << 30) == 0;   // sparse: 4 GiB of nothing
        close(fd);
        return ok;
    }
    case Kind::others: {
        const std::string theirs = dir + "/theirs";
        write_file(theirs, "1\n");
        if (chown(theirs.c_str(), 65534, 65534) != 0) return false;
        // Relative, so that the target named is as short as the link.
        return symlink("theirs", path.c_str()) == 0;
    }
    }
    return false;
}

void load_texts() {
    const std::string err = con_load_strings_from(std::string(VELOR_SOURCE_DIR) + "/data/velor.str", con_strings);
    if (!err.empty()) ADD_FAILURE() << err;
}

// The screen's words: frames, empty cells and row ends as single blanks, so
// that a message broken at a blank reads as one text; from row `first` on.
std::string screen_text(int first = 0) {
    std::string s;
    for (int r = first; r < 25; ++r) {
        for (int c = 0; c < 80; ++c) {
            const uint8_t ch = con_cell(r, c)[0];
            const char put = ch > ' ' && ch < 0x7f ? static_cast<char>(ch) : ' ';
            if (put != ' ' || (!s.empty() && s.back() != ' ')) s.push_back(put);
        }
        if (!s.empty() && s.back() != ' ') s.push_back(' ');
    }
    return s;
}

// What a reader told the user, from a child process so that a hang is a
// time-out and not a stuck test; its peak memory in KB. The child works in
// `dir`, so that the reader is given the short path "." and what it says
// does not depend on where the temporary directory is.
struct Told {
    bool finished = false;
    std::string text;
    long max_rss_kb = 0;
};

Told in_child(const std::string& dir, const std::function<std::string(const std::string& dir)>& reader) {
    int p[2];
    if (pipe(p) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        alarm(10);
        if (chdir(dir.c_str()) != 0) _exit(1);
        std::string s = reader(".");
        ssize_t n = write(p[1], s.data(), s.size());
        _exit(n == static_cast<ssize_t>(s.size()) ? 0 : 1);
    }
    close(p[1]);
    Told t;
    char buf[4096];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) t.text.append(buf, static_cast<size_t>(n));
    close(p[0]);
    int st = 0;
    rusage ru {};
    wait4(pid, &st, 0, &ru);
    t.finished = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    t.max_rss_kb = ru.ru_maxrss;
    return t;
}

// One reader of one system file: where the file lives (in `dir`) and what
// the user is told when it is read.
struct Reader {
    const char* what;
    const char* file;
    bool silent;   // a damaged file of this kind is only put away
    std::function<std::string(const std::string& dir)> read;
};

// The screen once the reader's window is up (its first wait), then a key.
std::string screen_at_first_wait(const std::function<void()>& show) {
    console_headless_reset();
    load_texts();
    std::string seen;
    con_set_headless_wait_hook([&seen] {
        if (seen.empty()) seen = screen_text();
        con_queue_key(KEY_ESC);   // closes the help and the error box alike
    });
    show();
    con_set_headless_wait_hook(nullptr);
    return seen;
}

const Reader readers[] = {
    {"line table", "lines.conf", false,
     [](const std::string& dir) {
         DriverConf conf;
         return conf_load(dir + "/lines.conf", conf);
     }},
    {"strings", "velor.str", false,
     [](const std::string& dir) {
         StringTable t;
         return con_load_strings_from(dir + "/velor.str", t);
     }},
    {"help", "velor.hlp", false,
     [](const std::string& dir) {
         setenv("VELOR", dir.c_str(), 1);
         return screen_at_first_wait([] { con_show_help("velor.hlp", "Help", "Press a key"); });
     }},
    {"error texts", "velor.err", false,
     [](const std::string& dir) {
         setenv("VELOR", dir.c_str(), 1);
         return screen_at_first_wait([] { show_driver_error(3, nullptr); });
     }},
    {"font", "cfont.16", false,
     [](const std::string& dir) {
         setenv("VELOR", dir.c_str(), 1);
         setenv("TMP", dir.c_str(), 1);
         console_headless_reset();
         load_texts();
         capture_screen();
         return screen_text(24) + (access((dir + "/screen.0").c_str(), F_OK) == 0 ? "CAPTURED" : "");
     }},
    {"cut file", "velor.cut", false,
     [](const std::string& dir) {
         setenv("TMP", dir.c_str(), 1);
         unsetenv("VCUT");
         console_headless_reset();
         load_texts();
         HostScript script;
         host_io_use_script(&script);
         paste_cut_file();
         host_io_use_script(nullptr);
         return screen_text(24) + (script.output.empty() ? "" : "SENT");
     }},
    {"screen file", "scr60.0", true,
     [](const std::string& dir) {
         setenv("TMP", dir.c_str(), 1);
         console_headless_reset();
         return std::to_string(restore_line_screen(0x60, 0));
     }},
};

TEST(SystemFiles, EachReaderRefusesWhatIsNoSuchFile) {
    for (const Reader& r : readers) {
        for (const KindCase& k : kinds) {
            SCOPED_TRACE(std::string(r.what) + " as " + k.name);
            // Only root can give a file away.
            if (k.kind == Kind::others && geteuid() != 0) continue;
            const std::string dir = test_temp_dir();
            if (!make_special(k.kind, dir + "/" + r.file, dir)) {
                ADD_FAILURE() << "cannot make the special file";
                continue;
            }
            Told t = in_child(dir, r.read);
            ASSERT_TRUE(t.finished) << "no answer within 10 s";
            EXPECT_LT(t.max_rss_kb, 200 * 1024) << "memory grew with the file";
            if (r.silent) {
                EXPECT_EQ(t.text, "0");
                continue;
            }
            EXPECT_NE(t.text.find(r.file), std::string::npos) << t.text;
            // The scratch directory's cut file is never a link at all.
            const bool link = std::string(r.file) == "velor.cut" && (k.kind == Kind::device || k.kind == Kind::others);
            EXPECT_NE(t.text.find(link ? "symbolic link" : k.cause), std::string::npos) << t.text;
            EXPECT_EQ(t.text.find("CAPTURED"), std::string::npos);
            EXPECT_EQ(t.text.find("SENT"), std::string::npos);
        }
    }
}

TEST(SystemFiles, VeldrvRefusesASpecialLineTableAtOnce) {
    const std::string dir = test_temp_dir();
    for (const KindCase& k : kinds) {
        SCOPED_TRACE(k.name);
        if (k.kind == Kind::others && geteuid() != 0) continue;
        const std::string path = dir + "/t" + std::to_string(static_cast<int>(k.kind)) + ".conf";
        ASSERT_TRUE(make_special(k.kind, path, dir));
        Told t = in_child(dir, [&](const std::string&) {
            const std::string cmd = build_path("bin/veldrv") + " start -f -c " + path + " 2>&1";
            FILE* p = popen(cmd.c_str(), "r");
            std::string out;
            char buf[512];
            size_t n;
            while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            const int st = p ? pclose(p) : -1;
            return out + (WIFEXITED(st) ? " exit " + std::to_string(WEXITSTATUS(st)) : " no exit");
        });
        ASSERT_TRUE(t.finished);
        // The file named is the table or, for a link, where it leads.
        EXPECT_NE(t.text.find(": cannot read the line table: "), std::string::npos) << t.text;
        EXPECT_NE(t.text.find(k.cause), std::string::npos) << t.text;
        EXPECT_NE(t.text.find(" exit 1"), std::string::npos) << t.text;
        unlink(path.c_str());
        rmdir(path.c_str());
        unlink((dir + "/theirs").c_str());
    }
}

TEST(SystemFiles, BytesOfADamagedFileReachNoTerminalRaw) {
    EXPECT_EQ(safe_text("plain\ttext\n"), "plain\ttext\n");
    EXPECT_EQ(safe_text("\x1b]0;owned\x07"), "\\x1b]0;owned\\x07");
    EXPECT_EQ(safe_text("caf\xc3\xa9 \xe2\x80\xa6"), "caf\xc3\xa9 \xe2\x80\xa6");   // UTF-8 kept
    EXPECT_EQ(safe_text("\xc2\x9b" "31m \x9b" "1m \x7f"), "\\xc2\\x9b31m \\x9b1m \\x7f");   // C1 and DEL
    EXPECT_EQ(safe_text(std::string("\xe2\x80", 2)), "\\xe2\\x80");   // cut sequence

    // Through the line table: the word quoted in the error is escaped.
    DriverConf conf;
    const std::string err = conf_parse("frob\x1b[2J x\n", "t.conf", conf);
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
    EXPECT_NE(err.find("\\x1b[2J"), std::string::npos) << err;
}

TEST(SystemFiles, NulInALineTableLineIsAnErrorThroughTheFile) {
    const std::string dir = test_temp_dir();
    write_file(dir + "/t.conf", std::string("line a pty cat\nline b pty c\0at\n", 31));
    DriverConf conf;
    const std::string err = conf_load(dir + "/t.conf", conf);
    EXPECT_NE(err.find("t.conf:2: a NUL byte"), std::string::npos) << err;
}

TEST(SystemFiles, ScratchFilesAreReplacedNeverWrittenThrough) {
    const std::string dir = test_temp_dir();
    const std::string victim = dir + "/victim", path = dir + "/file";
    write_file(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    ASSERT_TRUE(sysfile_replace(path, [](FILE* f) { return std::fputs("new", f) >= 0; }));
    EXPECT_EQ(read_file(victim), "keep");
    EXPECT_EQ(read_file(path), "new");
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A failed write leaves the old file and no temporary one.
    EXPECT_FALSE(sysfile_replace(path, [](FILE*) { return false; }));
    EXPECT_EQ(read_file(path), "new");
    const std::string cmd = "ls " + dir + " | grep -c '^file\\.' >/dev/null";
    EXPECT_NE(system(cmd.c_str()), 0) << "a temporary file was left behind";
}

}  // namespace
