// velterm on a pseudo-terminal against a driver of its own, for the
// benchmarks that time velterm end to end.
#pragma once
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../driver/driver.h"

namespace velterm_pty {

inline std::string build(const std::string& rel) { return std::string(VELOR_BUILD_DIR) + "/" + rel; }

struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/velor-bench-XXXXXX";
        if (mkdtemp(t)) path = t;
    }
    ~TempDir() {
        // The error_code form reports failure without throwing, which a destructor must not do.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

// Returns the child's pid, or -1 if fork failed. With a descriptor the child gets it as its
// controlling terminal and standard streams; without one, input and output go to /dev/null and
// standard error stays shared, so error messages remain visible.
inline pid_t spawn(const std::vector<std::string>& args, int fd_in_out = -1) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    if (fd_in_out >= 0) {
        // Only a session leader without a terminal can acquire one, so setsid has to precede
        // TIOCSCTTY.
        setsid();
        ioctl(fd_in_out, TIOCSCTTY, 0);
        dup2(fd_in_out, 0);
        dup2(fd_in_out, 1);
        dup2(fd_in_out, 2);
        // A descriptor of 0 to 2 is itself one of the standard streams and must stay open.
        if (fd_in_out > 2) close(fd_in_out);
    } else {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and buffered output copied from
    // the parent.
    _exit(127);
}

// Polls for about 2 seconds (200 times 10 ms) before resorting to SIGKILL; the final wait then
// collects the child so no zombie remains.
inline void reap(pid_t pid) {
    int st = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, &st, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
}

// A driver at 60h in its own rendezvous directory with the given lines.
struct Daemon {
    TempDir run, tmp;
    pid_t pid = -1;
    std::unique_ptr<Driver> d;
    bool start(const std::string& conf_text) {
        // The environment is process-wide and inherited at fork, so it is set before veldrv is
        // spawned and also reaches a velterm started later. A second Daemon would replace these
        // values.
        setenv("VELOR_RUN", run.path.c_str(), 1);
        setenv("TMP", tmp.path.c_str(), 1);
        std::string conf = run.path + "/lines.conf";
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the driver starts.
        std::ofstream(conf) << conf_text;
        pid = spawn({build("bin/veldrv"), "start", "-i", "0x60", "-c", conf, "-f"});
        // Retries until the driver answers, for about 5 seconds at most.
        for (int i = 0; i < 500 && !d; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            d = drv_open(0x60);
        }
        return d != nullptr;
    }
    ~Daemon() {
        // The handle is released before the driver is stopped; the directories, being members, are
        // removed after that.
        d.reset();
        if (pid > 0) {
            kill(pid, SIGTERM);
            reap(pid);
        }
    }
    RingHeader* ring(int line) {
        uint8_t* p = drv_params(*d, line);
        if (!p) return nullptr;
        uint32_t off = reinterpret_cast<LineParamsHead*>(p)->ring;
        // Offset 0 means no ring; the header must also lie wholly inside the mapped size.
        if (off == 0 || off + sizeof(RingHeader) > d->size) return nullptr;
        return reinterpret_cast<RingHeader*>(d->base + off);
    }
};

// velterm on a fresh pseudo-terminal; what it draws is read and dropped.
// A marker set before start() is watched for in the drawn output, so a
// benchmark can stop its clock when a known screen reaches the terminal.
struct Velterm {
    int master = -1;
    pid_t pid = -1;
    std::thread drain;
    std::string marker;
    std::atomic<bool> seen{false};
    bool start(const std::vector<std::string>& args) {
        int slave = -1;
        winsize ws{};
        ws.ws_row = 25;
        ws.ws_col = 80;
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return false;
        setenv("TERM", "xterm-256color", 1);
        std::vector<std::string> argv = {build("bin/velterm")};
        argv.insert(argv.end(), args.begin(), args.end());
        pid = spawn(argv, slave);
        // With the parent's copy closed, velterm's exit closes the last slave end and the drain
        // thread's read fails, which ends its loop.
        close(slave);
        int fd = master;
        drain = std::thread([this, fd] {
            char buf[65536];
            std::string tail;
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                if (marker.empty()) continue;
                tail.append(buf, static_cast<size_t>(n));
                if (tail.find(marker) != std::string::npos) seen.store(true);
                // Keeps one marker's length of output so that a marker split between reads is
                // found: END-OF in one and -STREAM in the next.
                if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
            }
        });
        return pid > 0;
    }
    void type(const std::string& s) { (void)!write(master, s.data(), s.size()); }
    ~Velterm() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            reap(pid);
        }
        if (master >= 0) close(master);
        // Destroying a thread that is still joinable would terminate the program.
        if (drain.joinable()) drain.join();
    }
};

}  // namespace velterm_pty
