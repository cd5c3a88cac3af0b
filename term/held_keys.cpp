// Keys typed while a program started for the host ran (a transfer tool
// hands them back): they go to that line's host once it is back at its
// own work, in the order they were typed. The host shows it is back by
// its next output (velhost's report comes after it has put its terminal
// back, so nothing it reads for itself takes them), or the user shows it
// by typing on: the held keys go first. A host that says nothing gets them
// after HELD_GRACE_MS, unless its tool would drop keys that come too soon
// (lrzsz's as it leaves): then only its output or the user's next key
// sends them.
#include <chrono>
#include <map>
#include <utility>
#include <vector>

#include "velterm.h"

namespace {

constexpr int64_t HELD_GRACE_MS = 1000;

struct Held {
    std::vector<InputEvent> keys;
    int64_t since_ms = 0;
    bool timed = true;   // they go after HELD_GRACE_MS of the host's silence
};
std::map<std::pair<const Driver*, int>, Held> held;
bool sending = false;

int64_t clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

Held* shown_held() {
    if (held.empty() || !vt.cur_driver) return nullptr;
    auto it = held.find({vt.cur_driver, current_of(vt.cur_driver)});
    return it == held.end() ? nullptr : &it->second;
}

}  // namespace

void held_keys_keep(const Driver* d, int line, const std::vector<InputEvent>& keys, HeldWait wait) {
    if (!d || line < 0 || keys.empty()) return;
    Held& h = held[{d, line}];
    h.keys.insert(h.keys.end(), keys.begin(), keys.end());
    h.since_ms = wait == HELD_HOST_BACK ? clock_ms() - HELD_GRACE_MS : clock_ms();
    h.timed = wait != HELD_UNTIL_OUTPUT;
}

int held_keys_wait_ms() {
    const Held* h = shown_held();
    if (!h || !h->timed) return -1;
    const int64_t left = h->since_ms + HELD_GRACE_MS - clock_ms();
    return left > 0 ? static_cast<int>(left) : 0;
}

void held_keys_release() {
    if (sending) return;
    Held* h = shown_held();
    if (!h) return;
    const std::vector<InputEvent> keys = std::move(h->keys);
    held.erase({vt.cur_driver, current_of(vt.cur_driver)});
    sending = true;
    for (const InputEvent& ev : keys) key_event_to_host(ev);
    sending = false;
}

void held_keys_forget(const Driver* d, int line) { held.erase({d, line}); }
