// A line's bytes on their way to its emulation, watched for the hex header
// that starts a ZMODEM transfer: ZRQINIT (the host's sz offers files) or
// ZRINIT (the host's rz waits for them). The bytes that may begin a header
// are held back until it is whole or cannot be one, so a start never shows
// as text; a star or two at the end of what has come are shown at once,
// since a prompt may end in one (a header cut just there is still
// recognised, only its stars have shown).
#include <chrono>
#include <cstring>
#include <map>
#include <utility>

#include "lines_internal.h"
#include "zmodem.h"

namespace {

using Clock = std::chrono::steady_clock;

// After a refusal, the host's tool may have repeated its start before it
// heard the answer (while the request box waited): such starts, already
// on their way, are dropped instead of asking again. A transfer that ran
// leaves none (the tool took them), so the next one may start at once.
constexpr auto QUIET_AFTER = std::chrono::seconds(2);
// A hidden line's start older than this when the line is shown is the
// past: lrzsz's tool on the host has given up on it, and a tool started
// now would send its start to the shell instead.
constexpr auto STALE_AFTER = std::chrono::seconds(40);
// CR, LF (with the high bit, as lrzsz sends it) and XON after a header.
constexpr int TRAILER_BYTES = 3;

struct Watch {
    ZmodemScan scan;
    size_t shown = 0;        // bytes of scan.held already fed as text
    int trailer = 0;         // trailer bytes of a dropped header still to drop
    Clock::time_point quiet_until{};
    bool waiting = false;    // a hidden line's start, run when it is shown
    Clock::time_point since{};
    int type = -1;
    std::string start;       // its header and the bytes that came with it
};

std::map<std::pair<const Driver*, int>, Watch> watches;

Watch& watch_of(const Driver* d, int line) { return watches[{d, line}]; }

bool is_trailer(uint8_t b) { return b == '\r' || b == '\n' || b == 0x8A || b == 0x11; }

bool is_shown(const Driver* d, int line) {
    return !lines_fed().d && vt.cur_driver == d && current_of(vt.cur_driver) == line;
}

void feed_text(EmuLine& e, const uint8_t* p, size_t n) {
    if (n) emu_feed(e, p, n);
}

void feed_text(EmuLine& e, const std::string& s) {
    feed_text(e, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Held bytes released as text, less those already shown.
void feed_released(Watch& w, EmuLine& e, const std::string& released) {
    const size_t skip = std::min(w.shown, released.size());
    w.shown -= skip;
    feed_text(e, released.substr(skip));
}

void run_now(Driver* d, int line, EmuLine& e, int type, const std::string& start);

void start_found(Driver* d, int line, EmuLine& e, int type, const std::string& header, const uint8_t* rest, size_t n) {
    Watch& w = watch_of(d, line);
    const std::string start = header + std::string(reinterpret_cast<const char*>(rest), n);
    if (!is_shown(d, line)) {
        w.waiting = true;
        w.since = Clock::now();
        w.type = type;
        w.start = start;
        return;
    }
    run_now(d, line, e, type, start);
}

void run_now(Driver* d, int line, EmuLine& e, int type, const std::string& start) {
    bool ran = false;
    const std::string text = zmodem_run_session(type, start, &ran);
    Watch& w = watch_of(d, line);
    if (!ran) w.quiet_until = Clock::now() + QUIET_AFTER;
    w.trailer = TRAILER_BYTES;
    zmodem_watch_feed(d, line, e, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

void zmodem_watch_feed(Driver* d, int line, EmuLine& e, const uint8_t* bytes, size_t n) {
    Watch& w = watch_of(d, line);
    if (w.waiting) {
        w.start.append(reinterpret_cast<const char*>(bytes), n);
        return;
    }
    size_t i = 0, run = 0;   // bytes before `run` are dealt with
    while (i < n) {
        if (w.trailer > 0) {
            if (is_trailer(bytes[i])) {
                --w.trailer;
                run = ++i;
                continue;
            }
            w.trailer = 0;
        }
        if (w.scan.held.empty()) {
            const void* star = std::memchr(bytes + i, '*', n - i);
            if (!star) {
                i = n;
                break;
            }
            i = static_cast<size_t>(static_cast<const uint8_t*>(star) - bytes);
            feed_text(e, bytes + run, i - run);
            run = i;
        }
        std::string released;
        const int type = zmodem_header_step(w.scan, bytes[i], &released);
        run = ++i;
        feed_released(w, e, released);
        if (type < 0) continue;
        std::string header;
        header.swap(w.scan.held);
        w.shown = 0;
        if (type != ZMODEM_ZRQINIT && type != ZMODEM_ZRINIT) {
            // Some other header in the middle of text: shown as it came.
            feed_text(e, header);
            continue;
        }
        if (Clock::now() < w.quiet_until) {
            w.trailer = TRAILER_BYTES;
            continue;
        }
        start_found(d, line, e, type, header, bytes + i, n - i);
        return;
    }
    feed_text(e, bytes + run, i - run);
    // Stars at the end of all that has come are shown now: more may not
    // come for a long time.
    if (!w.scan.held.empty() && w.scan.held.size() <= 2 && w.shown < w.scan.held.size() &&
        !host_buffer_pending(d, line) && !drv_ready(*d, line)) {
        feed_text(e, w.scan.held.substr(w.shown));
        w.shown = w.scan.held.size();
    }
}

bool zmodem_watch_idle(const Driver* d, int line) {
    auto it = watches.find({d, line});
    if (it == watches.end()) return true;
    const Watch& w = it->second;
    return !w.waiting && w.trailer == 0 && w.scan.held.empty();
}

bool zmodem_watch_waiting(const Driver* d, int line) {
    auto it = watches.find({d, line});
    return it != watches.end() && it->second.waiting;
}

void zmodem_watch_run_deferred() {
    Driver* d = vt.cur_driver;
    if (!d) return;
    const int line = current_of(d);
    auto it = watches.find({d, line});
    if (it == watches.end() || !it->second.waiting) return;
    Watch& w = it->second;
    w.waiting = false;
    const int type = w.type;
    const std::string start = std::move(w.start);
    w.start.clear();
    if (Clock::now() - w.since > STALE_AFTER) {
        // What came after the header is the host's text again.
        w.trailer = TRAILER_BYTES;
        zmodem_watch_feed(d, line, shown_emu(), reinterpret_cast<const uint8_t*>(start.data()) + ZMODEM_HEX_HEADER,
                          start.size() - ZMODEM_HEX_HEADER);
        return;
    }
    run_now(d, line, shown_emu(), type, start);
}

void zmodem_watch_forget(const Driver* d, int line) { watches.erase({d, line}); }
