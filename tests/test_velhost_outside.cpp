// velhost started outside velterm, on a terminal of its own: it says that
// nothing answers, and Ctrl-C typed there (a byte, the terminal being raw)
// ends it at once, for transfers and for run.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_files.h"

namespace {

struct OnPty {
    pid_t pid = -1;
    int fd = -1;
    std::string seen;
    ~OnPty() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) close(fd);
    }
    void start(const std::vector<std::string>& args, const std::string& dir) {
        const std::string exe = std::string(VELOR_BUILD_DIR) + "/bin/velhost";
        pid = forkpty(&fd, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(dir.c_str()) != 0) _exit(97);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(exe.c_str(), argv.data());
            _exit(98);
        }
    }
    // Reads until `text` has been seen (or the terminal closes).
    bool wait_for(const std::string& text) {
        while (seen.find(text) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0) return false;
            char buf[512];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    int wait_exit() {
        int st = 0;
        if (waitpid(pid, &st, 0) != pid) return -1;
        pid = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
};

TEST(VelhostOutsideVelterm, SaysSoAndEndsOnCtrlC) {
    char tmpl[] = "/tmp/velor-outside-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    write_file(dir + "/a", "abc");
    struct Case {
        std::vector<std::string> args;
        const char* says;   // after a while without an answer
        const char* ended;  // after Ctrl-C
    };
    const Case cases[] = {
        {{"put", "a"}, "no answer from velterm yet", "cancelled before velrecv started"},
        {{"get", "x"}, "no answer from velterm yet", "cancelled before velsend started"},
        {{"run", "true"}, "waiting for the PC command to end", "stopped waiting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        OnPty t;
        t.start(c.args, dir);
        ASSERT_TRUE(t.wait_for(c.says)) << t.seen;
        ASSERT_EQ(write(t.fd, "\x03", 1), 1);
        EXPECT_TRUE(t.wait_for(c.ended)) << t.seen;
        EXPECT_EQ(t.wait_exit(), 1);
    }
    std::string rm = "rm -rf '" + dir + "'";
    ASSERT_EQ(system(rm.c_str()), 0);
}

}  // namespace
