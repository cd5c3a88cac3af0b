// Starting a program and waiting for it, with the terminal handed over.
#include "velterm.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "../console/paths.h"
#include "../console/terminal.h"

extern char** environ;

namespace {

// Sets an environment variable for the time of one start and puts the old
// value back afterwards. posix_spawnp searches the caller's own PATH, so the
// child's PATH has to be ours while it starts.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1);
        else unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Lets one descriptor pass into the child; close-on-exec comes back after.
class ScopedInherit {
public:
    explicit ScopedInherit(int fd) : fd_(fd) {
        if (fd_ < 0) return;
        flags_ = fcntl(fd_, F_GETFD);
        if (flags_ >= 0 && (flags_ & FD_CLOEXEC)) fcntl(fd_, F_SETFD, flags_ & ~FD_CLOEXEC);
    }
    ~ScopedInherit() {
        if (fd_ >= 0 && flags_ >= 0) fcntl(fd_, F_SETFD, flags_);
    }
    ScopedInherit(const ScopedInherit&) = delete;
    ScopedInherit& operator=(const ScopedInherit&) = delete;

private:
    int fd_;
    int flags_ = -1;
};

std::string child_path() {
    const char* p = getenv("PATH");
    std::string path = (p && *p) ? p : "/usr/local/bin:/usr/bin:/bin";
    return path + ":" + program_dir();
}

// The program did start: whatever the wait learns, the result is never the
// start failure's -1, which would make a caller start it again.
constexpr int STATUS_UNKNOWN = 255;

int wait_status(pid_t pid) {
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return STATUS_UNKNOWN;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return STATUS_UNKNOWN;
}

}  // namespace

int spawn_and_wait(const std::string& path, char* const argv[], bool search, int* err) {
    con_present();
    con_release_terminal();

    int result = -1;
    int start_error = 0;
    {
        int screen_fd = con_screen_fd();
        ScopedInherit inherit(screen_fd);
        ScopedEnv path_env("PATH", child_path());
        std::optional<ScopedEnv> screen_env;
        if (screen_fd >= 0) screen_env.emplace("VELOR_SCREEN", std::to_string(screen_fd));

        // The child gets the signal keys back even though velterm ignores
        // them while it waits.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults, empty;
        sigemptyset(&defaults);
        for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD, SIGWINCH})
            sigaddset(&defaults, s);
        sigemptyset(&empty);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setsigmask(&attr, &empty);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

        struct sigaction ignore {}, old_int {}, old_quit {}, dfl {}, old_chld {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &old_int);
        sigaction(SIGQUIT, &ignore, &old_quit);
        // With SIGCHLD ignored (inherited from whoever started velterm) the
        // child would be reaped unseen and its exit status lost.
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        sigaction(SIGCHLD, &dfl, &old_chld);

        pid_t pid = 0;
        int rc = search ? posix_spawnp(&pid, path.c_str(), nullptr, &attr, argv, environ)
                        : posix_spawn(&pid, path.c_str(), nullptr, &attr, argv, environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) start_error = rc;
        else result = wait_status(pid);
        sigaction(SIGCHLD, &old_chld, nullptr);
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
    }

    if (result < 0 && err) *err = start_error ? start_error : ECHILD;
    con_reclaim_terminal();
    return result;
}
