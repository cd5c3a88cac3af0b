// Keyboard and mouse events: one polling call that merges the keyboard and
// the mouse into InputEvent records with PC BIOS key codes.
#pragma once
#include <cstdint>
#include <functional>

enum : uint16_t { EV_NONE = 0, EV_KEY = 1, EV_MENU = 2, EV_MOUSE = 4 };

enum : uint16_t {
    MOUSE_LEFT_PRESS = 1,
    MOUSE_LEFT_RELEASE = 2,
    MOUSE_LEFT_HELD = 3,
    MOUSE_LEFT_DOUBLE = 4,
    MOUSE_RIGHT_PRESS = 5,
    MOUSE_RIGHT_RELEASE = 6,
    MOUSE_RIGHT_HELD = 7,
    MOUSE_RIGHT_DOUBLE = 8,
    MOUSE_WHEEL_UP = 9,     // one notch; no release follows
    MOUSE_WHEEL_DOWN = 10,
    // A state of its own that is none of the above (the middle button,
    // motion with no button held): for those that read InputEvent::buttons.
    MOUSE_OTHER = 11,
};

// Key codes that the programs test by name.
enum : uint16_t {
    KEY_TAB = 0x09, KEY_ENTER = 0x0D, KEY_CTRL_ENTER = 0x0A, KEY_ESC = 0x1B, KEY_BACKSPACE = 0x08,
    KEY_SHIFT_TAB = 0x0F00, KEY_UP = 0x4800, KEY_DOWN = 0x5000, KEY_LEFT = 0x4B00, KEY_RIGHT = 0x4D00,
    KEY_HOME = 0x4700, KEY_END = 0x4F00, KEY_PGUP = 0x4900, KEY_PGDN = 0x5100, KEY_INS = 0x5200,
    KEY_DEL = 0x5300, KEY_F1 = 0x3B00, KEY_ALT_F1 = 0x6800, KEY_ALT_F10 = 0x7100,
    // A character typed that code page 437 lacks; the event's ch is the character.
    KEY_CHAR = 0xFF00,
    // A key with no PC code at all (Ctrl+1, Ctrl+Alt+a...): only an xterm
    // line sends it, from the event's KeyInfo.
    KEY_NO_PC = 0xFE00,
};

// What a key was on the keyboard, beside its PC code: the xterm lines'
// encoder sends every key with every modifier as xterm does, which the PC
// codes (one modifier at most, no case with Alt) cannot say.
enum KeyId : uint8_t {
    KID_NONE = 0,   // only the PC code is known (a scripted key)
    KID_CHAR,       // a character key: KeyInfo::uc
    KID_F1, KID_F12 = KID_F1 + 11,
    KID_UP, KID_DOWN, KID_RIGHT, KID_LEFT, KID_HOME, KID_END, KID_BEGIN,   // Begin: keypad 5
    KID_INS, KID_DEL, KID_PGUP, KID_PGDN,
    KID_TAB, KID_ENTER, KID_ESC, KID_BACKSPACE,
    KID_KP_0, KID_KP_9 = KID_KP_0 + 9,
    KID_KP_ENTER, KID_KP_PLUS, KID_KP_MINUS, KID_KP_STAR, KID_KP_SLASH, KID_KP_DOT, KID_KP_EQUAL, KID_KP_COMMA,
    // The first of two PC keys that are one key as typed (Esc before Ctrl+a
    // for Ctrl+Alt+a): the next event carries the whole key.
    KID_PC_ONLY,
};
// Modifier bits, as xterm counts them (its parameter is these plus one).
enum : uint8_t { KMOD_SHIFT = 1, KMOD_ALT = 2, KMOD_CTRL = 4 };
struct KeyInfo {
    uint8_t id = KID_NONE;
    uint8_t mods = 0;
    // KID_CHAR: the character as typed, Shift applied (A for Shift+a), Ctrl
    // not (a for Ctrl+a); ASCII included.
    uint32_t uc = 0;
    // Alt came as an ESC before the key: the terminal cannot tell it from
    // Esc typed quickly before the key, so it goes on as ESC and the key.
    bool esc = false;
};

