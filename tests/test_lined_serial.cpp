// Serial and modem lines of a real veldrv, a pseudo-terminal standing in
// for the device: the settings on the device, the lock files and the
// device's own locks, the errors that name the device and the cause,
// breaks, and a scripted modem on the far end for the AT dialog, carrier
// loss and the hang-up.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon.h"
#include "driver.h"
#include "driver_fixture.h"
#include "drv_errors.h"
#include "run_program.h"
#include "serial_peer.h"
#include "serial_lock.h"
#include "test_clock.h"

namespace {

// A fresh lock directory for the drivers started after it.
struct LockDir {
    std::string path;
    explicit LockDir(bool usable = true) {
        path = test_temp_dir() + (usable ? "/lock" : "/no-such-dir");
        if (usable) mkdir(path.c_str(), 0755);
        setenv("VELOR_LOCK_DIR", path.c_str(), 1);
    }
    std::string file(const Pty& p) const { return path + "/" + p.lock_name(); }
};

bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string hdb(long pid) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%10ld\n", pid);
    return buf;
}

// A pid that is certainly gone: a child's, reaped.
long dead_pid() {
    pid_t p = fork();
    if (p == 0) _exit(0);
    waitpid(p, nullptr, 0);
    return p;
}

void set_dial_text(Driver& d, int line, const std::string& text) {
    char* t = drv_dial_text(d, line);
    ASSERT_TRUE(t);
    std::memset(t, 0, DRV_DIAL_TEXT_SIZE);
    std::memcpy(t, text.data(), std::min<size_t>(text.size(), DRV_DIAL_TEXT_SIZE - 1));
}

TEST(SerialLine, TheTargetsSettingsReachTheDevice) {
    LockDir locks;
    struct Case {
        const char* settings;
        speed_t speed;
        tcflag_t size, parity;  // as a real port would show them
        bool two_stop;
        tcflag_t hw_flow, sw_flow;
    } cases[] = {
        {"", B9600, CS8, 0, false, 0, 0},
        {"115200 8N1 rtscts", B115200, CS8, 0, false, CRTSCTS, 0},
        {"2400 7E1 xonxoff", B2400, CS7, PARENB, false, 0, IXON | IXOFF},
        {"300 7O2 none", B300, CS7, PARENB | PARODD, true, 0, 0},
        {"921600", B921600, CS8, 0, false, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.settings);
        Pty p;
        ASSERT_FALSE(p.name.empty());
        auto b = bound_driver_start("line tty serial " + p.name + " " + c.settings + "\n");
        ASSERT_TRUE(b.d);
        ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(p.slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        // A pty keeps 8 bits and no parity whatever it is told (the
        // termios made for them is checked in test_lined_conf).
        (void)c.size;
        (void)c.parity;
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
        EXPECT_EQ(t.c_cflag & CRTSCTS, c.hw_flow);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), c.sw_flow);
        EXPECT_NE(t.c_cflag & HUPCL, 0u);  // closing it drops DTR
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR), 0u);
        // Raw both ways: bytes arrive as sent.
        EXPECT_EQ(drv_write(*b.d, 0, "at\r\n\x7f", 5), 5);
        EXPECT_EQ(pty_read_until(p.master, "\x7f"), "at\r\n\x7f");
        ASSERT_EQ(write(p.master, "OK\r\n", 4), 4);
        EXPECT_EQ(read_line_until(*b.d, 0, "\n"), "OK\r\n");
        EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    }
}

