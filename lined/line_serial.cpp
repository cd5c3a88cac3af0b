// serial lines: the device in raw 8N1 at the line's baud rate.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "daemon.h"
#include "drv_errors.h"

namespace {

speed_t speed_of(int baud) {
    static const struct { int baud; speed_t speed; } table[] = {
        {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300},
        {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600},
        {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
        {460800, B460800}, {500000, B500000}, {576000, B576000}, {921600, B921600},
        {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
        {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000}};
    for (auto& e : table)
        if (e.baud == baud) return e.speed;
    return B0;
}

}  // namespace

int16_t serial_start(Line& l, const std::string& device, int baud) {
    speed_t speed = speed_of(baud);
    if (speed == B0) return DRV_ERR_BAD_TARGET;
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return DRV_ERR_NO_DEVICE;
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        close(fd);
        return DRV_ERR_NO_DEVICE;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 || tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        return DRV_ERR_NO_DEVICE;
    }
    l.fd = fd;
    return 0;
}
