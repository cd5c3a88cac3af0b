// Serial and modem lines: the device opened, locked both ways (a UUCP lock
// file for programs that keep that convention, TIOCEXCL and flock for the
// rest) and set up raw; its hang-up, breaks and the modem's carrier.
#include <fcntl.h>
#include <grp.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "daemon.h"
#include "drv_errors.h"
#include "lined_log.h"
#include "serial_lock.h"

namespace {

// A break of about a quarter second, as tcsendbreak(fd, 0) gives, after
// the output already written has gone (waited for at most a second).
constexpr int64_t BREAK_MS = 250;
constexpr int64_t BREAK_DRAIN_MS = 1000;
constexpr int64_t BREAK_DRAIN_POLL_MS = 10;

enum { HANGUP_DTR_LOW = 1, HANGUP_ESCAPED, HANGUP_ATH };
enum { BREAK_DRAIN = 1, BREAK_ON };

// The modem's guard time: DTR held low, and the silence around "+++".
int64_t guard_ms() {
    const char* g = std::getenv("VELOR_MODEM_GUARD_MS");
    if (g && *g) {
        long v = std::strtol(g, nullptr, 10);
        if (v >= 0 && v <= 10000) return v;
    }
    return 1000;
}

std::string group_name(gid_t gid) {
    long size = sysconf(_SC_GETGR_R_SIZE_MAX);
    std::string buf(size > 0 ? static_cast<size_t>(size) : 4096, '\0');
    group g{};
    group* found = nullptr;
    while (getgrgid_r(gid, &g, buf.data(), buf.size(), &found) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    return found ? found->gr_name : std::to_string(gid);
}

int16_t fail(Line& l, const std::string& device, int16_t code, const std::string& cause) {
    l.why = device + ": " + cause;
    return code;
}

}  // namespace

int16_t serial_open_error(const std::string& device, int e, std::string& why) {
    auto fail = [&](int16_t code, const std::string& cause) {
        why = device + ": " + cause;
        return code;
    };
    switch (e) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
        return fail(DRV_ERR_DEVICE_MISSING, "no such device");
    case EACCES:
    case EPERM: {
        struct stat st {};
        if (stat(device.c_str(), &st) == 0)
            return fail(DRV_ERR_DEVICE_DENIED,
                        "permission denied (the device belongs to group " + group_name(st.st_gid) + ")");
        return fail(DRV_ERR_DEVICE_DENIED, "permission denied");
    }
    case EBUSY:
        return fail(DRV_ERR_DEVICE_LOCKED, "in use (another program opened it for itself)");
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return fail(DRV_ERR_RESOURCES, std::strerror(e));
    }
    return fail(DRV_ERR_NO_DEVICE, std::strerror(e));
}

namespace {

int16_t open_failure(Line& l, const std::string& device, int e) { return serial_open_error(device, e, l.why); }

void set_dtr(int fd, bool up, bool* supported = nullptr) {
    int bits = TIOCM_DTR;
    const bool ok = ioctl(fd, up ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    if (supported) *supported = ok;
}

// A write that never waits: what the device does not take now is dropped
// (a few bytes of AT commands while hanging up).
void write_now(int fd, const char* text) {
    if (write(fd, text, std::strlen(text)) < 0) {}
}

void finish_hangup(SerialHangup& h) {
    set_dtr(h.fd, false);
    // Exclusive mode stays on the device while anyone else has it open.
    ioctl(h.fd, TIOCNXCL);
    close(h.fd);
    h.fd = -1;
    serial_lock_release(h.lock_path);
}

}  // namespace

int16_t serial_start(Line& l, const SerialSettings& s) {
    const std::string& device = s.device;
    char real[PATH_MAX];
    if (!realpath(device.c_str(), real)) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) return fail(l, device, DRV_ERR_DEVICE_MISSING, "no such device");
        return open_failure(l, device, e);
    }
    struct stat st {};
    if (stat(real, &st) != 0) return open_failure(l, device, errno);
    if (!S_ISCHR(st.st_mode)) return fail(l, device, DRV_ERR_NOT_TTY, "not a terminal (not a character device)");

    long holder = 0;
    std::string lock_why;
    switch (serial_lock_take(real, l.lock_path, &holder, lock_why)) {
    case LOCK_TAKEN:
    case LOCK_NO_DIR:  // the device's own locks below still keep others out
        break;
    case LOCK_HELD:
        if (holder == 0)
            return fail(l, device, DRV_ERR_DEVICE_LOCKED,
                        "locked (the lock file " + serial_lock_dir() + "/" + serial_lock_name(real) + " names no pid)");
        return fail(l, device, DRV_ERR_DEVICE_LOCKED,
                    "locked by pid " + std::to_string(holder) + (holder == getpid() ? " (another line of this driver)" : ""));
    case LOCK_FAILED:
        return fail(l, device, DRV_ERR_DEVICE_LOCKED, lock_why);
    }
    bool exclusive = false;  // ours to take back
    auto give_up = [&](int16_t code) {
        if (exclusive) ioctl(l.fd, TIOCNXCL);
        if (l.fd >= 0) close(l.fd);
        l.fd = -1;
        serial_lock_release(l.lock_path);
        return code;
    };

    l.fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (l.fd < 0) return give_up(open_failure(l, device, errno));
    termios tio{};
    if (tcgetattr(l.fd, &tio) != 0)
        return give_up(errno == ENOTTY ? fail(l, device, DRV_ERR_NOT_TTY, "not a terminal")
                                       : open_failure(l, device, errno));
    if (flock(l.fd, LOCK_EX | LOCK_NB) != 0)
        return give_up(errno == EWOULDBLOCK ? fail(l, device, DRV_ERR_DEVICE_LOCKED, "in use by another program")
                                            : open_failure(l, device, errno));
    // Nobody else opens it while we have it (root aside).
    exclusive = ioctl(l.fd, TIOCEXCL) == 0;
    if (!serial_settings_apply(s, tio) || tcsetattr(l.fd, TCSANOW, &tio) != 0)
        return give_up(fail(l, device, DRV_ERR_NO_DEVICE, "cannot set " + serial_settings_text(s)));
    // tcsetattr succeeds when any of the settings took: look at the rate.
    termios now{};
    if (tcgetattr(l.fd, &now) == 0 && cfgetospeed(&now) != serial_speed(s.baud))
        return give_up(fail(l, device, DRV_ERR_NO_DEVICE, "does not run at " + std::to_string(s.baud) + " baud"));
    tcflush(l.fd, TCIOFLUSH);  // what came before the line was opened is nobody's
    set_dtr(l.fd, true);
    l.device = device;  // as the user named it, for the messages
    return 0;
}

