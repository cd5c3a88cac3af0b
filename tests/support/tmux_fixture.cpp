/*
 * Runs a shell command in a detached tmux session on a private socket, types into its pane and
 * reads back what the pane shows. Each operation starts a tmux client through run_capture and
 * waits for it, so the waiting methods poll by repeated captures. The server, its configuration,
 * the socket and the exit status file belong to one temporary directory, which the destructor
 * removes after it has killed the server and the panes' processes.
 */
#include "tmux_fixture.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace {

// The environment for tmux itself: the test's own, without anything that
// would nest us into an outer tmux or force a non-UTF-8 locale.
std::vector<std::string> tmux_environment() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        // The "=" belongs to each prefix: LANG= must not also catch LANGUAGE=.
        if (v.rfind("TMUX=", 0) == 0 || v.rfind("TMUX_PANE=", 0) == 0 || v.rfind("LC_ALL=", 0) == 0 ||
            v.rfind("LANG=", 0) == 0 || v.rfind("LC_CTYPE=", 0) == 0)
            continue;
        out.push_back(v);
    }
    out.push_back("LANG=C.UTF-8");
    return out;
}

// Runs argv (searched in PATH), collecting standard output; returns the exit
// status, or -1 when it could not be started.
int run_capture(const std::vector<std::string>& argv, std::string* out) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The pipe is close-on-exec; the copy made on descriptor 1 is not, so the child keeps just
    // that one.
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // envp points into these strings, so they must live until the spawn has returned.
    std::vector<std::string> env = tmux_environment();
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's write end left open, the read loop below would never see the end of the
    // output.
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return -1;
    }
    char buf[4096];
    // The output is drained before waitpid, as a child blocked on a full pipe would never exit.
    for (;;) {
        ssize_t n = read(pipefd[0], buf, sizeof buf);
        if (n > 0) {
            if (out) out->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipefd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

// A failure shows only in status; callers that pass none see just the output, which is then often
// empty.
std::string TmuxSession::tmux(const std::vector<std::string>& args, int* status) {
    std::vector<std::string> argv = {"tmux", "-u", "-S", socket};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    int rc = run_capture(argv, &out);
    if (status) *status = rc;
    return out;
}

// Gives null when the directory or the session cannot be made; the destructor then clears up what
// exists so far.
std::unique_ptr<TmuxSession> TmuxSession::start(const std::string& shell_command, int cols, int rows,
                                                const std::vector<std::string>& env) {
    std::unique_ptr<TmuxSession> s(new TmuxSession());
    const char* tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velor-tmux-XXXXXX";
    if (!mkdtemp(templ.data())) return nullptr;
    s->dir = templ;
    s->socket = s->dir + "/sock";
    {
        std::ofstream conf(s->dir + "/tmux.conf");
        // No status line, so the pane has all the rows; remain-on-exit keeps a dead pane for
        // capture, exited and exit_status to query.
        conf << "set -g status off\n"
                "set -g default-terminal tmux-256color\n"
                "set -g remain-on-exit on\n"
                "set -g escape-time 0\n"
                "set -g history-limit 100\n"
                "set -g exit-empty off\n";
    }
    std::vector<std::string> args = {"-f", s->dir + "/tmux.conf", "new-session", "-d", "-s", "velortest",
                                     "-x", std::to_string(cols), "-y", std::to_string(rows), "--",
                                     "env", "-u", "LC_ALL", "-u", "LC_CTYPE", "-u", "TMUX", "-u", "TMUX_PANE",
                                     "LANG=C.UTF-8", "TERM=tmux-256color"};
    // These follow the settings for env, so a caller's TERM or LANG wins. Each must be NAME=value:
    // env would take anything else as the command to run.
    for (auto& e : env) args.push_back(e);
    // tmux can mark a pane dead before it has reaped the process, and then
    // has no status; the shell also leaves its status in a file.
    std::string trap = "trap 'echo $? > \"" + s->dir + "/status\"' EXIT\n";
    // The trap runs when this shell exits. A command that replaces the shell by exec leaves no
    // file, and exit_status then relies on tmux.
    args.insert(args.end(), {"/bin/sh", "-c", trap + shell_command});
    int status = 0;
    s->tmux(args, &status);
    if (status != 0) return nullptr;
    std::string pid = s->tmux({"display-message", "-p", "-t", s->target, "#{pid}"});
    s->server_pid_ = atoi(pid.c_str());
    return s;
}

TmuxSession::~TmuxSession() {
    if (!socket.empty()) {
        // The panes' process groups: a program that ignores the hang-up must
        // not outlive the test.
        std::vector<int> groups;
        std::string pids = tmux({"list-panes", "-a", "-F", "#{pane_pid}"});
        for (size_t p = 0; p < pids.size();) {
            size_t e = pids.find('\n', p);
            if (e == std::string::npos) e = pids.size();
            int v = atoi(pids.substr(p, e - p).c_str());
            // Unreadable text gives 0, and a negated 0 or 1 in kill below would reach the test's
            // own group or nearly every process.
            if (v > 1) groups.push_back(v);
            p = e + 1;
        }
        tmux({"kill-server"});
        // Up to half a second for the server to go by itself before it is killed.
        for (int i = 0; i < 50 && server_pid_ > 1 && kill(server_pid_, 0) == 0; ++i) sleep_ms(10);
        if (server_pid_ > 1) kill(server_pid_, SIGKILL);
        for (int g : groups) kill(-g, SIGKILL);
    }
    if (!dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

void TmuxSession::send_keys(const std::vector<std::string>& tmux_keys) {
    std::vector<std::string> args = {"send-keys", "-t", target};
    args.insert(args.end(), tmux_keys.begin(), tmux_keys.end());
    tmux(args);
}

// Sends the text byte by byte as hex arguments: ESC [ A becomes 1b 5b 41.
void TmuxSession::send_literal(const std::string& text) {
    if (text.empty()) return;
    // Hex keeps control bytes (ESC, CR) exact.
    std::vector<std::string> args = {"send-keys", "-t", target, "-H"};
    char hex[4];
    // Unsigned, as a negative char would print as more than two digits.
    for (unsigned char c : text) {
        snprintf(hex, sizeof hex, "%02x", c);
        args.push_back(hex);
    }
    tmux(args);
}

// Takes row and column from 0, while the report counts from 1 with the column first: button 0, row
// 4, column 9 pressed gives ESC [ < 0 ; 10 ; 5 M.
void TmuxSession::send_mouse_sgr(int button, int row, int col, bool press) {
    send_literal("\x1b[<" + std::to_string(button) + ";" + std::to_string(col + 1) + ";" +
                 std::to_string(row + 1) + (press ? "M" : "m"));
}

std::string TmuxSession::capture(bool with_escapes) {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", target};
    if (with_escapes) args.push_back("-e");
    return tmux(args);
}

// Only the sleeps count towards the limit, not the time the captures take. The screen is looked at
// once even with a limit of 0; with 50 it is looked at four times, at 0, 20, 40 and 60. Text that
// wraps to the next row is not found, since the capture has a newline there.
bool TmuxSession::wait_for(const std::string& text, int timeout_ms) {
    for (int waited = 0;; waited += 20) {
        if (capture().find(text) != std::string::npos) return true;
        if (waited >= timeout_ms) return false;
        sleep_ms(20);
    }
}

bool TmuxSession::wait_gone(const std::string& text, int timeout_ms) {
    for (int waited = 0;; waited += 20) {
        if (capture().find(text) == std::string::npos) return true;
        if (waited >= timeout_ms) return false;
        sleep_ms(20);
    }
}

void TmuxSession::resize(int cols, int rows) {
    // The session name is the one given in start.
    tmux({"resize-window", "-t", "velortest:0", "-x", std::to_string(cols), "-y", std::to_string(rows)});
}

int TmuxSession::pane_pid() {
    std::string v = tmux({"display-message", "-p", "-t", target, "#{pane_pid}"});
    int pid = atoi(v.c_str());
    return pid > 0 ? pid : -1;
}

bool TmuxSession::exited() {
    // Depends on remain-on-exit, without which the pane would vanish along with its program.
    return tmux({"display-message", "-p", "-t", target, "#{pane_dead}"}).rfind("1", 0) == 0;
}

// Gives -1 while the program still runs, and also when neither source has a status after about
// three seconds of polling.
int TmuxSession::exit_status() {
    if (!exited()) return -1;
    for (int waited = 0; waited < 3000; waited += 20) {
        std::ifstream f(dir + "/status");
        int status = -1;
        // Fails while the file is missing or still empty; the next round tries again.
        if (f >> status) return status;
        std::string v = tmux({"display-message", "-p", "-t", target, "#{pane_dead_status}"});
        // A bare newline means that tmux knows the pane is dead but has no status yet.
        if (!v.empty() && v != "\n") return atoi(v.c_str());
        sleep_ms(20);
    }
    return -1;
}

bool TmuxSession::wait_exit(int timeout_ms) {
    for (int waited = 0;; waited += 20) {
        if (exited()) return true;
        if (waited >= timeout_ms) return false;
        sleep_ms(20);
    }
}

// Succeeds when want has stood still for quiet_ms and same accepts the two captures of that round.
// got need not be still. After a failure both texts hold the last captures, for the test to show.
bool tmux_panes_agree(TmuxSession& got, TmuxSession& want,
                      const std::function<bool(const std::string&, const std::string&)>& same,
                      std::string& got_text, std::string& want_text, bool with_escapes, int timeout_ms,
                      int quiet_ms) {
    using Clock = std::chrono::steady_clock;
    want_text = want.capture(with_escapes);
    auto quiet_since = Clock::now();
    const auto give_up = quiet_since + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        sleep_ms(50);
        std::string now = want.capture(with_escapes);
        if (now != want_text) {
            want_text = std::move(now);
            // Each change starts the quiet time again: with quiet_ms at 300, a change seen at 150
            // ms puts success at 450 ms or later. The overall limit stays as it was.
            quiet_since = Clock::now();
        }
        got_text = got.capture(with_escapes);
        if (Clock::now() - quiet_since >= std::chrono::milliseconds(quiet_ms) && same(got_text, want_text))
            return true;
        // Checked after the comparison, so the last round can still succeed.
        if (Clock::now() > give_up) return false;
    }
}
