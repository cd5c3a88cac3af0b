// The far end of serial and modem lines for tests (see serial_peer.h).
#include "serial_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "serial_lock.h"

std::string pty_read_until(int fd, const std::string& want, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    std::string got;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Returns all that was read, including bytes after want. A time-out, an error or a closed line
    // ends the wait, so the caller checks the result for want.
    while (got.find(want) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) != 1) break;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

Pty::Pty() {
    char buf[PATH_MAX];
    // The slave stays open here as well, so the master sees no hang-up when the program under test
    // closes the device.
    if (openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
    // openpty sets no close-on-exec flag, so it is added here to keep programs started by the test
    // from holding either side open.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
}

Pty::~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
}

std::string Pty::lock_name() const { return serial_lock_name(name); }

// run looks at stop at least every 20 ms while idle, so the join is short. The Pty is held by
// reference and must outlive this object.
ScriptedModem::~ScriptedModem() {
    stop = true;
    if (thread.joinable()) thread.join();
}

void ScriptedModem::start() { thread = std::thread([this] { run(); }); }

// The thread walks script without taking lock, which guards only heard, so answers are set up
// before start.
void ScriptedModem::answer(const std::string& command, const std::string& reply) { script.emplace_back(command, reply); }

std::vector<std::string> ScriptedModem::commands() {
    // Returns a copy made under the lock, since the thread may add to heard at any moment.
    std::lock_guard<std::mutex> g(lock);
    return heard;
}

bool ScriptedModem::heard_command(const std::string& c) {
    auto h = commands();
    return std::find(h.begin(), h.end(), c) != h.end();
}

void ScriptedModem::run() {
    std::string line;
    while (!stop) {
        pollfd p{pty.master, POLLIN, 0};
        if (poll(&p, 1, 20) != 1) continue;
        char buf[256];
        ssize_t n = read(pty.master, buf, sizeof buf);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            if (echo && write(pty.master, &buf[i], 1) < 0) {}
            if (buf[i] != '\r') {
                line += buf[i];
                // The escape has no CR, so it is recognised as soon as the line so far is exactly
                // these three characters. It is recorded but gets no answer.
                if (line == "+++") {
                    std::lock_guard<std::mutex> g(lock);
                    heard.push_back(line);
                    line.clear();
                }
                continue;
            }
            std::string cmd = line;
            line.clear();
            {
                std::lock_guard<std::mutex> g(lock);
                // Recorded before any reply is written, so a test that has seen the answer also
                // finds the command. A bare CR is kept as an empty command and not answered.
                heard.push_back(cmd);
            }
            if (silent || cmd.empty()) continue;
            std::string reply = "\r\nOK\r\n";
            // Entries match by prefix and the search runs to the end: with "AT" and then "ATD" in
            // the script, ATD5 gets the second answer and ATZ the first.
            for (auto& [start, r] : script)
                if (cmd.rfind(start, 0) == 0) reply = r;
            if (!reply.empty() && write(pty.master, reply.data(), reply.size()) < 0) {}
        }
    }
}
