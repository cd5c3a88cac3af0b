// Which host requests are carried out: the line's commands option, and under
// "ask" the user's answer in a box that shows the whole request.
#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "../console/box.h"
#include "../console/events.h"
#include "../console/screen.h"
#include "../console/strings.h"
#include "../console/terminal.h"
#include "velterm.h"

namespace {

enum : int {
    S_TITLE = 52,
    S_ASKS = 53,
    S_ANSWERS = 54,
    S_KEYS_YES = 55,
    S_KEYS_ALWAYS = 56,
    S_KEYS_NO = 57,
};

// Lines answered "always", by driver and line, until they are disconnected.
std::vector<std::pair<const Driver*, int>> always;

const Driver* shown_driver() { return vt.cur_driver; }
int shown_line() { return vt.cur_driver ? current_of(vt.cur_driver) : -1; }

bool always_granted() {
    return std::find(always.begin(), always.end(), std::make_pair(shown_driver(), shown_line())) != always.end();
}

constexpr int BOX_TOP = 8, BOX_LEFT = 3, BOX_ROWS = 8, BOX_COLS = 74;
constexpr int TEXT_LEFT = BOX_LEFT + 2, TEXT_WIDTH = BOX_COLS - 4;
constexpr size_t SHOWN_LIMIT = 2 * TEXT_WIDTH;

void put_cut(int row, int col, const std::string& text, size_t width) {
    con_set_cursor(row, col);
    con_put_chars(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(std::min(text.size(), width)));
}

// Every byte goes into a cell as it is, so control characters show as their
// glyphs and nothing of the request reaches the terminal as a control.
void draw_box(const std::string& shown) {
    const uint16_t base = con_screen.base_attr;
    con_set_attr(base);
    con_clear_rect(BOX_TOP, BOX_LEFT, BOX_ROWS, BOX_COLS);
    con_set_attr(base | ATTR_BOLD);
    con_draw_box(BOX_TOP, BOX_LEFT, BOX_ROWS, BOX_COLS);
    const std::string title = con_str(S_TITLE);
    const size_t tw = std::min<size_t>(title.size(), TEXT_WIDTH);
    put_cut(BOX_TOP, BOX_LEFT + (BOX_COLS - static_cast<int>(tw)) / 2, title, tw);
    con_set_attr(base);
    const char* name = vt.cur_driver && shown_line() >= 0 ? drv_line_name(*vt.cur_driver, shown_line()) : "";
    put_cut(BOX_TOP + 1, TEXT_LEFT, con_format(S_ASKS, "s", name ? name : ""), TEXT_WIDTH);
    con_set_attr(con_title_attr(base));
    const std::string text = shown.substr(0, SHOWN_LIMIT);
    put_cut(BOX_TOP + 3, TEXT_LEFT, text, TEXT_WIDTH);
    if (text.size() > TEXT_WIDTH) put_cut(BOX_TOP + 4, TEXT_LEFT, text.substr(TEXT_WIDTH), TEXT_WIDTH);
    con_set_attr(base);
    put_cut(BOX_TOP + 6, TEXT_LEFT, con_str(S_ANSWERS), TEXT_WIDTH);
}

struct AnswerKeys {
    uint16_t yes[3] = {}, always[3] = {}, no[3] = {};
};

// A strings file from before the box has no keys for it: the box must still
// be answerable, so the letters stand in.
void keys_of(int n, uint16_t keys[3], std::initializer_list<uint16_t> fallback) {
    if (con_parse_keys(con_str(n), keys) > 0) return;
    std::copy(fallback.begin(), fallback.end(), keys);
}

AnswerKeys answer_keys() {
    AnswerKeys k;
    keys_of(S_KEYS_YES, k.yes, {'y', 'Y'});
    keys_of(S_KEYS_ALWAYS, k.always, {'a', 'A'});
    keys_of(S_KEYS_NO, k.no, {'n', 'N', KEY_ESC});
    return k;
}

enum class Answer { no, yes, always };

Answer ask_user(const std::string& shown, int box_ms) {
    // The host's cursor and attribute, where the program left them: its
    // next output goes on from there, not from where the box's text ended.
    ConBox box = con_box_open(BOX_TOP, BOX_LEFT, BOX_ROWS, BOX_COLS);
    draw_box(shown);
    // Keys already typed were meant for the host: they stay queued for the
    // line loop, and the answer is the first key after the box is seen.
    con_present();
    const AnswerKeys keys = answer_keys();
    // A hangup is a no: nobody is there to answer. So is the host's wait
    // running out: a yes after it would start a tool that no host waits
    // for, which would eat the host's next output.
    const int a = con_box_answer(con_input_mark(), box_ms, [&](uint16_t code) {
        if (con_key_bound(code, keys.yes)) return static_cast<int>(Answer::yes);
        if (con_key_bound(code, keys.always)) return static_cast<int>(Answer::always);
        if (con_key_bound(code, keys.no)) return static_cast<int>(Answer::no);
        return -1;
    });
    con_box_close(box);
    return a < 0 ? Answer::no : static_cast<Answer>(a);
}

}  // namespace

int64_t host_request_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int host_request_box_ms(int wait_s, int64_t asked_ms) {
    const int64_t wait = static_cast<int64_t>(wait_s > 0 ? wait_s : HOST_REQUEST_WAIT_S) * 1000;
    const int64_t left = wait - std::min<int64_t>(HOST_REQUEST_MARGIN_MS, wait / 2) - (host_request_clock_ms() - asked_ms);
    return static_cast<int>(std::max<int64_t>(0, left));
}

HostGrant host_command_grant(const std::string& shown, int box_ms) {
    switch (host_commands_option()) {
    case COMMANDS_ALL: return {true, true};
    case COMMANDS_ASK: break;
    default: return {};
    }
    if (always_granted()) return {true, false};
    // Asked too late (a hidden line's request shown after its host gave up).
    if (box_ms == 0) return {};
    switch (ask_user(shown, box_ms)) {
    case Answer::always: always.emplace_back(shown_driver(), shown_line()); return {true, false};
    case Answer::yes: return {true, false};
    case Answer::no: break;
    }
    return {};
}

void host_command_forget(const Driver* d, int line) {
    held_keys_forget(d, line);
    always.erase(std::remove(always.begin(), always.end(), std::make_pair(d, line)), always.end());
}