void serial_sweep_locks(const Daemon& dm) {
    for (const Line& l : dm.lines) {
        const uint32_t kind = dm.rec->kind(l.index);
        if (kind != KIND_SERIAL && kind != KIND_MODEM) continue;
        SerialSettings s;
        char real[PATH_MAX];
        if (!serial_settings_parse(dm.rec->target(l.index), s).empty() || !realpath(s.device.c_str(), real)) continue;
        if (serial_lock_sweep(real))
            lined_log(LOG_NOTICE, "%s: removed the lock file of a program that is gone", real);
    }
}

bool serial_hanging_up(const Daemon& dm, int line) {
    for (const SerialHangup& h : dm.hangups)
        if (h.line == line) return true;
    return false;
}

void serial_hangup(Daemon& dm, Line& l, bool modem) {
    l.carrier_at = 0;
    l.break_stage = 0;
    if (l.fd < 0) {
        serial_lock_release(l.lock_path);
        return;
    }
    // Out of the event set now: the device stays open in the hang-up,
    // where its answers are nobody's.
    epoll_ctl(dm.ep, EPOLL_CTL_DEL, l.fd, nullptr);
    dm.watch[l.index].fd = -1;
    SerialHangup h;
    h.line = l.index;
    h.fd = l.fd;
    h.device = l.device;
    h.lock_path = std::move(l.lock_path);
    l.lock_path.clear();
    l.fd = -1;
    tcflush(h.fd, TCIOFLUSH);
    set_dtr(h.fd, false, &h.modem_lines);
    if (!modem) {
        finish_hangup(h);
        return;
    }
    h.stage = HANGUP_DTR_LOW;
    h.at = now_ms() + guard_ms();
    dm.hangups.push_back(std::move(h));
}

// A modem hears DTR go down and hangs up; one set to ignore DTR (or a
// device without modem lines) is told in words: after a silent guard
// time "+++" brings it to command mode, and ATH puts it on hook.
int64_t serial_hangups_run(Daemon& dm, int64_t now) {
    int64_t next = -1;
    for (size_t i = 0; i < dm.hangups.size();) {
        SerialHangup& h = dm.hangups[i];
        if (now >= h.at) {
            switch (h.stage) {
            case HANGUP_DTR_LOW: {
                int bits = 0;
                if (h.modem_lines && ioctl(h.fd, TIOCMGET, &bits) == 0 && !(bits & TIOCM_CAR)) {
                    h.stage = 0;
                    break;
                }
                lined_log(LOG_INFO, "%s: %s; sending +++ and ATH", h.device.c_str(),
                          h.modem_lines ? "the modem kept its carrier" : "no modem lines to tell");
                if (h.modem_lines) set_dtr(h.fd, true);  // a modem set to &D2 ignores commands while DTR is down
                write_now(h.fd, "+++");
                h.stage = HANGUP_ESCAPED;
                h.at = now + guard_ms();
                break;
            }
            case HANGUP_ESCAPED:
                write_now(h.fd, "ATH\r");
                h.stage = HANGUP_ATH;
                h.at = now + guard_ms() / 2 + 50;  // the command's time to go out
                break;
            default:
                h.stage = 0;
                break;
            }
            if (h.stage == 0) {
                finish_hangup(h);
                dm.hangups.erase(dm.hangups.begin() + static_cast<long>(i));
                continue;
            }
        }
        if (next < 0 || h.at < next) next = h.at;
        ++i;
    }
    return next;
}

