/*
 * Runs velterm for end-to-end tests, as a plain child process or inside a tmux pane, and reads
 * back what it shows and how it ended. A session turns the program path and arguments into one
 * quoted shell command for TmuxSession; rows() cuts a capture into lines, and the row, cell and
 * row-wait methods are built on it. The VeltermTest part prepares strings, a scratch directory and
 * a driver, and takes them down in reverse dependency order.
 */
#include "velterm_fixture.h"

#include "console/strings.h"
#include "test_proc.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

std::string velterm_path() { return std::string(VELOR_BUILD_DIR) + "/bin/velterm"; }

VeltermResult velterm_run(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          int timeout_ms) {
    return run_program(velterm_path(), args, env, timeout_ms);
}

// Nothing is special to sh inside single quotes except the closing quote, so an embedded one ends
// the string, adds an escaped quote and reopens it: it's becomes 'it'\''s'. An empty argument
// becomes '' and so stays an argument.
static std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::unique_ptr<VeltermSession> VeltermSession::start(const std::vector<std::string>& args, const std::string& tmp,
                                                       const std::vector<std::string>& env, int cols, int rows) {
    std::unique_ptr<VeltermSession> s(new VeltermSession());
    s->tmp = tmp;
    if (s->tmp.empty()) {
        s->tmp = velterm_temp_dir("velterm-tmp");
        if (s->tmp.empty()) return nullptr;
        // Set once the directory exists, so if tmux then fails to start, returning null still
        // removes it through the destructor. A directory passed in by the caller is never marked,
        // and outlives the session.
        s->own_tmp_ = true;
    }
    std::string cmd = "exec " + shell_quote(velterm_path());
    for (auto& a : args) cmd += " " + shell_quote(a);
    std::vector<std::string> e = {"TMP=" + s->tmp};
    e.insert(e.end(), env.begin(), env.end());
    s->tmux = TmuxSession::start(cmd, cols, rows, e);
    if (!s->tmux) return nullptr;
    return s;
}

VeltermSession::~VeltermSession() {
    // tmux goes first, since its destructor ends the server and what runs in it; velterm must not
    // be using its TMP while the tree is removed.
    tmux.reset();
    if (own_tmp_) remove_tree(tmp);
}

std::vector<std::string> VeltermSession::rows() {
    std::vector<std::string> out;
    std::string screen = tmux->capture();
    size_t pos = 0;
    // With <= a final newline yields one more empty entry: "a\nb\n" gives "a", "b" and "". A
    // 25-row capture ending in a newline thus has 26 entries, and the trimming below drops the
    // last.
    while (pos <= screen.size()) {
        size_t nl = screen.find('\n', pos);
        if (nl == std::string::npos) nl = screen.size();
        out.push_back(screen.substr(pos, nl - pos));
        pos = nl + 1;
    }
    while (!out.empty() && out.back().empty() && out.size() > 25) out.pop_back();
    while (out.size() < 25) out.push_back("");
    return out;
}

std::string VeltermSession::row(int r) {
    auto all = rows();
    return r >= 0 && r < static_cast<int>(all.size()) ? all[static_cast<size_t>(r)] : std::string();
}

std::string utf8_to_cells(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        // For example é is C3 A9: C3 gives '?', and the continuation byte A9 gives nothing.
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else if ((c & 0xC0) != 0x80) out.push_back('?');   // a lead byte starts one character
    }
    return out;
}

std::string VeltermSession::cells(int r) { return utf8_to_cells(row(r)); }

bool VeltermSession::wait_for(const std::string& text, int timeout_ms) {
    if (tmux->wait_for(text, timeout_ms)) return true;
    std::cerr << "--- waiting for \"" << text << "\"; the pane shows:\n" << tmux->capture() << "---\n";
    return false;
}

bool VeltermSession::wait_row(int r, const std::string& want, int timeout_ms) {
    return wait_rows(r, {want}, timeout_ms);
}

