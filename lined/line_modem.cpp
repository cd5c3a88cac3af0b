// Modem lines: the AT dialog of a connect, run as a state of the line in
// the event loop (the initialisation, then the dial command and the
// number, each answer awaited with a deadline), so a modem that takes
// its time never holds up the driver.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon.h"
#include "drv_errors.h"
#include "lined_log.h"

namespace {

enum { MODEM_INIT = 1, MODEM_DIAL };

// A Hayes modem waits 50 seconds for a carrier (S7); the initialisation
// is answered at once or not at all.
constexpr int64_t DIAL_WAIT_MS = 50000;
constexpr int64_t INIT_WAIT_MS = 5000;
constexpr size_t ANSWER_LIMIT = 256;

int64_t dial_wait_ms() {
    const char* t = std::getenv("VELOR_MODEM_TIMEOUT_MS");
    if (t && *t) {
        long v = std::strtol(t, nullptr, 10);
        if (v > 0 && v <= DIAL_WAIT_MS) return v;
    }
    return DIAL_WAIT_MS;
}

void send_command(Daemon& dm, Line& l, const std::string& command) {
    PendingWrite w;
    w.bytes = command + "\r";
    l.out.push_back(std::move(w));
    line_flush(dm, l);
}

// The answers a dialog acts on, verbose or numeric (ATV0).
enum Answer { A_NONE, A_OK, A_CONNECT, A_NO_CARRIER, A_ERROR, A_NO_DIALTONE, A_BUSY, A_NO_ANSWER };

Answer answer_of(const std::string& t) {
    if (t == "OK" || t == "0") return A_OK;
    if (t.rfind("CONNECT", 0) == 0 || t == "1") return A_CONNECT;
    if (t == "NO CARRIER" || t == "3") return A_NO_CARRIER;
    if (t == "ERROR" || t == "4") return A_ERROR;
    if (t == "NO DIALTONE" || t == "NO DIAL TONE" || t == "6") return A_NO_DIALTONE;
    if (t == "BUSY" || t == "7") return A_BUSY;
    if (t == "NO ANSWER" || t == "8") return A_NO_ANSWER;
    return A_NONE;  // an echo, RING, a banner: not an answer to us
}

std::string name_of(const Daemon& dm, const Line& l) { return dm.rec->names[l.index]; }

// The dialog failed: the caller hears why, the modem goes on hook.
void dialog_fail(Daemon& dm, Line& l, int16_t code, const std::string& cause, bool modem_may_be_off_hook) {
    l.modem_stage = 0;
    l.modem_in.clear();
    l.why = l.device + ": " + cause;
    line_counter_add(dm, l, CTR_ERRORS, 1);
    line_log_connect(dm, l, code);
    client_reply_late(dm, l.connect_client, -1, code, l.why);
    l.connect_client = 0;
    l.out.clear();
    serial_hangup(dm, l, modem_may_be_off_hook);
    line_dirty(dm, l);
}

void dialog_connected(Daemon& dm, Line& l, const std::string& answer, const uint8_t* rest, size_t n) {
    l.modem_stage = 0;
    l.modem_in.clear();
    l.carrier_at = now_ms() + SERIAL_CARRIER_POLL_MS;
    __atomic_store_n(&dm.rec->entry(l.index)->state, LINE_CONNECTED, __ATOMIC_RELEASE);
    lined_log(LOG_INFO, "line %s: the modem answered %s", name_of(dm, l).c_str(), answer.c_str());
    line_log_connect(dm, l, 0);
    client_reply_late(dm, l.connect_client, 0, 0);
    l.connect_client = 0;
    // What the far side sent with the CONNECT (a login prompt) is the line's first data.
    if (n > 0) line_deliver(dm, l, rest, n);
    line_dirty(dm, l);
}

// One whole answer line; true when the dialog ended with it.
bool dialog_answer(Daemon& dm, Line& l, const std::string& text, const uint8_t* rest, size_t n) {
    const LineOptions& o = dm.rec->options(l.index);
    const Answer a = answer_of(text);
    if (a == A_NONE) return false;
    if (l.modem_stage == MODEM_INIT) {
        if (a == A_OK) {
            l.modem_stage = MODEM_DIAL;
            l.connect_deadline = now_ms() + dial_wait_ms();
            send_command(dm, l, std::string(o.dialcmd) + dm.rec->dial_text(l.index));
            return false;
        }
        if (a == A_ERROR) {
            dialog_fail(dm, l, DRV_ERR_MODEM_ERROR, std::string("the modem answered ERROR to ") + o.init, false);
            return true;
        }
        return false;  // a result of an earlier call, still on its way
    }
    const std::string dialled = std::string(o.dialcmd) + dm.rec->dial_text(l.index);
    switch (a) {
    case A_CONNECT: dialog_connected(dm, l, text, rest, n); return true;
    case A_NO_CARRIER: dialog_fail(dm, l, DRV_ERR_NO_CARRIER, "the modem answered NO CARRIER", false); return true;
    case A_BUSY: dialog_fail(dm, l, DRV_ERR_BUSY, "the modem answered BUSY", false); return true;
    case A_NO_DIALTONE: dialog_fail(dm, l, DRV_ERR_NO_DIALTONE, "the modem answered NO DIALTONE", false); return true;
    case A_NO_ANSWER: dialog_fail(dm, l, DRV_ERR_NO_ANSWER, "the modem answered NO ANSWER", false); return true;
    case A_ERROR: dialog_fail(dm, l, DRV_ERR_MODEM_ERROR, "the modem answered ERROR to " + dialled, false); return true;
    case A_OK:
        dialog_fail(dm, l, DRV_ERR_MODEM_ERROR, "the modem answered OK to " + dialled + ", not CONNECT", true);
        return true;
    default: return false;
    }
}

}  // namespace