struct InputEvent {
    uint16_t type = EV_NONE;
    uint16_t code = 0;
    uint32_t ch = 0;   // EV_KEY: the character typed as Unicode, 0 for none or ASCII
    KeyInfo key;       // EV_KEY: the key as typed (KID_NONE when only code is known)
    // EV_MOUSE: the state the event was read from, when it came with this
    // poll (fresh), else the held state again.
    bool fresh = false;
    uint8_t buttons = 0;   // bit 0 left, bit 1 right, bit 2 middle
    uint8_t mods = 0;      // KMOD_* held with the mouse report
    bool motion = false;   // the report was a motion
    int8_t wheel = 0;
};

// Library input state, one instance per program.
struct ConInputState {
    int have_mouse = 0;
    uint8_t prev_buttons = 0;        // bit 0 left, bit 1 right, bit 2 middle
    uint32_t last_press_time = 0;    // ticks of the last single press
    int last_mouse_row = 0;
    int last_mouse_col = 0;
    uint16_t last_mouse_code = 0;
    // The same place as a cell of the grid shown at the terminal's whole
    // size (an xterm line's screen); -1 when none was shown.
    int last_mouse_grid_row = -1;
    int last_mouse_grid_col = -1;
    int mouse_hide_count = 0;        // the pointer shows when this is 0
};
extern ConInputState con_input;

void con_poll_event(InputEvent& ev);   // one poll; never waits
void con_mouse_setup();
void con_mouse_show(int on);
int con_mouse_cell(int* row, int* col);
void con_mouse_poll(InputEvent& ev);
int con_hotkey_number(const InputEvent& ev, int* n);
void con_wait_key();

// The tick counter, 18.2 per second from the monotonic clock (settable in
// headless mode).
uint32_t con_ticks();

// --- The input queue behind the poll -------------------------------------
// The terminal's decoder (or a test script) queues keys and mouse states;
// each poll consumes one mouse state, so no transition is lost.
struct MouseState {
    uint8_t buttons = 0;
    int16_t row = 0;   // text cell, row kept within 0..23
    int16_t col = 0;
    int8_t wheel = 0;  // 1 a notch up, -1 down (the buttons as they were)
    int16_t grid_row = -1;   // the cell of the grid shown, if any (-1 none)
    int16_t grid_col = -1;
    uint8_t mods = 0;  // KMOD_* held with the report
    bool motion = false;   // a motion report (no button changed)
};
void con_queue_key(uint16_t code);
// A character key: its code page 437 code (KEY_CHAR for none) and the
// character as Unicode, which a line of another set sends as it is.
void con_queue_char(uint16_t code, uint32_t ch);
// A key as the decoder read it: its code, character and what it was.
void con_queue_key_info(uint16_t code, uint32_t ch, const KeyInfo& key);
// Whether a fresh mouse state that is none of the PC's events (middle
// button, motion with no button held) is reported as MOUSE_OTHER; off by
// default, as the windows know no such event.
void con_mouse_report_other(bool on);
void con_queue_mouse(const MouseState& m);
bool con_input_pending();   // a key or mouse state is queued
// Takes in what the terminal has sent (one read, never waiting), then
// answers as con_input_pending: for a loop that is never idle.
bool con_input_arrived();
// Where the input stands now, what the terminal has sent so far taken in: a
// later con_wait_key_after(mark) sees only keys that arrived after it.
uint64_t con_input_mark();
// Waits for the first key that arrived after `mark` and takes it, leaving
// the earlier keys queued in their order (for whoever reads them next) and
// the mouse states alone. 0 when a hangup signal came first, or no key
// within timeout_ms (-1: no limit).
int con_wait_key_after(uint64_t mark, uint16_t* code, int timeout_ms = -1);
// Drops every key that arrived up to `mark` (typed before a box appeared,
// so no answer to it), leaving the mouse states alone.
void con_drop_keys_until(uint64_t mark);
// For polling loops, after a poll that gave nothing the loop wants: sleeps
// in the idle wait when the next poll could only repeat the last (nothing
// queued, or a button held with no new mouse state), else returns at once.
// Headless, a long run of such waits aborts: the test forgot its script.
void con_wait_input();
// Waits for a mouse release of either code, dropping every other event
// meanwhile, keys typed while the button is held included; false when a
// hangup signal came first.
bool con_wait_release(uint16_t code_a, uint16_t code_b);
// Headless: what happens while a wait sleeps (a test queues the input that
// "arrives" then); an empty hook makes headless waits return at once.
void con_set_headless_wait_hook(std::function<void()> hook);
