// Keyboard and mouse events: one poll merges the queued keys and mouse
// states into InputEvent records, with press, held, release and double-click
// codes per button.
#include "events.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <utility>
#include <vector>

#include "console_internal.h"
#include "terminal.h"

ConInputState con_input;

namespace {

// Keys and mouse states wait in queues of their own; each carries its place
// in the order of arrival, so that what was typed while a button was held
// can be told from what came after its release.
struct QueuedKey {
    uint16_t code;
    uint64_t seq;
    uint32_t ch = 0;
    KeyInfo key{};
};
struct QueuedMouse {
    MouseState state;
    uint64_t seq;
};
std::deque<QueuedKey> key_queue;
std::deque<QueuedMouse> mouse_queue;
uint64_t arrivals = 0;
// The state the mouse polls work from: a poll with nothing queued sees it
// again, as the mouse driver would report buttons that are still down.
MouseState mouse_now;
uint64_t mouse_now_seq = 0;
bool report_other = false;

// A program that does not poll for a long time must not let motion reports
// pile up without bound; past this many, motion merges into the newest state
// (button changes are always kept).
constexpr size_t MOUSE_QUEUE_SOFT_LIMIT = 1024;

// Two presses within this many ticks (about 0.66 s) make a double click.
constexpr uint32_t DOUBLE_CLICK_TICKS = 12;

// Headless waits with nothing scripted would loop for ever; fail loudly
// instead.
constexpr int HEADLESS_EMPTY_LIMIT = 100000;
int headless_empty_waits = 0;
std::function<void()> headless_wait_hook;

constexpr uint8_t BUTTON_LEFT = 1;
constexpr uint8_t BUTTON_RIGHT = 2;

}  // namespace

void con_queue_key(uint16_t code) { key_queue.push_back({code, ++arrivals}); }

void con_queue_char(uint16_t code, uint32_t ch) { key_queue.push_back({code, ++arrivals, ch}); }

void con_queue_key_info(uint16_t code, uint32_t ch, const KeyInfo& key) {
    key_queue.push_back({code, ++arrivals, ch, key});
}

void con_mouse_report_other(bool on) { report_other = on; }

void con_queue_mouse(const MouseState& m) {
    if (mouse_queue.size() >= MOUSE_QUEUE_SOFT_LIMIT && mouse_queue.back().state.buttons == m.buttons) {
        mouse_queue.back() = {m, ++arrivals};
        return;
    }
    mouse_queue.push_back({m, ++arrivals});
}

bool con_input_pending() { return !key_queue.empty() || !mouse_queue.empty(); }

void con_mouse_setup() {
    if (!con_mouse_available()) return;
    con_input.have_mouse = 1;
    // A reset leaves the pointer hidden until the program shows it.
    con_input.mouse_hide_count = 1;
}

void con_mouse_show(int on) {
    if (!con_input.have_mouse) return;
    if (on == 0)
        ++con_input.mouse_hide_count;
    else if (con_input.mouse_hide_count > 0)
        --con_input.mouse_hide_count;
}

int con_mouse_cell(int* row, int* col) {
    if (!con_input.have_mouse) return 0;
    // Where the pointer is now: the newest state known, queued or not.
    const MouseState& m = mouse_queue.empty() ? mouse_now : mouse_queue.back().state;
    *row = std::clamp<int>(m.row, 0, 23);
    *col = std::clamp<int>(m.col, 0, CON_COLS - 1);
    return 1;
}

// The events of one button from its bit now and before; 0 for none.
static uint16_t button_event(bool down, bool was_down, int row, int col, uint16_t press, uint16_t release,
                             uint16_t held, uint16_t dbl) {
    if (down && !was_down) {
        uint32_t now = con_ticks();
        if (now - con_input.last_press_time < DOUBLE_CLICK_TICKS && row == con_input.last_mouse_row &&
            col == con_input.last_mouse_col) {
            con_input.last_press_time = 0;
            return dbl;
        }
        con_input.last_press_time = now;
        return press;
    }
    if (!down && was_down) return release;
    if (down && was_down) return held;
    return 0;
}

