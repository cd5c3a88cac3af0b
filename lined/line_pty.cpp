// pty lines: the command in a new pseudo-terminal, in its own session,
// with the terminal's environment; hung up through its process group.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../emu/charset_name.h"
#include "daemon.h"
#include "drv_errors.h"
#include "paths.h"

extern char** environ;

namespace {

constexpr int HANGUP_GRACE_MS = 2000;
constexpr int EXIT_DRAIN_MS = 300;

bool is_executable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program's path, searched along the child's own PATH.
std::string find_program(const std::string& name, const std::string& path_var) {
    if (name.find('/') != std::string::npos) return is_executable(name) ? name : std::string();
    size_t start = 0;
    for (;;) {
        size_t end = path_var.find(':', start);
        std::string dir = path_var.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (is_executable(candidate)) return candidate;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

// The child's environment: the driver's own, with the terminal's settings
// of the line's profile and a locale to match its character set (every LC_
// setting would override LANG).
std::vector<std::string> child_environment(std::string& path_var, const LineOptions& opts) {
    std::vector<std::string> env;
    const char* old_path = nullptr;
    bool own_inputrc = false;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        std::string key = s.substr(0, s.find('='));
        if (key == "PATH") old_path = *e + 5;
        if (key == "INPUTRC") own_inputrc = true;
        if (key == "TERM" || key == "TERMINFO" || key == "PATH" || key == "LANG" || key == "LANGUAGE" ||
            key.rfind("LC_", 0) == 0 || key == "VELOR_SCREEN" || key == "VELOR_PROFILE" || key == "LINES" || key == "COLUMNS")
            continue;
        env.push_back(s);
    }
    path_var = program_dir() + ":" + (old_path && *old_path ? old_path : "/usr/local/bin:/usr/bin:/bin");
    env.push_back("PATH=" + path_var);
    // velhost asks velterm for a command in the form the line's profile takes.
    env.push_back(opts.profile == PROFILE_XTERM ? "VELOR_PROFILE=xterm" : "VELOR_PROFILE=classic");
    if (opts.profile == PROFILE_XTERM) {
        // The system's own description of xterm: a remote host knows it too.
        env.push_back("TERM=xterm");
    } else {
        env.push_back("TERM=velterm");
        env.push_back("TERMINFO=" + path_join(velor_dir(), "terminfo"));
        // The Delete key's 7Fh deletes forward in readline, not backward.
        const std::string inputrc = path_join(velor_dir(), "velterm.inputrc");
        if (!own_inputrc && access(inputrc.c_str(), R_OK) == 0) env.push_back("INPUTRC=" + inputrc);
    }
    // The host's programs speak the set the terminal decodes.
    env.push_back(charset_name_is_utf8(opts.charset) ? "LANG=C.UTF-8" : "LANG=C");
    return env;
}

void close_from(int lowfd) {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, lowfd, ~0U, 0) == 0) return;
#endif
    long max = sysconf(_SC_OPEN_MAX);
    for (int fd = lowfd; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) close(fd);
}

}  // namespace

int16_t pty_start(Line& l, const std::string& command, const LineOptions& opts, uint16_t rows, uint16_t cols) {
    std::vector<std::string> words;
    if (!split_words(command, words) || words.empty()) return DRV_ERR_BAD_TARGET;
    std::string path_var;
    std::vector<std::string> env = child_environment(path_var, opts);
    std::string program = find_program(words[0], path_var);
    if (program.empty()) return DRV_ERR_NO_PROGRAM;

    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls.
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* home = getenv("HOME");
    std::string home_dir = home && *home ? home : "/";

    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return DRV_ERR_RESOURCES;
    // The erase character is what the profile's Backspace key sends.
    termios tio{};
    if (tcgetattr(slave, &tio) == 0) {
        tio.c_cc[VERASE] = opts.profile == PROFILE_XTERM ? 0x7F : 0x08;
        tcsetattr(slave, TCSANOW, &tio);
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    int status_pipe[2];
    if (pipe2(status_pipe, O_CLOEXEC) != 0) {
        close(master);
        close(slave);
        return DRV_ERR_RESOURCES;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(master);
        close(slave);
        close(status_pipe[0]);
        close(status_pipe[1]);
        return DRV_ERR_RESOURCES;
    }
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGTERM, SIGQUIT}) signal(s, SIG_DFL);
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        int report = status_pipe[1];
        if (report != 3) {
            dup2(report, 3);
            report = 3;
        }
        fcntl(report, F_SETFD, FD_CLOEXEC);
        close_from(4);
        if (chdir(home_dir.c_str()) != 0 && chdir("/") != 0) {}
        execve(program.c_str(), argv.data(), envp.data());
        int e = errno;
        if (write(report, &e, sizeof e) < 0) {}
        _exit(127);
    }
    close(slave);
    close(status_pipe[1]);
    int child_errno = 0;
    ssize_t n;
    do n = read(status_pipe[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    close(status_pipe[0]);
    if (n > 0) {  // exec failed: the child is already on its way out
        waitpid(pid, nullptr, 0);
        close(master);
        return DRV_ERR_NO_PROGRAM;
    }
    l.fd = master;
    l.pid = pid;
    l.pgid = pid;
    return 0;
}

void pty_hangup(Daemon& dm, Line& l) {
    if (l.pgid > 0) {
        kill(-l.pgid, SIGHUP);
        kill(-l.pgid, SIGCONT);  // a stopped program must see the hang-up too
    }
    if (l.pid > 0) dm.dying.push_back({l.pid, l.pgid, now_ms() + HANGUP_GRACE_MS});
    l.pid = -1;
    l.pgid = -1;
}

// The program of a line has ended (reaped by the event loop).
void pty_exited(Line& l) {
    // With its leader reaped the group's number may be reused: never signal
    // it again. The kernel has hung up the terminal's session for us.
    l.pid = -1;
    l.pgid = -1;
    l.child_exited = true;
    l.exit_deadline = now_ms() + EXIT_DRAIN_MS;
}

int pty_foreground_job(const Line& l, std::string& job) {
    job.clear();
    if (l.kind != KIND_PTY) return -1;
    if (l.fd < 0 || l.pgid <= 0) return 0;
    // The terminal's foreground group, asked on the master side.
    const pid_t fg = tcgetpgrp(l.fd);
    if (fg <= 0 || fg == l.pgid) return 0;
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(fg));
    char name[64] = {};
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        const ssize_t n = read(fd, name, sizeof name - 1);
        close(fd);
        for (ssize_t i = 0; i < n && name[i] != '\n'; ++i) {
            const unsigned char c = static_cast<unsigned char>(name[i]);
            job.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
        }
    }
    return 1;
}
