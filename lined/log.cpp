// The driver's log: syslog(3) always (the journal takes it from there), and
// standard error too in the foreground, unless standard error is the journal
// itself, which would then hold every line twice.
#include "lined_log.h"

#include <sys/stat.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool to_stderr = false;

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

void lined_log(int priority, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list copy;
    va_copy(copy, ap);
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