bool VeltermSession::wait_rows(int first, const std::vector<std::string>& want, int timeout_ms) {
    // Trimming is applied to the captured rows, not to `want`, so wanted rows must be given
    // without trailing blanks.
    auto trimmed = [](std::string s) {
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    };
    std::vector<std::string> got;
    // `waited` adds up the sleeps and not the time the captures take, so the real wait can exceed
    // timeout_ms. The comparison comes before the time check, so a time-out of 0 still looks once.
    for (int waited = 0;; waited += 20) {
        const std::vector<std::string> all = rows();
        got.clear();
        for (size_t i = 0; i < want.size(); ++i) {
            const size_t r = static_cast<size_t>(first) + i;
            got.push_back(r < all.size() ? trimmed(all[r]) : std::string());
        }
        if (got == want) return true;
        if (waited >= timeout_ms) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i] != want[i])
            ADD_FAILURE() << "row " << first + static_cast<int>(i) << " is \"" << got[i] << "\", not \"" << want[i]
                          << "\"";
    return false;
}

// The wait status of a process that has ended but not been reaped yet (the
// last field of /proc/PID/stat), or -1.
static int zombie_status(int pid) {
    if (pid <= 0) return -1;
    const std::string stat = proc_stat(pid);
    // The process name stands in parentheses and may itself hold spaces or a ')', so the search is
    // for the last one; the state letter is two characters further on.
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size() || stat[paren + 2] != 'Z') return -1;
    size_t last = stat.find_last_not_of(" \n");
    size_t start = stat.find_last_of(' ', last);
    if (last == std::string::npos || start == std::string::npos) return -1;
    // The field is a raw wait status: 768 decodes to exit status 3, and 15 to signal 15, returned
    // as 143.
    int status = atoi(stat.c_str() + start + 1);
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int VeltermSession::wait_exit(int timeout_ms) {
    // Taken before the wait, because pane_pid() gives -1 once the process is gone.
    int velterm_pid = pid();
    if (!tmux->wait_exit(timeout_ms)) {
        std::cerr << "--- velterm did not end; the pane shows:\n" << tmux->capture() << "---\n";
        return -1;
    }
    // tmux may see the pane's terminal close before it reaps the process,
    // and then has no status to give for a while.
    int status = zombie_status(velterm_pid);
    if (status >= 0) return status;
    status = tmux->exit_status();
    if (status < 0) {
        // Ended by a signal: tmux has no exit status for it.
        std::string sig = tmux->tmux({"display-message", "-p", "-t", tmux->target, "#{pane_dead_signal}"});
        // Text without a number gives 0 here, and the -1 is passed on. Signal 9 becomes 137, the
        // same form zombie_status() uses.
        int n = atoi(sig.c_str());
        if (n > 0) return 128 + n;
    }
    return status;
}

int VeltermSession::pid() { return tmux->pane_pid(); }

void VeltermTest::SetUp() {
    setenv("VELOR", (std::string(VELOR_BUILD_DIR) + "/share/velor").c_str(), 1);
    con_load_strings("velor.str");
    unsetenv("VELOR");
    tmp = velterm_temp_dir(tag_);
    ASSERT_FALSE(tmp.empty());
}

void VeltermTest::TearDown() {
    // The binding is released before the driver it is bound to, and the directory goes last.
    d.reset();
    driver.reset();
    remove_tree(tmp);
}

void VeltermTest::start_driver(const std::string& conf) {
    driver = TestDriver::start(conf, 0x60);
    // A failed ASSERT leaves this helper but not the calling test, which has to check
    // HasFatalFailure() itself if it must stop.
    ASSERT_TRUE(driver);
    d = drv_open(0x60);
    ASSERT_TRUE(d);
}

void VeltermTest::start(const std::vector<std::pair<std::string, std::string>>& lines, const std::string& flags) {
    std::string conf = "name Test lines\n";
    if (!flags.empty()) conf += "flags " + flags + "\n";
    for (auto& [name, cmd] : lines) conf += "line " + name + " pty " + cmd + "\n";
    start_driver(conf);
}
