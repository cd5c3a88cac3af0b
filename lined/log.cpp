// The driver's log: syslog(3) always (the journal takes it from there), and
// standard error too in the foreground, unless standard error is the journal
// itself, which would then hold every line twice.
#include "lined_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

bool to_stderr = false;
std::string to_file;  // where the notices and errors go when there is no syslog
constexpr off_t LOG_FILE_LIMIT = 1 << 20;

void file_line(int priority, const char* fmt, va_list ap) {
    if (to_file.empty() || priority > LOG_NOTICE) return;
    int fd = open(to_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return;
    struct stat st {};
    // Kept small: the newest messages are the ones that matter.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > LOG_FILE_LIMIT && ftruncate(fd, 0) != 0) {}
    if (S_ISREG(st.st_mode)) {
        char stamp[32];
        time_t now = time(nullptr);
        tm t{};
        localtime_r(&now, &t);
        strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &t);
        char body[2048];
        vsnprintf(body, sizeof body, fmt, ap);
        std::string line = std::string(stamp) + body + "\n";
        if (write(fd, line.data(), line.size()) < 0) {}
    }
    close(fd);
}

// systemd names the stream it connected as "DEVICE:INODE" in JOURNAL_STREAM.
bool stderr_is_journal() {
    const char* js = getenv("JOURNAL_STREAM");
    if (!js) return false;
    struct stat st {};
    if (fstat(2, &st) != 0) return false;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) == js;
}

}  // namespace

void lined_log_open(bool foreground) {
    openlog("veldrv", LOG_PID | LOG_NDELAY, LOG_DAEMON);
    to_stderr = foreground && !stderr_is_journal();
}

bool lined_log_has_syslog() {
    struct stat st {};
    return stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
}

void lined_log_to_file(const std::string& path) { to_file = path; }

void lined_log(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
    va_list for_file;
    va_copy(for_file, ap);
    file_line(priority, fmt, for_file);
    va_end(for_file);
    vsyslog(priority, fmt, ap);
    if (to_stderr) {
        std::fputs("veldrv: ", stderr);
        std::vfprintf(stderr, fmt, copy);
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }
    va_end(copy);
    va_end(ap);
}
