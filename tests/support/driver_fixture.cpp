/*
 * Runs real driver processes for tests and gives the tests deadline-bound ways to read from them.
 * Both start methods go through launch, which prepares the run directory and environment, forks
 * the driver, reads its number from a pipe and tries drv_open until it answers. The count of live
 * drivers and the shared run directory tie launch to the destructor: when the last driver goes,
 * the next launch makes a new directory. Temporary directories are listed per process and removed
 * at exit.
 */
#include "driver_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "driver/driver.h"

extern char** environ;

namespace {

std::vector<std::string>& temp_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}

// The process whose directories the list holds, -1 before the first one. A forked child inherits
// the parent's value, and that mismatch with getpid() marks its copy of the list as not its own.
pid_t temp_owner = -1;

// Only the process that made them removes them: a forked child that ends
// with exit() must not pull the directories from under its parent.
void remove_temp_dirs() {
    if (getpid() != temp_owner) return;
    // With an error_code, a failed removal does not throw out of the exit handler, and the next
    // directories are still tried.
    std::error_code ec;
    for (auto& d : temp_dirs()) std::filesystem::remove_all(d, ec);
}

// Goes up in launch once a child exists and down in the destructor, so a launch that fails after
// the fork is balanced too.
int live_drivers = 0;
std::string shared_run_dir;

void sleep_ms(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Waits up to timeout_ms for the child to end; true when reaped.
bool reap(pid_t pid, int timeout_ms) {
    for (int waited = 0;; waited += 10) {
        pid_t r = waitpid(pid, nullptr, WNOHANG);
        // ECHILD counts as ended: there is no such child left to wait for.
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (waited >= timeout_ms) return false;
        sleep_ms(10);
    }
}

}  // namespace

BoundDriver bound_driver_start(const std::string& lines_conf_text) {
    BoundDriver b;
    b.drv = TestDriver::start(lines_conf_text);
    if (b.drv) b.d = drv_open(b.drv->vector);
    return b;
}

// Returns an empty string when the directory cannot be made. mkdtemp writes the final name over
// the X's in place.
std::string test_temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/velor-test-XXXXXX";
    if (!mkdtemp(templ.data())) return {};
    if (temp_owner != getpid()) {
        // The list first: it must outlive the handler registered after it.
        temp_dirs();
        // A forked child inherits the registered handler, so it is registered only while no
        // process has owned a list yet.
        if (temp_owner == -1) atexit(remove_temp_dirs);
        temp_owner = getpid();
        temp_dirs().clear();  // a forked child's own list starts empty
    }
    temp_dirs().push_back(templ);
    return templ;
}

int64_t mono_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string read_line_until(Driver& d, int line, const std::string& want, int timeout_ms, bool* ended) {
    std::string got;
    int64_t end = mono_ms() + timeout_ms;
    if (ended) *ended = false;
    size_t from = 0;   // a match must end in what came since the last look
    while (got.find(want, from) == std::string::npos) {
        char buf[4096];
        int16_t err = 0;
        int n = drv_read(d, line, buf, sizeof buf, &err);
        if (n > 0) {
            // Keeps the last want.size() - 1 bytes in the search, for a match split over two
            // reads. With 10 bytes held and a 6-byte want, the search restarts at 5.
            from = got.size() >= want.size() ? got.size() - want.size() + 1 : 0;
            got.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) {
            if (ended) *ended = true;
            break;
        }
        int64_t left = end - mono_ms();
        if (err != DRV_NOTHING_YET || left <= 0) break;
        // Arming comes after a read that found nothing and before the sleep; a true result means
        // read again at once. The result of poll is not needed, since the next empty read checks
        // the deadline.
        if (drv_arm_wakeup(d, line)) continue;
        pollfd p{drv_wait_fd(d), POLLIN, 0};
        poll(&p, 1, static_cast<int>(left));
        drv_take_wakeups(d);
    }
    return got;
}

bool wait_line_state(Driver& d, int line, uint16_t state, int timeout_ms) {
    // The state is looked at before the clock, so even a timeout of 0 gets one look. A null entry
    // counts as not there yet.
    for (int64_t end = mono_ms() + timeout_ms;;) {
        const LineEntry* e = drv_line(d, line);
        if (e && __atomic_load_n(&e->state, __ATOMIC_ACQUIRE) == state) return true;
        if (mono_ms() >= end) return false;
        sleep_ms(10);
    }
}

// Appends to got without clearing it, and what was read stays there on false as well. The deadline
// is checked before each call, so a line that keeps sending still ends at the timeout.
bool read_line_by_calls(Driver& d, int line, std::string& got, int timeout_ms) {
    std::vector<uint8_t> data;
    for (int64_t end = mono_ms() + timeout_ms; mono_ms() < end;) {
        const DrvResult r = drv_call(d, DRV_READ, static_cast<uint16_t>(line), 4096, nullptr, 0, &data);
        if (r.ax > 0) {
            got.append(data.begin(), data.end());
            continue;
        }
        if (r.ax == 0) return true;
        if (r.bx != DRV_NOTHING_YET) return false;
        // No wake-up: such a client only asks again.
        sleep_ms(2);
    }
    return false;
}