// New settings on a connected line, as the set-up program sends them: the
// device takes them at once and the line stays connected, bytes before and
// after in order; what cannot be set is refused with why.
TEST(SerialLine, SettingsChangeWithoutAHangUp) {
    LockDir locks;
    Pty p;
    ASSERT_FALSE(p.name.empty());
    auto b = bound_driver_start("line tty serial " + p.name + " 9600\nline sh pty /bin/cat\n");
    ASSERT_TRUE(b.d);
    std::string said;
    EXPECT_EQ(drv_serial(*b.d, 0, p.name + " 19200", &said).bx, DRV_ERR_NOT_CONNECTED);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    ASSERT_EQ(drv_connect(*b.d, 1).ax, 0);
    EXPECT_EQ(drv_write(*b.d, 0, "before", 6), 6);
    DrvResult r = drv_serial(*b.d, 0, p.name + " 115200 8N2 rtscts", &said);
    ASSERT_EQ(r.ax, 0) << said;
    EXPECT_EQ(said, "115200 8N2 rtscts");
    termios t{};
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_cflag & CRTSCTS, static_cast<tcflag_t>(CRTSCTS));
    EXPECT_EQ(drv_line(*b.d, 0)->state, LINE_CONNECTED);
    EXPECT_EQ(drv_write(*b.d, 0, "after", 5), 5);
    EXPECT_EQ(pty_read_until(p.master, "after"), "beforeafter");
    ASSERT_EQ(write(p.master, "back\n", 5), 5);
    EXPECT_EQ(read_line_until(*b.d, 0, "\n"), "back\n");
    struct Case {
        int line;
        std::string target;
        int16_t code;
        const char* said;
    } bad[] = {
        {0, p.name + " 12345", DRV_ERR_BAD_TARGET, "12345"},
        {0, "/dev/ttyS9 9600", DRV_ERR_BAD_TARGET, "another device needs a hang-up first"},
        {1, "/dev/ttyS9 9600", DRV_ERR_NOT_SUPPORTED, "only serial and modem lines"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.target);
        r = drv_serial(*b.d, c.line, c.target, &said);
        EXPECT_EQ(r.ax, -1);
        EXPECT_EQ(r.bx, c.code);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
    // The refused ones changed nothing.
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B115200);
}

