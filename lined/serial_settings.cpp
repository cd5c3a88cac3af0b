// Serial line settings: the target's words and the termios they stand for.
#include "serial_settings.h"

#include <cstdlib>
#include <vector>

#include "target.h"  // split_words

namespace {

// Turns the words of a serial target into settings and the settings into a termios. The parser
// checks each word and fills a SerialSettings; the apply step maps its fields onto termios flags.
// Both look the baud rate up through the same table, so a rate the parser accepts is one that can
// be applied. Apply trusts the parser's ranges and does not check data bits, parity or stop bits
// again.
struct Rate {
    int baud;
    speed_t speed;
};

// Every rate the C library's termios names on this system.
constexpr Rate rates[] = {
    {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200}, {300, B300}, {600, B600},
    {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool all_digits(const std::string& w) { return !w.empty() && w.find_first_not_of("0123456789") == std::string::npos; }

std::string got(const std::string& w) { return ", got \"" + w + "\""; }

// 8N1, 7E1, 8n2 ...: a digit, a letter and a digit.
bool framing_shape(const std::string& w) {
    // Tests the shape only, not the values: 9Z9 passes here, so the parser can answer it with the
    // message about framing instead of the general one.
    return w.size() == 3 && w[0] >= '0' && w[0] <= '9' && w[2] >= '0' && w[2] <= '9' &&
           ((w[1] >= 'A' && w[1] <= 'Z') || (w[1] >= 'a' && w[1] <= 'z'));
}

}  // namespace

speed_t serial_speed(int baud) {
    // B0 doubles as "not found": the table has no entry for it, so a baud of 0 ends there too.
    for (const Rate& r : rates)
        if (r.baud == baud) return r.speed;
    return B0;
}

std::string serial_settings_parse(const std::string& target, SerialSettings& out) {
    // Starts from the defaults, so a word left out keeps its default. After an error out holds
    // whatever was read before the bad word.
    out = SerialSettings{};
    std::vector<std::string> words;
    if (!split_words(target, words)) return "unterminated quote or trailing backslash in the device";
    if (words.empty()) return "expected DEVICE [BAUD] [DATA PARITY STOP] [FLOW]";
    if (words[0].empty() || words[0][0] != '/') return "expected a device path such as /dev/ttyUSB0" + got(words[0]);
    out.device = words[0];
    // The words after the device in their order; each may be left out.
    enum { AT_BAUD, AT_FRAMING, AT_FLOW, AT_END } at = AT_BAUD;
    // at is the first slot the next word may still fill, and each accepted word moves it past its
    // own. Slots can be skipped but not revisited: in "/dev/ttyUSB0 rtscts 8N1" the flow word
    // moves at to AT_END, so 8N1 is refused.
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (all_digits(w) && !framing_shape(w)) {
            if (at > AT_BAUD) return "expected the baud rate right after the device" + got(w);
            // The length is tested first, so atoi sees at most 99999999 and cannot overflow an
            // int.
            if (w.size() > 8 || serial_speed(std::atoi(w.c_str())) == B0)
                return "expected a standard baud rate (such as 9600, 38400, 115200)" + got(w);
            out.baud = std::atoi(w.c_str());
            at = AT_FRAMING;
        } else if (framing_shape(w)) {
            if (at > AT_FRAMING) return "expected DATA PARITY STOP before the flow control" + got(w);
            // Stored as a capital because apply compares with capitals only: 7e1 gives 'E'.
            char parity = w[1] >= 'a' ? static_cast<char>(w[1] - 'a' + 'A') : w[1];
            // Mark and space parity need CMSPAR. Where the system lacks it, M and S are refused
            // here, as apply would have no flag to set for them.
            const bool parity_known = parity == 'N' || parity == 'E' || parity == 'O'
#ifdef CMSPAR
                                      || parity == 'M' || parity == 'S'
#endif
                ;
            if (w[0] < '5' || w[0] > '8' || !parity_known || (w[2] != '1' && w[2] != '2'))
                return "expected DATA PARITY STOP such as 8N1 or 7E1 (data bits 5 to 8, parity N, E, O, M or S, "
                       "stop bits 1 or 2)" + got(w);
            out.data_bits = w[0] - '0';
            out.parity = parity;
            out.stop_bits = w[2] - '0';
            at = AT_FLOW;
        } else if (w == "none" || w == "rtscts" || w == "xonxoff") {
            if (at > AT_FLOW) return "expected one flow control" + got(w);
            out.flow = w == "rtscts" ? SERIAL_FLOW_RTSCTS : w == "xonxoff" ? SERIAL_FLOW_XONXOFF : SERIAL_FLOW_NONE;
            at = AT_END;
        } else {
            return "expected BAUD, DATA PARITY STOP (such as 8N1) or a flow control (none, rtscts, xonxoff)" + got(w);
        }
    }
    return {};
}

bool serial_settings_apply(const SerialSettings& s, termios& tio) {
    const speed_t speed = serial_speed(s.baud);
    // Leaves before tio is touched, so a false from here means the caller's termios is unchanged.
    if (speed == B0) return false;
    cfmakeraw(&tio);
    // The lines below only add flags, so what the device had before must be cleared first.
    // cfmakeraw does not do all of that: IXOFF and IXANY, for example, would survive it, as would
    // CSTOPB and CRTSCTS in c_cflag.
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
#ifdef CMSPAR
    tio.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // data_bits must be 5 to 8, as it indexes the array: 5 takes CS5 at 0, 8 takes CS8 at 3.
    // CLOCAL ignores the carrier signal, so a device without one still works.
    tio.c_cflag |= sizes[s.data_bits - 5] | CREAD | CLOCAL | HUPCL;
    if (s.parity != 'N') tio.c_cflag |= PARENB;
    // Even is PARENB alone and odd adds PARODD. With CMSPAR also set, the same bit chooses mark
    // (PARODD on) or space (PARODD off).
    if (s.parity == 'O' || s.parity == 'M') tio.c_cflag |= PARODD;
#ifdef CMSPAR
    if (s.parity == 'M' || s.parity == 'S') tio.c_cflag |= CMSPAR;
#endif
    if (s.stop_bits == 2) tio.c_cflag |= CSTOPB;
    if (s.flow == SERIAL_FLOW_RTSCTS) tio.c_cflag |= CRTSCTS;
    if (s.flow == SERIAL_FLOW_XONXOFF) tio.c_iflag |= IXON | IXOFF;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    // This only stores the speed in tio; nothing reaches a device until the caller sets the
    // termios on it.
    return cfsetispeed(&tio, speed) == 0 && cfsetospeed(&tio, speed) == 0;
}

std::string serial_settings_text(const SerialSettings& s) {
    // The parity is a char and is appended as a letter, so the defaults give "9600 8N1". No flow
    // control adds no word.
    std::string t = std::to_string(s.baud) + " " + std::to_string(s.data_bits) + s.parity + std::to_string(s.stop_bits);
    t += s.flow == SERIAL_FLOW_RTSCTS ? " rtscts" : s.flow == SERIAL_FLOW_XONXOFF ? " xonxoff" : "";
    return t;
}
