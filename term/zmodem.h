// velterm, ZMODEM started by any host: its hex headers recognised in a
// line's output, and the lrzsz tool run on the line (rz for a host's sz,
// sz for a host's rz).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "../driver/driver.h"
#include "../emu/emu.h"

// Header types that matter here.
enum : int { ZMODEM_ZRQINIT = 0, ZMODEM_ZRINIT = 1, ZMODEM_ZFIN = 8 };
// The bytes of a hex header: ZPAD ZPAD ZDLE 'B', type, four flag bytes and
// the CRC-16, each byte as two hex digits.
inline constexpr size_t ZMODEM_HEX_HEADER = 18;

// A hex header being read byte by byte: `held` is what of one has come.
struct ZmodemScan {
    std::string held;
};
// Takes one byte. Bytes held before that turn out to be no header (and the
// byte itself when it cannot start one) are appended to *released (when
// not null). Gives the header's type once a whole header with a good CRC
// has come (its 18 bytes stay in `held`), else -1.
int zmodem_header_step(ZmodemScan& s, uint8_t b, std::string* released);
// The hex header of that type and flags, as lrzsz writes it (no trailer).
std::string zmodem_header_hex(int type, uint32_t flags);
// What lrzsz sends to stop the far end: CANs then backspaces.
std::string zmodem_header_cancel();

// The line's bytes on their way to its emulation: a ZMODEM start (ZRQINIT
// from a host's sz, ZRINIT from a host's rz) runs the transfer on the shown
// line, or waits until a hidden line is shown; everything else is fed.
void zmodem_watch_feed(Driver* d, int line, EmuLine& e, const uint8_t* bytes, size_t n);
// True while a hidden line's start waits to be shown: its bytes stay in its
// ring meanwhile.
bool zmodem_watch_waiting(const Driver* d, int line);
// True when the watch holds nothing and drops nothing: printable text and
// CR LF pass it unchanged, so what it would feed may be left unfed.
bool zmodem_watch_idle(const Driver* d, int line);
// The shown line's start that came while it was hidden runs now.
void zmodem_watch_run_deferred();
void zmodem_watch_forget(const Driver* d, int line);

// The transfer on the shown line for a start of `type`, the bytes from the
// header on (`start`) already taken from the line. Under the line's
// commands option (the request box for ask) it runs /usr/bin/rz in the
// downloads directory or, with the files the user names, /usr/bin/sz, the
// tool's input and output joined to the line; a refusal cancels the host's
// tool. Gives the bytes of the line read meanwhile that are the host's text
// again (for the screen). *ran: the tool was started.
std::string zmodem_run_session(int type, const std::string& start, bool* ran);