TEST(SerialLine, ALockFileWhileConnected) {
    LockDir locks;
    Pty p;
    auto b = bound_driver_start("line tty serial " + p.name + " 115200\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    // The usual form: the pid in ten characters and a newline, readable by all.
    EXPECT_EQ(slurp(locks.file(p)), hdb(b.drv->pid));
    struct stat st {};
    ASSERT_EQ(stat(locks.file(p).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    EXPECT_FALSE(exists(locks.file(p)));
    // Nothing else is left in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(locks.path), {}), 0);

    // A driver that stops lets go of its devices too.
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    EXPECT_TRUE(exists(locks.file(p)));
    b.d.reset();
    b.drv.reset();
    EXPECT_FALSE(exists(locks.file(p)));
}

TEST(SerialLine, ALinkToTheDeviceLocksTheDeviceItself) {
    // socat's link=, /dev/serial/by-id/...: another name, the same device.
    LockDir locks;
    Pty p;
    const std::string link = test_temp_dir() + "/modem0";
    ASSERT_EQ(symlink(p.name.c_str(), link.c_str()), 0);
    auto b = bound_driver_start("line by-link serial " + link + "\nline by-name serial " + p.name + "\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    EXPECT_EQ(slurp(locks.file(p)), hdb(b.drv->pid));
    std::string why;
    EXPECT_EQ(drv_connect(*b.d, 1, &why).bx, DRV_ERR_DEVICE_LOCKED);
    EXPECT_EQ(why.rfind(p.name + ": locked by pid " + std::to_string(b.drv->pid), 0), 0u) << why;
    EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    EXPECT_FALSE(exists(locks.file(p)));
    EXPECT_TRUE(exists(link)) << "the link itself is left alone";
}

TEST(SerialLine, AStaleLockIsTakenALiveOneIsNot) {
    LockDir locks;
    Pty p;
    auto b = bound_driver_start("line tty serial " + p.name + "\n");
    ASSERT_TRUE(b.d);
    struct Case {
        const char* what;
        std::string content;
        bool taken;
        std::string says;
    } cases[] = {
        {"a dead pid", hdb(dead_pid()), true, ""},
        {"a dead pid, binary", std::string("\x01\x00\x00\x7f", 4), true, ""},
        {"this test's pid", hdb(getpid()), false, "locked by pid " + std::to_string(getpid())},
        {"no pid", "garbage\n", false, "names no pid"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::ofstream f(locks.file(p), std::ios::binary);
            f << c.content;
        }
        std::string why;
        DrvResult r = drv_connect(*b.d, 0, &why);
        if (c.taken) {
            ASSERT_EQ(r.ax, 0) << why;
            EXPECT_EQ(slurp(locks.file(p)), hdb(b.drv->pid));
            EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
            EXPECT_FALSE(exists(locks.file(p)));
        } else {
            EXPECT_NE(r.ax, 0);
            EXPECT_EQ(r.bx, DRV_ERR_DEVICE_LOCKED);
            EXPECT_EQ(why.rfind(p.name + ": ", 0), 0u) << why;
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
            EXPECT_EQ(slurp(locks.file(p)), c.content);  // someone else's: left alone
            unlink(locks.file(p).c_str());
        }
    }
}

TEST(SerialLine, AStartingDriverRemovesStaleLocks) {
    LockDir locks;
    Pty p, live;
    std::ofstream(locks.file(p)) << hdb(dead_pid());
    std::ofstream(locks.file(live)) << hdb(getpid());
    BoundDriver b;
    b.drv = TestDriver::start_logged("line tty serial " + p.name + "\nline other modem " + live.name + "\n", -1);
    ASSERT_TRUE(b.drv);
    EXPECT_TRUE(b.drv->wait_log(p.name + ": removed the lock file")) << b.drv->log;
    EXPECT_FALSE(exists(locks.file(p)));
    EXPECT_EQ(slurp(locks.file(live)), hdb(getpid())) << "a live program's lock stays";
}

TEST(SerialLine, ASecondOpenerIsRefused) {
    // With a lock directory the lock file says who has the device; without
    // one (not writable) the device's own lock still keeps a second out.
    for (bool lock_files : {true, false}) {
        SCOPED_TRACE(lock_files ? "lock files" : "no lock directory");
        LockDir locks(lock_files);
        Pty p;
        auto b = bound_driver_start("line one serial " + p.name + "\nline two serial " + p.name + " 2400\n");
        ASSERT_TRUE(b.d);
        ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
        std::string why;
        DrvResult r = drv_connect(*b.d, 1, &why);
        EXPECT_NE(r.ax, 0);
        EXPECT_EQ(r.bx, DRV_ERR_DEVICE_LOCKED);
        EXPECT_NE(why.find(lock_files ? "locked by pid " + std::to_string(b.drv->pid) : "in use by another program"),
                  std::string::npos)
            << why;
        // Another driver is refused the same way.
        auto other = bound_driver_start("line three serial " + p.name + "\n");
        ASSERT_TRUE(other.d);
        r = drv_connect(*other.d, 0, &why);
        EXPECT_EQ(r.bx, DRV_ERR_DEVICE_LOCKED) << why;
        // The first line's settings stayed.
        termios t{};
        ASSERT_EQ(tcgetattr(p.slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
        EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
        ASSERT_EQ(drv_connect(*b.d, 1).ax, 0) << "free again once hung up";
        EXPECT_EQ(drv_disconnect(*b.d, 1).ax, 0);
    }
}

TEST(SerialLine, ErrorsNameTheDeviceAndTheCause) {
    LockDir locks;
    const std::string dir = test_temp_dir();
    const std::string plain = dir + "/plain";
    std::ofstream(plain) << "x";
    struct Case {
        std::string device;
        int16_t code;
        const char* cause;
    } cases[] = {
        {"/dev/no-such-tty", DRV_ERR_DEVICE_MISSING, "no such device"},
        {dir + "/no-dir/ttyX", DRV_ERR_DEVICE_MISSING, "no such device"},
        {plain, DRV_ERR_NOT_TTY, "not a terminal"},
        {"/dev/null", DRV_ERR_NOT_TTY, "not a terminal"},
    };
    std::string table;
    for (auto& c : cases) table += "line l serial " + c.device + "\n";
    BoundDriver b;
    b.drv = TestDriver::start_logged(table, -1);
    ASSERT_TRUE(b.drv);
    b.d = drv_open(b.drv->vector);
    ASSERT_TRUE(b.d);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].device);
        std::string why;
        DrvResult r = drv_connect(*b.d, static_cast<int>(i), &why);
        EXPECT_NE(r.ax, 0);
        EXPECT_EQ(r.bx, cases[i].code);
        EXPECT_EQ(why.rfind(cases[i].device + ": " + cases[i].cause, 0), 0u) << why;
        // The log says it too.
        EXPECT_TRUE(b.drv->wait_log(why)) << b.drv->log;
    }
    // A line that connects carries no text.
    Pty p;
    std::string why = "stale";
    auto ok = bound_driver_start("line tty serial " + p.name + "\n");
    ASSERT_TRUE(ok.d);
    EXPECT_EQ(drv_connect(*ok.d, 0, &why).ax, 0);
    EXPECT_EQ(why, "");
}

TEST(SerialLine, PermissionDeniedNamesTheDevicesGroup) {
    // As root the driver opens anything, so the text is looked at directly.
    struct stat st {};
    ASSERT_EQ(stat("/dev/tty", &st), 0);
    const group* g = getgrgid(st.st_gid);
    ASSERT_TRUE(g);
    std::string why;
    EXPECT_EQ(serial_open_error("/dev/tty", EACCES, why), DRV_ERR_DEVICE_DENIED);
    EXPECT_EQ(why, std::string("/dev/tty: permission denied (the device belongs to group ") + g->gr_name + ")");
    EXPECT_EQ(serial_open_error("/dev/ttyUSB9", ENOENT, why), DRV_ERR_DEVICE_MISSING);
    EXPECT_EQ(why, "/dev/ttyUSB9: no such device");
    EXPECT_EQ(serial_open_error("/dev/ttyS3", ENXIO, why), DRV_ERR_DEVICE_MISSING);
    EXPECT_EQ(serial_open_error("/dev/ttyS3", EBUSY, why), DRV_ERR_DEVICE_LOCKED);
}

TEST(SerialLine, ABreakOnSerialLinesOnly) {
    LockDir locks;
    Pty p;
    auto b = bound_driver_start("line tty serial " + p.name + "\nline sh pty /bin/cat\nline idle serial " + p.name + "\n");
    ASSERT_TRUE(b.d);
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    ASSERT_EQ(drv_connect(*b.d, 1).ax, 0);
    // A pseudo-terminal shows no break on its far end (it has no line to
    // hold low): the call's answer and the order of the bytes around it
    // are what can be seen.
    EXPECT_EQ(drv_write(*b.d, 0, "before", 6), 6);
    DrvResult r = drv_break(*b.d, 0);
    EXPECT_EQ(r.ax, 0) << r.bx;
    EXPECT_EQ(drv_write(*b.d, 0, "after", 5), 5);
    EXPECT_EQ(pty_read_until(p.master, "after"), "beforeafter");
    r = drv_break(*b.d, 1);
    EXPECT_NE(r.ax, 0);
    EXPECT_EQ(r.bx, DRV_ERR_NOT_SUPPORTED);
    r = drv_break(*b.d, 2);
    EXPECT_EQ(r.bx, DRV_ERR_NOT_CONNECTED);
    r = drv_break(*b.d, 9);
    EXPECT_EQ(r.bx, DRV_ERR_BAD_LINE);
    // Breaks in a row while one is on: each is answered, the line goes on.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(drv_break(*b.d, 0).ax, 0);
    EXPECT_EQ(drv_write(*b.d, 0, "end", 3), 3);
    EXPECT_EQ(pty_read_until(p.master, "end"), "end");
}

// The modem tests' time-outs and guard times, short.
struct FastModems {
    FastModems() {
        setenv("VELOR_MODEM_TIMEOUT_MS", "400", 1);
        setenv("VELOR_MODEM_GUARD_MS", "50", 1);
    }
    ~FastModems() {
        unsetenv("VELOR_MODEM_TIMEOUT_MS");
        unsetenv("VELOR_MODEM_GUARD_MS");
    }
};

TEST(ModemLine, DialsAndKeepsWhatCameWithTheConnect) {
    LockDir locks;
    FastModems fast;
    Pty p;
    ScriptedModem m(p);
    m.echo = true;  // as a modem does before ATE0
    m.answer("ATDT", "\r\nCONNECT 33600\r\nlogin: ");
    m.start();
    auto b = bound_driver_start("line m init=ATZE0V1 modem " + p.name + " 57600 8N1 rtscts\n");
    ASSERT_TRUE(b.d);
    set_dial_text(*b.d, 0, "5551234");
    std::string why;
    DrvResult r = drv_connect(*b.d, 0, &why);
    ASSERT_EQ(r.ax, 0) << r.bx << " " << why;
    EXPECT_EQ(drv_line(*b.d, 0)->state, LINE_CONNECTED);
    auto heard = m.commands();
    ASSERT_GE(heard.size(), 2u);
    EXPECT_EQ(heard[0], "ATZE0V1");
    EXPECT_EQ(heard[1], "ATDT5551234");
    EXPECT_EQ(read_line_until(*b.d, 0, "login: "), "login: ");
    EXPECT_TRUE(exists(locks.file(p)));
    EXPECT_EQ(drv_write(*b.d, 0, "guest\r", 6), 6);
    EXPECT_TRUE(wait_until([&] { return m.heard_command("guest"); }));
}

TEST(ModemLine, TheConnectsLineEndIsNotData) {
    // CONNECT's CR at the end of one read, its LF at the start of the next.
    LockDir locks;
    FastModems fast;
    Pty p;
    ScriptedModem m(p);
    m.answer("ATDT", "\r\nCONNECT 2400\r");
    m.start();
    auto b = bound_driver_start("line m modem " + p.name + "\n");
    ASSERT_TRUE(b.d);
    set_dial_text(*b.d, 0, "1");
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    ASSERT_EQ(write(p.master, "\nlogin: ", 8), 8);
    EXPECT_EQ(read_line_until(*b.d, 0, "login: "), "login: ");
    ASSERT_EQ(write(p.master, "\nnext", 5), 5);
    EXPECT_EQ(read_line_until(*b.d, 0, "next"), "\nnext") << "only the one LF is the answer's";
}

TEST(ModemLine, EachFailureIsItsOwnError) {
    LockDir locks;
    FastModems fast;
    struct Case {
        const char* init_answer;
        const char* dial_answer;  // nullptr: no answer at all
        int16_t code;
        const char* cause;
    } cases[] = {
        {"\r\nOK\r\n", "\r\nBUSY\r\n", DRV_ERR_BUSY, "the modem answered BUSY"},
        {"\r\nOK\r\n", "\r\nNO CARRIER\r\n", DRV_ERR_NO_CARRIER, "the modem answered NO CARRIER"},
        {"\r\nOK\r\n", "\r\nNO DIALTONE\r\n", DRV_ERR_NO_DIALTONE, "the modem answered NO DIALTONE"},
        {"\r\nOK\r\n", "\r\nNO ANSWER\r\n", DRV_ERR_NO_ANSWER, "the modem answered NO ANSWER"},
        {"\r\nOK\r\n", "\r\nERROR\r\n", DRV_ERR_MODEM_ERROR, "the modem answered ERROR to ATDT5551234"},
        {"0\r", "7\r", DRV_ERR_BUSY, "the modem answered BUSY"},  // numeric answers (ATV0)
        {"\r\nERROR\r\n", "", DRV_ERR_MODEM_ERROR, "the modem answered ERROR to ATZ"},
        {"", "", DRV_ERR_MODEM_SILENT, "no answer to ATZ"},
        {"\r\nOK\r\n", "", DRV_ERR_DIAL_TIMED_OUT, "no connection within"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.cause) + " " + c.dial_answer);
        Pty p;
        ScriptedModem m(p);
        m.answer("ATZ", c.init_answer);
        m.answer("ATD", c.dial_answer);
        m.answer("ATH", "\r\nOK\r\n");
        m.start();
        auto b = bound_driver_start("line m modem " + p.name + "\n");
        ASSERT_TRUE(b.d);
        set_dial_text(*b.d, 0, "5551234");
        std::string why;
        DrvResult r = drv_connect(*b.d, 0, &why);
        EXPECT_NE(r.ax, 0);
        EXPECT_EQ(r.bx, c.code);
        EXPECT_EQ(why, p.name + ": " + c.cause + (c.code == DRV_ERR_DIAL_TIMED_OUT ? " 1 s" : "")) << why;
        EXPECT_EQ(drv_line(*b.d, 0)->state, LINE_FREE);
        // The device is let go (after its hang-up where the modem may be off hook).
        EXPECT_TRUE(wait_until([&] { return !exists(locks.file(p)); })) << why;
    }
}

TEST(ModemLine, ANumberIsNeeded) {
    LockDir locks;
    Pty p;
    ScriptedModem m(p);
    m.start();
    auto b = bound_driver_start("line m modem " + p.name + "\n");
    ASSERT_TRUE(b.d);
    for (const char* text : {"", "   ", "555\r+++"}) {
        SCOPED_TRACE(text);
        set_dial_text(*b.d, 0, text);
        std::string why;
        DrvResult r = drv_connect(*b.d, 0, &why);
        EXPECT_EQ(r.bx, DRV_ERR_NO_NUMBER);
        EXPECT_FALSE(why.empty());
    }
    EXPECT_TRUE(m.commands().empty()) << "nothing was sent to the modem";
    EXPECT_FALSE(exists(locks.file(p)));
}

TEST(ModemLine, ListedWithItsDeviceAndNumber) {
    LockDir locks;
    Pty p;
    auto b = bound_driver_start("line m modem " + p.name + " 57600\nline s serial " + p.name + " 7E1\n");
    ASSERT_TRUE(b.d);
    set_dial_text(*b.d, 0, "5551234");
    ProgramResult r = run_program(build_path("bin/veldrv"), {"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("m            modem   classic free"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(p.name + " 57600 (number 5551234)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("s            serial  classic free       -       CP437      80x24     -                 " + p.name +
                         " 7E1"),
              std::string::npos)
        << r.out;
}

TEST(ModemLine, TheDriverServesWhileTheModemDials) {
    LockDir locks;
    setenv("VELOR_MODEM_TIMEOUT_MS", "3000", 1);
    Pty p;
    ScriptedModem m(p);
    m.answer("ATD", "");  // dials on and on
    m.start();
    setenv("VELOR_MODEM_GUARD_MS", "50", 1);
    auto b = bound_driver_start("line m modem " + p.name + "\nline sh pty /bin/cat\n");
    unsetenv("VELOR_MODEM_TIMEOUT_MS");
    unsetenv("VELOR_MODEM_GUARD_MS");
    ASSERT_TRUE(b.d);
    set_dial_text(*b.d, 0, "1");
    std::atomic<int> dial_result{-100};
    std::thread dialler([&] {
        auto c = drv_open(b.drv->vector);
        dial_result = c ? drv_connect(*c, 0).bx : -1;
    });
    struct Join {
        std::thread& t;
        ~Join() { t.join(); }
    } join{dialler};
    ASSERT_TRUE(wait_until([&] { return m.heard_command("ATDT1"); }));
    // Meanwhile the other line runs, and the dialling line is not free.
    ASSERT_EQ(drv_connect(*b.d, 1).ax, 0);
    EXPECT_EQ(drv_write(*b.d, 1, "echo\n", 5), 5);
    EXPECT_NE(read_line_until(*b.d, 1, "echo").find("echo"), std::string::npos);
    EXPECT_EQ(drv_connect(*b.d, 0).bx, DRV_ERR_NOT_FREE);
    // Hanging up ends the dialling.
    EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    EXPECT_TRUE(wait_until([&] { return dial_result != -100; }));
    EXPECT_EQ(dial_result, DRV_ERR_LOST);
    EXPECT_TRUE(wait_until([&] { return !exists(locks.file(p)); }));
}

TEST(ModemLine, CarrierLossFailsTheLine) {
    LockDir locks;
    FastModems fast;
    Pty p;
    {
        ScriptedModem m(p);
        m.answer("ATD", "\r\nCONNECT\r\n");
        m.start();
        auto b = bound_driver_start("line m modem " + p.name + "\n");
        ASSERT_TRUE(b.d);
        set_dial_text(*b.d, 0, "42");
        ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
        m.stop = true;
        m.thread.join();
        // The far end goes away: the line ends as a lost line does.
        close(p.master);
        p.master = -1;
        bool ended = false;
        read_line_until(*b.d, 0, "never", 10000, &ended);
        EXPECT_TRUE(ended);
        EXPECT_EQ(drv_write(*b.d, 0, "x", 1), -1);
        EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
        EXPECT_TRUE(wait_until([&] { return !exists(locks.file(p)); }));
    }
}

TEST(ModemLine, AConnectWhileTheModemHangsUpIsTold) {
    LockDir locks;
    // Long enough that the connect below comes while the modem hangs up.
    setenv("VELOR_MODEM_GUARD_MS", "1000", 1);
    Pty p;
    ScriptedModem m(p);
    m.answer("ATD", "\r\nCONNECT\r\n");
    m.start();
    auto b = bound_driver_start("line m modem " + p.name + "\n");
    unsetenv("VELOR_MODEM_GUARD_MS");
    ASSERT_TRUE(b.d);
    set_dial_text(*b.d, 0, "42");
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    ASSERT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    // The line is free at once; its device is not, until the modem is on hook.
    EXPECT_EQ(drv_line(*b.d, 0)->state, LINE_FREE);
    std::string why;
    DrvResult r = drv_connect(*b.d, 0, &why);
    if (!m.heard_command("ATH")) {
        EXPECT_EQ(r.bx, DRV_ERR_DEVICE_LOCKED);
        EXPECT_EQ(why, p.name + ": still hanging up; try again in a moment");
    }
    ASSERT_TRUE(wait_until([&] { return !exists(locks.file(p)); }));
    if (r.ax == 0) drv_disconnect(*b.d, 0);
    ASSERT_TRUE(wait_until([&] { return !exists(locks.file(p)); }));
    EXPECT_EQ(drv_connect(*b.d, 0).ax, 0);
}

TEST(ModemLine, HangUpPutsTheModemOnHook) {
    // A pty has no DTR to drop: the modem is told with +++ and ATH.
    LockDir locks;
    FastModems fast;
    Pty p;
    ScriptedModem m(p);
    m.answer("ATD", "\r\nCONNECT 9600\r\n");
    m.start();
    auto b = bound_driver_start("line m modem " + p.name + "\n");
    ASSERT_TRUE(b.d);
    set_dial_text(*b.d, 0, "42");
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    EXPECT_EQ(drv_disconnect(*b.d, 0).ax, 0);
    ASSERT_TRUE(wait_until([&] { return m.heard_command("ATH"); }));
    auto heard = m.commands();
    ASSERT_GE(heard.size(), 4u);
    EXPECT_EQ(heard[heard.size() - 2], "+++");
    EXPECT_EQ(heard[heard.size() - 1], "ATH");
    EXPECT_TRUE(wait_until([&] { return !exists(locks.file(p)); }));
    // Connected again afterwards, as a fresh call.
    ASSERT_EQ(drv_connect(*b.d, 0).ax, 0);
    EXPECT_EQ(drv_line(*b.d, 0)->state, LINE_CONNECTED);
}

}  // namespace