std::string build_path(const std::string& rel) { return std::string(VELOR_BUILD_DIR) + "/" + rel; }

std::unique_ptr<TestDriver> TestDriver::start(const std::string& lines_conf_text, int vector) {
    return launch(lines_conf_text, vector, false, false);
}

std::unique_ptr<TestDriver> TestDriver::start_logged(const std::string& lines_conf_text, int vector, bool no_table) {
    return launch(lines_conf_text, vector, no_table, true);
}

bool TestDriver::wait_log(const std::string& text, int timeout_ms) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    // Searches the whole log kept so far, so text read during an earlier wait is found at once.
    while (log.find(text) == std::string::npos) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: from 1.9 s to 3.1 s gives 2000 - 800 = 1200 ms
        // passed.
        long left = timeout_ms - ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000);
        if (left <= 0 || err_fd < 0) return false;
        pollfd p{err_fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[4096];
        ssize_t n = read(err_fd, buf, sizeof buf);
        if (n <= 0) return log.find(text) != std::string::npos;
        log.append(buf, static_cast<size_t>(n));
    }
    return true;
}

std::unique_ptr<TestDriver> TestDriver::launch(const std::string& lines_conf_text, int vector, bool no_table,
                                               bool logged) {
    if (live_drivers == 0 || shared_run_dir.empty()) {
        shared_run_dir = test_temp_dir();
        setenv("VELOR_RUN", shared_run_dir.c_str(), 1);
        // Spools stay out of the user's cache unless a test names a place.
        if (!getenv("VELOR_SPOOL")) setenv("VELOR_SPOOL", (shared_run_dir + "/spool").c_str(), 1);
        // And the lines' logs out of the user's state directory.
        if (!getenv("XDG_STATE_HOME")) setenv("XDG_STATE_HOME", (shared_run_dir + "/state").c_str(), 1);
    }
    std::string conf;
    std::string prog = build_path("bin/veldrv");
    std::vector<std::string> args = {prog, "start", "-f"};
    if (!no_table) {
        conf = test_temp_dir() + "/lines.conf";
        // The temporary stream is closed at the end of this statement, so the table is fully
        // written before the driver starts.
        std::ofstream(conf) << lines_conf_text;
        args.push_back("-c");
        args.push_back(conf);
    }
    if (vector >= 0) {
        char v[16];
        std::snprintf(v, sizeof v, "0x%02x", vector);
        args.push_back("-i");
        args.push_back(v);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs; the copies dup2 makes on 1 and 2 lack
    // the flag and survive execve.
    if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
    if (logged && pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return nullptr;
    }
    // fork and exec rather than posix_spawn, for the parent-death signal: a
    // test that aborts must not leave its driver running.
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would come; a changed parent pid
        // shows that case.
        if (getppid() != parent) _exit(127);
        dup2(out[1], 1);
        if (err[1] >= 0) dup2(err[1], 2);
        execve(prog.c_str(), argv.data(), environ);
        _exit(127);
    }
    int rc = pid > 0 ? 0 : -1;
    // The parent must drop its write ends, or its reads would never see end of file when the
    // driver ends.
    close(out[1]);
    if (err[1] >= 0) close(err[1]);
    if (rc != 0) {
        close(out[0]);
        if (err[0] >= 0) close(err[0]);
        return nullptr;
    }
    // From here the object owns the process and the log pipe, so every later return of null stops
    // and reaps the child.
    auto t = std::make_unique<TestDriver>();
    t->conf_path = conf;
    t->err_fd = err[0];
    t->run_dir = shared_run_dir;
    t->pid = pid;
    ++live_drivers;

    // The driver prints its number once it serves.
    std::string word;
    for (int waited = 0; word.find('\n') == std::string::npos && waited < 10000;) {
        pollfd p{out[0], POLLIN, 0};
        int r = poll(&p, 1, 100);
        // Each pass counts as 100 ms even when poll returns sooner, so this makes at most 100
        // passes.
        waited += 100;
        if (r <= 0) continue;
        char buf[64];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        word.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    if (word.find('\n') == std::string::npos) return nullptr;  // the destructor cleans up
    // Base 16 takes the number with or without a prefix: "0x60" and "60" both give 96.
    t->vector = static_cast<int>(std::strtol(word.c_str(), nullptr, 16));
    for (int i = 0; i < 200; ++i) {
        // Only whether it opens matters; this binding is dropped at once. 200 tries 10 ms apart
        // allow about two seconds.
        if (drv_open(t->vector)) return t;
        sleep_ms(10);
    }
    return nullptr;
}

TestDriver::~TestDriver() {
    if (pid > 0) {
        kill(pid, SIGTERM);
        if (!reap(pid, 5000)) {
            kill(pid, SIGKILL);
            reap(pid, 5000);
        }
    }
    if (err_fd >= 0) close(err_fd);
    // Only the name is forgotten here; the directory itself stays until the process exits.
    if (--live_drivers == 0) shared_run_dir.clear();
}