// A number may hold what dial strings hold, but no control character
// that would end the command or start another.
bool modem_number_usable(const std::string& number) {
    if (number.find_first_not_of(" \t") == std::string::npos) return false;
    for (unsigned char c : number)
        if (c < 0x20 || c == 0x7f) return false;
    return true;
}

int16_t modem_start(Daemon& dm, Line& l) {
    const LineOptions& o = dm.rec->options(l.index);
    l.modem_stage = MODEM_INIT;
    l.connect_deadline = now_ms() + std::min(INIT_WAIT_MS, dial_wait_ms());
    send_command(dm, l, o.init);
    line_dirty(dm, l);
    return -1;
}

void modem_input(Daemon& dm, Line& l) {
    line_dirty(dm, l);
    uint8_t buf[1024];
    for (;;) {
        ssize_t n = read(l.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            dialog_fail(dm, l, DRV_ERR_MODEM_SILENT, "the device hung up during the dialling", false);
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            const char c = static_cast<char>(buf[i]);
            if (c != '\r' && c != '\n') {
                if (l.modem_in.size() < ANSWER_LIMIT) l.modem_in += c;
                continue;
            }
            std::string text = l.modem_in;
            l.modem_in.clear();
            const size_t b = text.find_first_not_of(" \t");
            if (b == std::string::npos) continue;
            text = text.substr(b, text.find_last_not_of(" \t") - b + 1);
            size_t next = static_cast<size_t>(i) + 1;
            if (c == '\r' && next < static_cast<size_t>(n) && buf[next] == '\n') ++next;  // the answer's own line end
            l.modem_lf_due = c == '\r' && next == static_cast<size_t>(n);
            if (dialog_answer(dm, l, text, buf + next, static_cast<size_t>(n) - next)) return;
        }
    }
}

void modem_timeout(Daemon& dm, Line& l) {
    if (l.modem_stage == MODEM_INIT) {
        dialog_fail(dm, l, DRV_ERR_MODEM_SILENT, std::string("no answer to ") + dm.rec->options(l.index).init, true);
        return;
    }
    // A character ends the dialling; the hang-up does the rest.
    if (write(l.fd, "\r", 1) < 0) {}
    dialog_fail(dm, l, DRV_ERR_DIAL_TIMED_OUT,
                "no connection within " + std::to_string((dial_wait_ms() + 999) / 1000) + " s", true);
}

void modem_cancel(Daemon& dm, Line& l) {
    if (!l.modem_stage) return;
    if (l.fd >= 0 && write(l.fd, "\r", 1) < 0) {}
    client_reply_late(dm, l.connect_client, -1, DRV_ERR_LOST);
    l.connect_client = 0;
    l.modem_stage = 0;
    l.modem_in.clear();
    l.out.clear();
}
