// A line's log: the driver writes what the line receives to a file while the
// line is connected, shown or hidden, with or without a velterm. Raw logs
// hold the bytes as they came; text logs the readable text (log_strip.cpp)
// decoded from the line's charset to UTF-8; either may start each line of
// the log with the time. A log that cannot be written is reported once and
// stopped; the line goes on.
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "daemon.h"
#include "drv_errors.h"
#include "lined_log.h"

namespace {

constexpr size_t PARTIAL_LIMIT = 8;  // a character cut by a read is never longer

std::string home_dir() {
    const char* h = getenv("HOME");
    return h && *h == '/' ? h : "";
}

// Makes the directory and its missing parents (0700): the log directory is
// the driver's own.
bool make_dirs(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

void stamp(std::string& out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    localtime_r(&ts.tv_sec, &t);
    char buf[40];
    size_t n = strftime(buf, sizeof buf, "[%Y-%m-%d %H:%M:%S", &t);
    std::snprintf(buf + n, sizeof buf - n, ".%03ld] ", ts.tv_nsec / 1000000);
    out += buf;
}

// Text from the line's charset to UTF-8; a character cut at the end waits
// in `partial`, a byte the set does not have becomes U+FFFD.
void decode(LineLog& g, const std::string& in, std::string& out) {
    if (g.cd == reinterpret_cast<iconv_t>(-1)) {
        out += in;
        return;
    }
    std::string src = g.partial + in;
    g.partial.clear();
    char* ip = src.data();
    size_t left = src.size();
    while (left > 0) {
        char buf[1024];
        char* op = buf;
        size_t room = sizeof buf;
        size_t r = iconv(g.cd, &ip, &left, &op, &room);
        out.append(buf, static_cast<size_t>(op - buf));
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) continue;
        if (errno == EINVAL && left < PARTIAL_LIMIT) {
            g.partial.assign(ip, left);
            break;
        }
        out += "\xEF\xBF\xBD";
        ++ip;
        --left;
    }
}

void publish(Daemon& dm, Line& l, uint32_t set, uint32_t clear, const std::string& path) {
    LineStatus* s = dm.rec->status(l.index);
    std::memset(s->log, 0, sizeof s->log);
    std::memcpy(s->log, path.data(), std::min<size_t>(path.size(), sizeof s->log - 1));
    __atomic_fetch_and(&s->flags, ~clear, __ATOMIC_SEQ_CST);
    __atomic_fetch_or(&s->flags, set, __ATOMIC_SEQ_CST);
}

// The log could not be written: said once, the file let go, the mark kept.
void log_failed(Daemon& dm, Line& l, const char* step, int e) {
    l.log.why = std::string("cannot ") + step + " it: " + (e == EINVAL ? "not a regular file" : std::strerror(e));
    lined_log(LOG_WARNING, "line %s: log %s: %s; the line goes on without it", dm.rec->names[l.index].c_str(),
              l.log.path.c_str(), l.log.why.c_str());
    publish(dm, l, STATUS_LOG_FAILED, STATUS_LOG, l.log.path);
    logfile_close(l.log);
}

}  // namespace

std::string logfile_dir() {
    const char* state = getenv("XDG_STATE_HOME");
    if (state && *state == '/') return std::string(state) + "/velor/log";
    std::string home = home_dir();
    return home.empty() ? "" : home + "/.local/state/velor/log";
}

std::string logfile_expand(const std::string& spec, const std::string& line_name) {
    std::string name;
    time_t now = time(nullptr);
    tm t{};
    localtime_r(&now, &t);
    for (size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] != '%' || i + 1 == spec.size()) {
            name += spec[i];
            continue;
        }
        char c = spec[++i];
        if (c == 'n') {
            // The line's name is one word of a file name.
            for (char k : line_name) name += (k == '/' || k == '\0') ? '_' : k;
        } else if (c == 'd') {
            char buf[16];
            strftime(buf, sizeof buf, "%Y-%m-%d", &t);
            name += buf;
        } else if (c == '%') {
            name += '%';
        } else {
            name += '%';
            name += c;
        }
    }
    if (!name.empty() && name[0] == '/') return name;
    std::string dir = logfile_dir();
    return dir.empty() ? "" : dir + "/" + name;
}

