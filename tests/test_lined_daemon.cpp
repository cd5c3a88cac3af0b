// veldrv's command line: start in the foreground and as a daemon, taken and
// stale numbers, stop and list, bad line tables, and an idle driver that
// costs no CPU.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "driver.h"
#include "driver_fixture.h"
#include "test_clock.h"
#include "test_proc.h"
#include "drv_errors.h"

// Runs the built veldrv binary as a real process and checks what its commands leave behind: exit
// status, printed words, files in the rendezvous directory, and processes that run or end.
// veldrv() spawns one command with this process's environment and collects its output; the tests
// then reach the started driver through the drv_ calls. Both sides find each other by VELOR_RUN,
// so it has to be set before either is used. FreshRun points it at a directory of the test's own
// and stops what is left there afterwards. Where the driver must be a direct child of the test,
// TestDriver starts it instead.
extern char** environ;

namespace {


// A status of -1 means the command was not run at all (no pipes or no spawn), which no exit code
// can be mistaken for.
struct CmdResult {
    int status = -1;
    std::string out, err;
};

// Runs veldrv with these arguments to its end (at most timeout_ms).
CmdResult veldrv(const std::vector<std::string>& args, int timeout_ms = 15000) {
    CmdResult r;
    std::vector<std::string> all = {build_path("bin/veldrv")};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of `all`, so that vector must not change until the spawn
    // is done.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    // Close-on-exec keeps the pipe ends themselves out of the command; the copies dup2 makes as 1
    // and 2 do not carry the flag and stay open there.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Our own write ends must go before the reading starts: while this process holds them, the
    // pipes cannot reach end of file.
    close(out[1]);
    close(err[1]);
    if (rc != 0) return r;
    // A daemon keeps no copy of our pipes: both reach end of file when
    // the command is done.
    pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    // The deadline is absolute, and each poll gets the time that remains, so a command that keeps
    // printing cannot stretch it.
    int64_t end = now_ms() + timeout_ms;
    int open_pipes = 2;
    while (open_pipes > 0 && now_ms() < end) {
        // Time-out and poll error both leave the loop with open_pipes above 0, which is what leads
        // to the kill below.
        if (poll(p, 2, static_cast<int>(end - now_ms())) <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (!p[i].revents) continue;
            char buf[4096];
            ssize_t n = read(p[i].fd, buf, sizeof buf);
            if (n <= 0) {
                // poll skips an entry with a negative descriptor and clears its revents, so a
                // finished pipe is not counted down twice.
                p[i].fd = -1;
                --open_pipes;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int st = 0;
    // A pipe still open here means the command was not done in time; without the kill the waitpid
    // below could block for good.
    if (open_pipes > 0) kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    // Death by a signal is folded into the status as shells do: SIGKILL, number 9, gives 137,
    // apart from the 1 and 2 the tests expect for errors.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// The file name is fixed, so two tables in one test stay apart by their directories. The temporary
// stream closes at the end of its statement, so the text is in the file before the path is handed
// out.
std::string write_conf(const std::string& text) {
    std::string path = test_temp_dir() + "/lines.conf";
    std::ofstream(path) << text;
    return path;
}

// lstat does not follow links: a dangling link still counts as a file left behind.
bool exists(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0;
}

// The pid of whoever serves vector v.
pid_t server_pid(int v) {
    std::string path = drv_socket_path(v);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays
    // null-terminated.
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    pid_t pid = -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        ucred c{};
        socklen_t len = sizeof c;
        // For a connecting client the kernel reports the process that called listen() on the
        // socket, so this is the serving process itself. If connect or this call fails, the result
        // stays -1.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &len) == 0) pid = c.pid;
    }
    close(fd);
    return pid;
}

// Ended: no such process, or a zombie whose parent (here init, for a
// daemon) has not reaped it yet.
bool gone(pid_t pid) {
    // Signal 0 delivers nothing and just tests whether the pid exists.
    if (kill(pid, 0) != 0) return true;
    const char state = proc_state(pid);
    return state == 0 || state == 'Z';
}

// A fresh rendezvous directory of the test's own.
struct FreshRun : ::testing::Test {
    std::string run;
    void SetUp() override {
        run = test_temp_dir();
        // Spawned commands inherit this through environ, and the drv_ calls of this process use it
        // too.
        setenv("VELOR_RUN", run.c_str(), 1);
    }
    // Without -i, stop ends all drivers in the directory. The result is ignored because a test may
    // have stopped its own already.
    void TearDown() override { veldrv({"stop"}); }
};

const char* kTable = "name Here\nflags setup\nline a pty /bin/cat\nline b pty /bin/sh -c 'echo pid=$$; exec sleep 60'\n";

TEST_F(FreshRun, DaemonStartsListsAndStops) {
    std::string conf = write_conf(kTable);
    CmdResult r = veldrv({"start", "-c", conf});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x60\n");
    // Ready when the parent has ended: the number answers at once.
    auto d = drv_open(0x60);
    ASSERT_TRUE(d);
    // Taken while the socket still answers; after the stop there is nobody left to ask.
    pid_t daemon = server_pid(0x60);
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(drv_connect(*d, 1).ax, 0);
    std::string out = read_line_until(*d, 1, "\r\n");
    ASSERT_EQ(out.rfind("pid=", 0), 0u) << out;
    pid_t program = atoi(out.c_str() + 4);
    // Written straight into the shared line entry. The list command, another process, must show it
    // as Alt+F3.
    drv_line(*d, 1)->hotkey = 3;

    r = veldrv({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("0x60 Here"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a            pty     classic free"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("b            pty     classic connected  Alt+F3"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/bin/sh -c 'echo pid=$$; exec sleep 60'"), std::string::npos) << r.out;

    // The number is read as hexadecimal with or without the 0x prefix: 60 here and 0x60 below mean
    // the same driver.
    r = veldrv({"stop", "-i", "60"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(run + "/int60"));
    EXPECT_FALSE(exists(run + "/int60.sock"));
    EXPECT_TRUE(gone(daemon));  // stop waited for it
    // The program gets up to a second (100 times 10 ms) to end, as stop waits for the driver and
    // not for it.
    for (int i = 0; i < 100 && !gone(program); ++i) usleep(10000);
    EXPECT_TRUE(gone(program)) << "the line's program was not hung up";
    // The client that was bound sees its line fail, not "nothing yet".
    char buf[8];
    // Preset to the value that must not come back, so a read that leaves err untouched fails the
    // check.
    int16_t err = DRV_NOTHING_YET;
    EXPECT_LE(drv_read(*d, 1, buf, sizeof buf, &err), 0);
    EXPECT_NE(err, DRV_NOTHING_YET);

    r = veldrv({"stop", "-i", "0x60"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no driver at 0x60"), std::string::npos);
}

TEST_F(FreshRun, RelativeDirectoriesMeanWhereVeldrvWasStarted) {
    // The daemon works from "/", its programs from their home directory:
    // VELOR_RUN and VELOR given relative to the starting directory must
    // still name the same places there.
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    ASSERT_EQ(mkdir((run + "/rel").c_str(), 0700), 0);
    ASSERT_EQ(chdir(run.c_str()), 0);
    const std::string share = build_path("share/velor");
    std::string up;
    // One "../" for each slash of the absolute path climbs to the root: from /tmp/x that is
    // "../../". The share path then follows without its leading slash.
    for (const char* p = run.c_str(); *p; ++p)
        if (*p == '/') up += "../";
    setenv("VELOR_RUN", "rel", 1);
    setenv("VELOR", (up + share.substr(1)).c_str(), 1);
    std::string conf = write_conf("line t pty /bin/sh -c 'echo \"T=$TERMINFO\"; exec sleep 60'\n");
    CmdResult r = veldrv({"start", "-c", conf});
    // Environment and working directory are put back before the ASSERT on the status, since a
    // failing ASSERT leaves the test at once. VELOR_RUN becomes absolute because "rel" no longer
    // leads there after the chdir.
    unsetenv("VELOR");
    EXPECT_EQ(chdir(here), 0);
    setenv("VELOR_RUN", (run + "/rel").c_str(), 1);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(run + "/rel/int60"));
    auto d = drv_open(0x60);
    ASSERT_TRUE(d);
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    std::string out = read_line_until(*d, 0, "\r\n");
    // T= followed by a slash shows that the program was given an absolute TERMINFO, although VELOR
    // was relative.
    EXPECT_EQ(out.rfind("T=/", 0), 0u) << out;
    EXPECT_NE(out.find("/terminfo\r\n"), std::string::npos) << out;
    d.reset();
    veldrv({"stop"});
    // TearDown's stop has to look in the directory SetUp made.
    setenv("VELOR_RUN", run.c_str(), 1);
}

TEST_F(FreshRun, TakenNumberIsRefusedAndDefaultTakesTheLowestFree) {
    std::string conf = write_conf(kTable);
    // Taking 0x61 first leaves a gap: the default starts below must fill 0x60 and then step over
    // 0x61 to 0x62.
    ASSERT_EQ(veldrv({"start", "-c", conf, "-i", "0x61"}).status, 0);
    CmdResult r = veldrv({"start", "-f", "-c", conf, "-i", "61"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("0x61 is taken"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(drv_open(0x61));  // the first one is untouched
    r = veldrv({"start", "-c", conf});
    EXPECT_EQ(r.out, "0x60\n");
    r = veldrv({"start", "-c", conf});
    EXPECT_EQ(r.out, "0x62\n");
    r = veldrv({"stop"});
    EXPECT_EQ(r.status, 0);
    // One search string for all three also checks that they are stopped in ascending order.
    EXPECT_NE(r.out.find("stopped 0x60\nstopped 0x61\nstopped 0x62\n"), std::string::npos) << r.out;
    for (int v : {0x60, 0x61, 0x62}) EXPECT_FALSE(exists(drv_record_path(v)));
}

TEST_F(FreshRun, StaleFilesOfAGoneDriverAreReplaced) {
    {
        std::ofstream(run + "/int60") << "junk that is not a record";
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, (run + "/int60.sock").c_str(), sizeof a.sun_path - 1);
        // bind creates the socket file and close does not remove it, so the path stays with nobody
        // behind it.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        close(fd);  // bound, never listening: a dead driver's socket
    }
    EXPECT_EQ(drv_open(0x60), nullptr);
    CmdResult r = veldrv({"start", "-c", write_conf(kTable), "-i", "0x60"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto d = drv_open(0x60);
    ASSERT_TRUE(d);
    EXPECT_STREQ(drv_name(*d), "Here");
    struct stat st {};
    ASSERT_EQ(stat((run + "/int60").c_str(), &st), 0);
    // Record and socket are open to their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((run + "/int60.sock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FreshRun, ForegroundDriverEndsCleanlyOnSigterm) {
    // This driver is a child of the test, so waitpid can fetch its exit status; a daemon's could
    // not be had that way.
    auto t = TestDriver::start(kTable, 0x63);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->vector, 0x63);
    EXPECT_EQ(t->run_dir, std::string(getenv("VELOR_RUN")));
    ASSERT_EQ(kill(t->pid, SIGTERM), 0);
    int st = 0;
    ASSERT_EQ(waitpid(t->pid, &st, 0), t->pid);
    // Once reaped, the number may be given to another process, so it must not be signalled or
    // waited for again.
    t->pid = -1;
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_FALSE(exists(drv_record_path(0x63)));
    EXPECT_FALSE(exists(drv_socket_path(0x63)));
}

TEST_F(FreshRun, BadCommandLinesAndTablesAreClearErrors) {
    std::string bad = write_conf("name x\nline a pty /bin/cat\nline b telnet nowhere\n");
    std::string good = write_conf(kTable);
    // A table that cannot be used fails (1); a command line that cannot be
    // understood is a usage error (2).
    struct Case {
        // The arguments after the program name; an empty list is the bare command.
        std::vector<std::string> args;
        std::string message;
        int status;
    } cases[] = {
        {{"start", "-f", "-c", bad}, bad + ":3: expected HOST:PORT", 1},
        {{"start", "-f", "-c", run + "/missing.conf"}, run + "/missing.conf: cannot read the line table", 1},
        {{"start", "-c", bad}, bad + ":3:", 1},
        {{"start", "-f", "-c", good, "-i", "0x5f"}, "bad interrupt number", 2},
        {{"start", "-f", "-c", good, "-i", "0x80"}, "bad interrupt number", 2},
        {{"start", "-f", "-c", good, "-i", "zz"}, "bad interrupt number", 2},
        {{"start", "-x"}, "unknown option '-x'", 2},
        {{"frob"}, "unknown command \"frob\"", 2},
        {{}, "a command is needed", 2},
    };
    // The daemon start with the bad table matters as much as the foreground ones: its error must
    // still reach the caller's stderr and status.
    for (auto& c : cases) {
        CmdResult r = veldrv(c.args);
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(exists(run + "/int60"));
}


// User plus system time of the whole process, all threads included: 2 s and 500000 µs count as
// 2.5.
double own_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

TEST_F(FreshRun, IdleDriverAndWaitingClientUseNoCpu) {
    auto t = TestDriver::start(kTable);
    ASSERT_TRUE(t);
    auto d = drv_open(t->vector);
    ASSERT_TRUE(d);
    ASSERT_EQ(drv_connect(*d, 0).ax, 0);
    ASSERT_EQ(drv_connect(*d, 1).ax, 0);
    // Takes the line's opening output first, so that start-up work is not measured as idling.
    read_line_until(*d, 1, "\r\n");
    long hz = sysconf(_SC_CLK_TCK);
    long before = proc_cpu_ticks(t->pid);
    ASSERT_GE(before, 0);
    double own_before = own_cpu_seconds();
    int64_t t0 = now_ms();
    // A client waiting for an idle line, as velterm does.
    bool ended = false;
    std::string got = read_line_until(*d, 0, "\x01", 2000, &ended);
    double seconds = (now_ms() - t0) / 1000.0;
    EXPECT_EQ(got, "");
    EXPECT_FALSE(ended);
    // Ticks become seconds, then a share of the elapsed time: 4 ticks at 100 per second over 2 s
    // make 0.02. A busy loop would come near 1.
    double driver_share = (proc_cpu_ticks(t->pid) - before) / static_cast<double>(hz) / seconds;
    double client_share = (own_cpu_seconds() - own_before) / seconds;
    EXPECT_LT(driver_share, 0.05);
    EXPECT_LT(client_share, 0.05);
}

}  // namespace

TEST(DaemonStart, KeepsNoDescriptorItInherited) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);   // inherited: no close-on-exec
    auto d = TestDriver::start("name x\nline a pty /bin/cat\n");
    ASSERT_TRUE(d);
    struct stat mine {};
    // Descriptor numbers may differ in the driver, so the pipe is recognised by device and inode.
    // Both ends share one inode, so p[0] stands for p[1] as well.
    ASSERT_EQ(fstat(p[0], &mine), 0);
    const std::string fds = "/proc/" + std::to_string(d->pid) + "/fd";
    int checked = 0;
    for (const auto& e : std::filesystem::directory_iterator(fds)) {
        struct stat st {};
        // stat follows the /proc link to the open object; an entry closed since the listing is
        // skipped.
        if (stat(e.path().c_str(), &st) != 0) continue;
        ++checked;
        EXPECT_FALSE(st.st_dev == mine.st_dev && st.st_ino == mine.st_ino) << "veldrv keeps " << e.path();
    }
    // Without this, a listing in which no entry could be examined would pass.
    EXPECT_GT(checked, 0);
    close(p[0]);
    close(p[1]);
}

TEST(DaemonStart, ARendezvousDirectoryOfAnotherUserIsNamedWithTheWayOut) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory away";
    const std::string base = test_temp_dir();
    const std::string taken = base + "/velor";
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    ASSERT_EQ(chown(taken.c_str(), 65534, 65534), 0);
    const std::string conf = base + "/t.conf";
    std::ofstream(conf) << "name x\nline a pty /bin/cat\n";
    // With VELOR_RUN removed, veldrv falls back to the velor directory under XDG_RUNTIME_DIR.
    // popen reads stdout alone, hence the 2>&1 for the error text.
    const std::string cmd = "env -u VELOR_RUN XDG_RUNTIME_DIR=" + base + " " + build_path("bin/veldrv") +
                            " start -f -c " + conf + " 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    EXPECT_NE(pclose(f), 0);
    EXPECT_NE(out.find(taken + " belongs to another user"), std::string::npos) << out;
    // The message must also name the variable that lets the user choose another directory.
    EXPECT_NE(out.find("VELOR_RUN"), std::string::npos) << out;
}