void con_mouse_poll(InputEvent& ev) {
    if (!con_input.have_mouse) return;
    bool fresh = false;
    if (!mouse_queue.empty()) {
        mouse_now = mouse_queue.front().state;
        mouse_now_seq = mouse_queue.front().seq;
        mouse_queue.pop_front();
        fresh = true;
    }
    const uint8_t buttons = mouse_now.buttons;
    const uint8_t prev = con_input.prev_buttons;
    const int row = std::clamp<int>(mouse_now.row, 0, 23);
    const int col = std::clamp<int>(mouse_now.col, 0, CON_COLS - 1);

    uint16_t code = 0;
    if (mouse_now.wheel) {
        // A notch is reported once; the buttons stay as they were.
        code = mouse_now.wheel > 0 ? MOUSE_WHEEL_UP : MOUSE_WHEEL_DOWN;
        mouse_now.wheel = 0;
    } else if (buttons != prev || buttons != 0) {
        // The left button decides whenever it is involved; the right one is
        // looked at only when the left is neither down nor just released.
        if ((buttons | prev) & BUTTON_LEFT)
            code = button_event(buttons & BUTTON_LEFT, prev & BUTTON_LEFT, row, col, MOUSE_LEFT_PRESS,
                                MOUSE_LEFT_RELEASE, MOUSE_LEFT_HELD, MOUSE_LEFT_DOUBLE);
        else if ((buttons | prev) & BUTTON_RIGHT)
            code = button_event(buttons & BUTTON_RIGHT, prev & BUTTON_RIGHT, row, col, MOUSE_RIGHT_PRESS,
                                MOUSE_RIGHT_RELEASE, MOUSE_RIGHT_HELD, MOUSE_RIGHT_DOUBLE);
    }
    if (report_other && fresh && !mouse_now.wheel) {
        // The middle button and motion with no button: the PC has no code
        // for them, and the left and right buttons' codes hide them.
        const bool middle = (buttons ^ prev) & 4;
        if (middle || (code == 0 && mouse_now.motion)) code = MOUSE_OTHER;
    }
    if (code) {
        ev.type = EV_MOUSE;
        ev.code = code;
        ev.fresh = fresh;
        ev.buttons = buttons;
        ev.mods = mouse_now.mods;
        ev.motion = mouse_now.motion;
        ev.wheel = code == MOUSE_WHEEL_UP ? 1 : code == MOUSE_WHEEL_DOWN ? -1 : 0;
        con_input.last_mouse_row = row;
        con_input.last_mouse_col = col;
        con_input.last_mouse_grid_row = mouse_now.grid_row;
        con_input.last_mouse_grid_col = mouse_now.grid_col;
        con_input.last_mouse_code = code;
    }
    con_input.prev_buttons = buttons;
}

bool con_input_arrived() {
    con_input_pump();
    return con_input_pending();
}

void con_poll_event(InputEvent& ev) {
    // A poll that finds nothing leaves the code as it was.
    ev.type = EV_NONE;
    ev.ch = 0;
    ev.key = KeyInfo{};
    ev.fresh = false;
    con_input_pump();
    con_mouse_poll(ev);
    if (ev.type == EV_MOUSE) return;
    if (key_queue.empty()) return;
    ev.code = key_queue.front().code;
    ev.ch = key_queue.front().ch;
    ev.key = key_queue.front().key;
    key_queue.pop_front();
    ev.type = EV_KEY;
}

bool con_wait_release(uint16_t code_a, uint16_t code_b) {
    InputEvent ev;
    for (;;) {
        if (con_hangup_signal) return false;
        con_poll_event(ev);
        // While a button is held the polls give its report, not the keys:
        // what arrived before the mouse state just taken was typed during
        // the hold.
        while (!key_queue.empty() && key_queue.front().seq < mouse_now_seq) key_queue.pop_front();
        if (ev.type == EV_MOUSE && (ev.code == code_a || ev.code == code_b)) return true;
        // A held button repeats its report at every poll: sleep between them.
        con_wait_input();
    }
}