void serial_timers(Daemon& dm, Line& l, int64_t now) {
    if (l.carrier_at && now >= l.carrier_at) {
        l.carrier_at = 0;
        int bits = 0;
        if (l.fd >= 0 && !l.failed && ioctl(l.fd, TIOCMGET, &bits) == 0) {
            if (bits & TIOCM_CAR) {
                l.carrier_at = now + SERIAL_CARRIER_POLL_MS;
            } else {
                lined_log(LOG_NOTICE, "line %s: %s lost its carrier", dm.rec->names[l.index].c_str(), l.device.c_str());
                line_fail(dm, l);
            }
        }
        // No modem lines (a pty): the device's end shows the loss instead.
        line_dirty(dm, l);
    }
    if (l.break_stage && now >= l.break_at) {
        int queued = 0;
        if (l.break_stage == BREAK_DRAIN && now < l.break_limit && l.fd >= 0 && ioctl(l.fd, TIOCOUTQ, &queued) == 0 &&
            queued > 0) {
            l.break_at = now + BREAK_DRAIN_POLL_MS;
        } else if (l.break_stage == BREAK_DRAIN && l.fd >= 0) {
            ioctl(l.fd, TIOCSBRK);
            l.break_stage = BREAK_ON;
            l.break_at = now + BREAK_MS;
        } else {
            if (l.fd >= 0) ioctl(l.fd, TIOCCBRK);
            l.break_stage = 0;
            l.break_at = 0;
            line_flush(dm, l);  // the writes held back during the break
        }
        line_dirty(dm, l);
    }
}

int16_t serial_break(Daemon& dm, Line& l) {
    const uint32_t kind = dm.rec->kind(l.index);
    if (kind != KIND_SERIAL && kind != KIND_MODEM) return DRV_ERR_NOT_SUPPORTED;
    if (l.fd < 0 || l.failed) return DRV_ERR_LOST;
    if (l.break_stage) return 0;  // one break is under way: this one is the same
    line_dirty(dm, l);
    const int64_t now = now_ms();
    int queued = 0;
    if (ioctl(l.fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        // After what was written before it; the line's writes wait meanwhile.
        l.break_stage = BREAK_DRAIN;
        l.break_at = now + BREAK_DRAIN_POLL_MS;
        l.break_limit = now + BREAK_DRAIN_MS;
        return 0;
    }
    if (ioctl(l.fd, TIOCSBRK) != 0) return DRV_ERR_NOT_SUPPORTED;
    l.break_stage = BREAK_ON;
    l.break_at = now + BREAK_MS;
    return 0;
}

int16_t serial_reset(Daemon& dm, Line& l, const std::string& target, std::string& said) {
    const uint32_t kind = dm.rec->kind(l.index);
    if (kind != KIND_SERIAL && kind != KIND_MODEM) {
        said = "only serial and modem lines have settings";
        return DRV_ERR_NOT_SUPPORTED;
    }
    if (l.fd < 0 || l.failed || l.modem_stage) {
        said = "the line is not connected";
        return l.modem_stage ? DRV_ERR_NOT_CONNECTED : DRV_ERR_LOST;
    }
    SerialSettings s;
    said = serial_settings_parse(target, s);
    if (!said.empty()) return DRV_ERR_BAD_TARGET;
    if (s.device != l.device) {
        said = "the line has " + l.device + "; another device needs a hang-up first";
        return DRV_ERR_BAD_TARGET;
    }
    termios tio{};
    // After what was written at the old settings: the far end reads it as sent.
    if (tcgetattr(l.fd, &tio) != 0 || !serial_settings_apply(s, tio) || tcsetattr(l.fd, TCSADRAIN, &tio) != 0) {
        said = l.device + ": cannot set " + serial_settings_text(s) + " (" + std::strerror(errno) + ")";
        return DRV_ERR_NO_DEVICE;
    }
    termios now{};
    if (tcgetattr(l.fd, &now) == 0 && cfgetospeed(&now) != serial_speed(s.baud)) {
        said = l.device + ": does not run at " + std::to_string(s.baud) + " baud";
        return DRV_ERR_NO_DEVICE;
    }
    said = serial_settings_text(s);
    return 0;
}