int logfile_open(LineLog& g, const std::string& path, const LineOptions& o) {
    logfile_close(g);
    g.path = path;
    if (path.empty()) return ENOENT;
    if (path.rfind(logfile_dir() + "/", 0) == 0) make_dirs(logfile_dir());
    // Appended, never through a link, never a device or a FIFO that could
    // hold the driver up.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return EINVAL;
    }
    g.fd = fd;
    g.format = o.log_format;
    g.time = o.log_time != 0;
    g.line_start = true;
    g.strip = LogStrip{};
    g.partial.clear();
    const std::string charset(o.charset, strnlen(o.charset, sizeof o.charset));
    if (g.format == LOG_FORMAT_TEXT && charset != "UTF-8" && charset != "utf-8" && !charset.empty())
        g.cd = iconv_open("UTF-8", charset.c_str());
    return 0;
}

void logfile_close(LineLog& g) {
    if (g.fd >= 0) close(g.fd);
    g.fd = -1;
    if (g.cd != reinterpret_cast<iconv_t>(-1)) iconv_close(g.cd);
    g.cd = reinterpret_cast<iconv_t>(-1);
}

int logfile_write(LineLog& g, const uint8_t* p, size_t n) {
    if (g.fd < 0 || n == 0) return 0;
    std::string text;
    const char* data = reinterpret_cast<const char*>(p);
    size_t size = n;
    if (g.format == LOG_FORMAT_TEXT) {
        std::string stripped;
        strip_feed(g.strip, p, n, &stripped);
        decode(g, stripped, text);
        data = text.data();
        size = text.size();
    }
    std::string stamped;
    if (g.time) {
        for (size_t i = 0; i < size; ++i) {
            if (g.line_start) stamp(stamped);
            stamped += data[i];
            g.line_start = data[i] == '\n';
        }
        data = stamped.data();
        size = stamped.size();
    }
    while (size > 0) {
        ssize_t w = write(g.fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return EIO;
        data += w;
        size -= static_cast<size_t>(w);
    }
    return 0;
}

void logfile_start(Daemon& dm, Line& l) {
    std::string spec = l.log_choice == LOG_CHOICE_FILE  ? l.log_choice_path
                       : l.log_choice == LOG_CHOICE_OFF ? ""
                                                        : dm.rec->log_specs[l.index];
    if (spec.empty()) {
        publish(dm, l, 0, STATUS_LOG | STATUS_LOG_FAILED, "");
        return;
    }
    const std::string path = logfile_expand(spec, dm.rec->names[l.index]);
    int e = path.empty() ? ENOENT : logfile_open(l.log, path, dm.rec->options(l.index));
    if (e) {
        l.log.path = path.empty() ? spec : path;
        log_failed(dm, l, "open", e);
        return;
    }
    lined_log(LOG_INFO, "line %s: logging to %s", dm.rec->names[l.index].c_str(), path.c_str());
    publish(dm, l, STATUS_LOG, STATUS_LOG_FAILED, path);
}

void logfile_stop(Daemon& dm, Line& l) {
    if (l.log.fd < 0) return;
    logfile_close(l.log);
    publish(dm, l, 0, STATUS_LOG, l.log.path);
}

void logfile_feed(Daemon& dm, Line& l, const uint8_t* p, size_t n) {
    if (l.log.fd < 0) return;
    if (int e = logfile_write(l.log, p, n)) log_failed(dm, l, "write", e);
}

int16_t logfile_request(Daemon& dm, Line& l, uint16_t how, const std::string& file, std::string& said) {
    if (how == 1) {
        l.log_choice = dm.rec->log_specs[l.index].empty() ? LOG_CHOICE_FILE : LOG_CHOICE_OPTION;
        l.log_choice_path = LOG_DEFAULT_NAME;
    } else if (file.empty()) {
        l.log_choice = LOG_CHOICE_OFF;
    } else {
        l.log_choice = LOG_CHOICE_FILE;
        l.log_choice_path = file;
    }
    const bool connected = dm.rec->entry(l.index)->state != LINE_FREE;
    if (l.log_choice == LOG_CHOICE_OFF) {
        if (l.log.fd >= 0) lined_log(LOG_INFO, "line %s: log %s stopped", dm.rec->names[l.index].c_str(),
                                     l.log.path.c_str());
        logfile_close(l.log);
        publish(dm, l, 0, STATUS_LOG | STATUS_LOG_FAILED, "");
        said.clear();
        return 0;
    }
    if (!connected) {
        // Started with the line's next connect.
        said = logfile_expand(l.log_choice == LOG_CHOICE_FILE ? l.log_choice_path : dm.rec->log_specs[l.index],
                              dm.rec->names[l.index]);
        return 0;
    }
    logfile_start(dm, l);
    said = l.log.path;
    if (l.log.fd < 0) {
        said = l.log.path + ": " + l.log.why;
        return DRV_ERR_LOG;
    }
    return 0;
}