int con_hotkey_number(const InputEvent& ev, int* n) {
    if (ev.code < KEY_ALT_F1 || ev.code > KEY_ALT_F10) return 0;
    *n = (ev.code - KEY_ALT_F1) / 256 + 1;
    return 1;
}

static bool button_held() {
    return con_input.have_mouse && (con_input.prev_buttons & (BUTTON_LEFT | BUTTON_RIGHT));
}

// True when the next poll can only repeat what the last one said: no mouse
// state is queued, and either a button is held (its HELD reports hide the
// keyboard) or no key is queued either.
static bool poll_would_repeat() {
    con_input_pump();
    if (!mouse_queue.empty()) return false;
    return button_held() || key_queue.empty();
}

void con_wait_input() {
    if (!poll_would_repeat()) {
        headless_empty_waits = 0;
        return;
    }
    if (con_is_headless()) {
        if (headless_wait_hook) headless_wait_hook();
        if (++headless_empty_waits >= HEADLESS_EMPTY_LIMIT) {
            std::fprintf(stderr, "console: headless wait with no scripted input left\n");
            std::abort();
        }
        return;
    }
    std::vector<pollfd> none;
    con_idle_wait(none, -1);
}

uint64_t con_input_mark() {
    con_input_pump_now();
    return arrivals;
}

int con_wait_key_after(uint64_t mark, uint16_t* code, int timeout_ms) {
    const auto clock_ms = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    const int64_t deadline = timeout_ms >= 0 ? clock_ms() + timeout_ms : -1;
    for (;;) {
        if (con_hangup_signal) return 0;
        con_input_pump();
        auto it = std::find_if(key_queue.begin(), key_queue.end(), [mark](const QueuedKey& k) { return k.seq > mark; });
        if (it != key_queue.end()) {
            *code = it->code;
            key_queue.erase(it);
            headless_empty_waits = 0;
            return 1;
        }
        if (con_is_headless()) {
            if (headless_wait_hook) headless_wait_hook();
            if (++headless_empty_waits >= HEADLESS_EMPTY_LIMIT) {
                std::fprintf(stderr, "console: headless wait with no scripted input left\n");
                std::abort();
            }
            continue;
        }
        int sleep_ms = -1;
        if (deadline >= 0) {
            const int64_t left = deadline - clock_ms();
            if (left <= 0) return 0;
            sleep_ms = static_cast<int>(left);
        }
        // The keys queued before the mark are no reason to wake: the idle
        // wait sleeps on the terminal alone.
        std::vector<pollfd> none;
        con_idle_wait(none, sleep_ms);
    }
}

void con_drop_keys_until(uint64_t mark) {
    con_input_pump();
    key_queue.erase(std::remove_if(key_queue.begin(), key_queue.end(), [mark](const QueuedKey& k) { return k.seq <= mark; }),
                    key_queue.end());
}

void con_set_headless_wait_hook(std::function<void()> hook) { headless_wait_hook = std::move(hook); }

void con_wait_key() {
    InputEvent ev;
    // After a hang-up no key can come and the idle wait no longer sleeps:
    // return, and leave the signal to the program.
    // Discard everything pending, a held button's reports included: only
    // while a button stays down is there anything to wait for here.
    for (;;) {
        if (con_hangup_signal) return;
        con_poll_event(ev);
        if (ev.type == EV_NONE) break;
        if (button_held()) con_wait_input();
    }
    for (;;) {
        if (con_hangup_signal) return;
        con_poll_event(ev);
        if (ev.type == EV_KEY) return;
        if (ev.type == EV_MOUSE && ev.code == MOUSE_LEFT_RELEASE) return;
        con_wait_input();
    }
}
