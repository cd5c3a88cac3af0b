// Starting a program and waiting for it, with the terminal handed over.
#include "velterm.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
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

bool has_ended(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// While the program runs, the frames it draws over the shown grid are
// drawn here (con_frames_*); its end is seen through a pidfd, and the
// program is left for wait_status to reap.
void draw_frames_until_end(pid_t pid) {
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int frames = con_frames_fd();
    for (;;) {
        pollfd fds[2] = {{frames, POLLIN, 0}, {pidfd, POLLIN, 0}};
        // Without a pidfd (an old kernel) the program is looked at every
        // tenth of a second.
        const int r = poll(fds, 2, pidfd >= 0 ? -1 : 100);
        if (r < 0 && errno != EINTR) break;
        if (r > 0 && (fds[0].revents & POLLIN)) con_frames_take();
        // Every writer gone while the program runs on: no more frames.
        else if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) frames = -1;
        if (pidfd >= 0 ? r > 0 && fds[1].revents != 0 : has_ended(pid)) break;
    }
    if (pidfd >= 0) close(pidfd);
}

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
        const int frames_fd = screen_fd >= 0 ? con_frames_begin() : -1;
        std::optional<ScopedEnv> frames_env;
        if (frames_fd >= 0) frames_env.emplace("VELOR_FRAMES", std::to_string(frames_fd));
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
        con_frames_started();
        if (rc != 0) {
            start_error = rc;
        } else {
            if (frames_fd >= 0) draw_frames_until_end(pid);
            result = wait_status(pid);
        }
        con_frames_end();
        sigaction(SIGCHLD, &old_chld, nullptr);
        sigaction(SIGINT, &old_int, nullptr);
        sigaction(SIGQUIT, &old_quit, nullptr);
    }

    if (result < 0 && err) *err = start_error ? start_error : ECHILD;
    con_reclaim_terminal();
    return result;
}
