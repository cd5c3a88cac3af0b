// Keyboard and mouse events from scripted input on a headless console.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "console_fixture.h"

namespace {

// One step of a script: queue a mouse state ('m', buttons, row, col), queue
// a key ('k', code), set the tick counter ('t', ticks) or poll and expect an
// event ('p', type, code; code unused for EV_NONE).
struct Step {
    // Picks the step's kind in run(); how a, b and c are read depends on it, and a letter run()
    // has no case for is passed over without a failure.
    char op;
    int a = 0, b = 0, c = 0;
};
// The default cell matters: presses scripted without a position all fall on row 5, column 5, and a
// second press counts as a double only on the same cell.
Step mouse(int buttons, int row = 5, int col = 5) { return {'m', buttons, row, col}; }
Step key(int code) { return {'k', code}; }
// Takes an int so that a script can name a time just before the counter wraps: run() casts it to
// uint32_t, so -5 becomes 4294967291.
Step ticks(int t) { return {'t', t}; }
Step expect(int type, int code = 0) { return {'p', type, code}; }
Step none() { return expect(EV_NONE); }

struct Script {
    const char* name;
    std::vector<Step> steps;
};

// Starts from a fresh console, so no script sees the buttons, ticks or queued input of the one
// before. Polls are counted from 1 to show in a failure which expectation of the script missed.
void run(const Script& s) {
    console_headless_reset();
    int n = 0;
    for (const Step& st : s.steps) {
        switch (st.op) {
        case 'm': con_queue_mouse({static_cast<uint8_t>(st.a), static_cast<int16_t>(st.b), static_cast<int16_t>(st.c)}); break;
        case 'k': con_queue_key(static_cast<uint16_t>(st.a)); break;
        case 't': con_set_ticks(static_cast<uint32_t>(st.a)); break;
        case 'p': {
            InputEvent ev;
            // A marker no script expects as a code: if it is still there after the poll, the poll
            // did not write the field.
            ev.code = 0xBEEF;
            con_poll_event(ev);
            ++n;
            EXPECT_EQ(ev.type, st.a) << s.name << ", poll " << n;
            if (st.a == EV_NONE)
                EXPECT_EQ(ev.code, 0xBEEF) << s.name << ", poll " << n << ": a poll that finds nothing keeps the code";
            else
                EXPECT_EQ(ev.code, st.b) << s.name << ", poll " << n;
            break;
        }
        }
    }
}

constexpr int M = EV_MOUSE;

}  // namespace

TEST(ConsoleEvents, MouseSequences) {
    // The times are chosen at the edges. Presses at ticks 100 and 111 are 11 apart and make a
    // double; 100 and 112 are 12 apart and do not. The press at 112 after that double is a plain
    // one again, though only a tick later. Across the wrap, from -5 to 3 is 8 ticks in unsigned
    // arithmetic, so still a double. With both buttons down only the left one reports; the right
    // then shows up as held, without a press of its own.
    const Script scripts[] = {
        {"hold", {mouse(1), expect(M, MOUSE_LEFT_PRESS), expect(M, MOUSE_LEFT_HELD), expect(M, MOUSE_LEFT_HELD),
                  mouse(0), expect(M, MOUSE_LEFT_RELEASE), none(), none()}},
        {"double within 11 ticks, then a third press",
         {ticks(100), mouse(1), expect(M, MOUSE_LEFT_PRESS), mouse(0), expect(M, MOUSE_LEFT_RELEASE), ticks(111),
          mouse(1), expect(M, MOUSE_LEFT_DOUBLE), mouse(0), expect(M, MOUSE_LEFT_RELEASE), ticks(112), mouse(1),
          expect(M, MOUSE_LEFT_PRESS)}},
        {"second press 12 ticks on",
         {ticks(100), mouse(1), expect(M, MOUSE_LEFT_PRESS), mouse(0), expect(M, MOUSE_LEFT_RELEASE), ticks(112),
          mouse(1), expect(M, MOUSE_LEFT_PRESS)}},
        {"tick counter wrapping between the presses",
         {ticks(-5), mouse(1), expect(M, MOUSE_LEFT_PRESS), mouse(0), expect(M, MOUSE_LEFT_RELEASE), ticks(3),
          mouse(1), expect(M, MOUSE_LEFT_DOUBLE)}},
        {"second press a cell further on",
         {mouse(1, 5, 5), expect(M, MOUSE_LEFT_PRESS), mouse(0, 5, 5), expect(M, MOUSE_LEFT_RELEASE),
          mouse(1, 5, 6), expect(M, MOUSE_LEFT_PRESS)}},
        {"right pressed while left is held",
         {mouse(1), expect(M, MOUSE_LEFT_PRESS), mouse(3), expect(M, MOUSE_LEFT_HELD), mouse(2),
          expect(M, MOUSE_LEFT_RELEASE), expect(M, MOUSE_RIGHT_HELD), expect(M, MOUSE_RIGHT_HELD), mouse(0),
          expect(M, MOUSE_RIGHT_RELEASE), none()}},
        {"right press soon after a left press on the same cell",
         {mouse(1), mouse(0), mouse(2), expect(M, MOUSE_LEFT_PRESS), expect(M, MOUSE_LEFT_RELEASE),
          expect(M, MOUSE_RIGHT_DOUBLE)}},
        {"right click alone", {mouse(2), mouse(0), expect(M, MOUSE_RIGHT_PRESS), expect(M, MOUSE_RIGHT_RELEASE), none()}},
        {"middle button alone", {mouse(4), none(), mouse(0), none(), mouse(5), expect(M, MOUSE_LEFT_PRESS)}},
        {"mouse before key",
         {key('a'), mouse(1), mouse(0), expect(M, MOUSE_LEFT_PRESS), expect(M, MOUSE_LEFT_RELEASE),
          expect(EV_KEY, 'a'), none()}},
        {"keys in order", {key(KEY_UP), key('x'), expect(EV_KEY, KEY_UP), expect(EV_KEY, 'x'), none()}},
        {"a held button keeps keys waiting",
         {mouse(1), key('k'), expect(M, MOUSE_LEFT_PRESS), expect(M, MOUSE_LEFT_HELD), mouse(0),
          expect(M, MOUSE_LEFT_RELEASE), expect(EV_KEY, 'k')}},
        {"motion while held", {mouse(1, 2, 2), mouse(1, 2, 3), mouse(1, 3, 3), expect(M, MOUSE_LEFT_PRESS),
                               expect(M, MOUSE_LEFT_HELD), expect(M, MOUSE_LEFT_HELD), expect(M, MOUSE_LEFT_HELD)}},
    };
    for (const auto& s : scripts) run(s);
}

TEST(ConsoleEvents, MouseEventsCarryTheirCell) {
    console_headless_reset();
    InputEvent ev;
    con_queue_mouse({1, 30, 12});  // below the host rows: kept on row 23
    con_poll_event(ev);
    EXPECT_EQ(con_input.last_mouse_row, 23);
    EXPECT_EQ(con_input.last_mouse_col, 12);
    EXPECT_EQ(con_input.last_mouse_code, MOUSE_LEFT_PRESS);
    // The button stays down while the cell changes, so this is a held event, and the recorded cell
    // moves with it.
    con_queue_mouse({1, 4, 7});
    con_poll_event(ev);
    EXPECT_EQ(ev.code, MOUSE_LEFT_HELD);
    EXPECT_EQ(con_input.last_mouse_row, 4);
    EXPECT_EQ(con_input.last_mouse_col, 7);
    int r = -1, c = -1;
    // Not polled before the next call: con_mouse_cell must see a position that no event has
    // reported yet.
    con_queue_mouse({1, 9, 9});
    EXPECT_EQ(con_mouse_cell(&r, &c), 1);
    EXPECT_EQ(r, 9) << "the pointer's cell is its newest position";
    EXPECT_EQ(c, 9);

    // A poll that makes no event leaves the last event's cell alone.
    con_queue_mouse({0, 9, 9});
    // Two polls leave room for a held event from the earlier state at 9,9 before the release. An
    // empty poll keeps the code, so the check below holds whichever of the two brought the
    // release.
    con_poll_event(ev);
    con_poll_event(ev);
    ASSERT_EQ(ev.code, MOUSE_LEFT_RELEASE);
    // Button value 4 makes no event, so the recorded row must stay 9 and not become 1.
    con_queue_mouse({4, 1, 1});
    con_poll_event(ev);
    EXPECT_EQ(ev.type, EV_NONE);
    EXPECT_EQ(con_input.last_mouse_row, 9);
}

TEST(ConsoleEvents, WithoutAMouseOnlyKeysArrive) {
    console_headless_reset();
    con_input.have_mouse = 0;
    // Values no cell can have, to show that both outputs are left untouched when the call returns
    // 0.
    int r = -7, c = -7;
    EXPECT_EQ(con_mouse_cell(&r, &c), 0);
    EXPECT_EQ(r, -7);
    EXPECT_EQ(c, -7);
    const int count = con_input.mouse_hide_count;
    con_mouse_show(0);
    EXPECT_EQ(con_input.mouse_hide_count, count);
    // Queued ahead of the key on purpose: with a mouse present this press would be reported first.
    con_queue_mouse({1, 1, 1});
    con_queue_key(KEY_ENTER);
    InputEvent ev;
    con_poll_event(ev);
    EXPECT_EQ(ev.type, EV_KEY);
    EXPECT_EQ(ev.code, KEY_ENTER);
}

// The pointer is visible at a count of 0. The calls below take the count through 1, 0, 0, 1, 2 and
// back to 1, so after two hides a single show is not enough.
TEST(ConsoleEvents, PointerHidesCountAndShowsMatchThem) {
    console_headless_reset();
    EXPECT_EQ(con_input.mouse_hide_count, 1) << "hidden after the mouse set-up until shown";
    con_mouse_show(1);
    EXPECT_EQ(con_input.mouse_hide_count, 0);
    con_mouse_show(1);
    EXPECT_EQ(con_input.mouse_hide_count, 0) << "a show beyond visible does not bank";
    con_mouse_show(0);
    con_mouse_show(0);
    con_mouse_show(1);
    EXPECT_EQ(con_input.mouse_hide_count, 1);
}

TEST(ConsoleEvents, HotkeyNumbers) {
    struct Case {
        uint16_t code;
        int number;  // 0: none
    } cases[] = {{0x6800, 1}, {0x6900, 2}, {0x7100, 10}, {0x67FF, 0}, {0x7101, 0}, {0x7800, 0}, {0x3B00, 0}};
    // A hotkey has a zero low byte and a high byte from 0x68 to 0x71, and its number is the high
    // byte less 0x67: 0x7100 gives 0x71 - 0x67 = 10. 0x67FF lies just below the range, and 0x7101
    // fails on its low byte.
    for (const auto& k : cases) {
        InputEvent ev;  // the type is not looked at
        ev.type = EV_MOUSE;
        ev.code = k.code;
        // Stays -1 when the code is no hotkey, which shows that the output is written only on
        // success.
        int n = -1;
        EXPECT_EQ(con_hotkey_number(ev, &n), k.number ? 1 : 0) << std::hex << k.code;
        EXPECT_EQ(n, k.number ? k.number : -1) << std::hex << k.code;
    }
}

// The hook plays the user while con_wait_key sleeps: each call is one more
// thing the user does.
TEST(ConsoleEvents, WaitKeyWithAHeldButtonWaitsForReleaseThenAKeyOrClick) {
    struct Case {
        const char* name;
        // In the first case 'x' arrives while the button is down and is dropped, the release alone
        // ends nothing, and 'y' ends the wait: three sleeps.
        std::vector<std::vector<Step>> acts;  // one per wait
        int waits;                             // how many the wait must use
    } cases[] = {
        {"key after release", {{key('x')}, {mouse(0)}, {key('y')}}, 3},
        {"click after release", {{mouse(0)}, {mouse(1), mouse(0)}}, 2},
        {"right click does not end it", {{mouse(0)}, {mouse(2), mouse(0)}, {key('z')}}, 3},
    };
    for (const auto& k : cases) {
        console_headless_reset();
        con_queue_mouse({1, 3, 3});
        InputEvent ev;
        // Takes the press out of the queue first, so that con_wait_key starts with the left button
        // already held.
        con_poll_event(ev);
        ASSERT_EQ(ev.code, MOUSE_LEFT_PRESS);
        size_t next = 0;
        con_set_headless_wait_hook([&] {
            // Calls past the end of the script add nothing, so next cannot grow beyond the number
            // of acts.
            if (next >= k.acts.size()) return;
            for (const Step& st : k.acts[next]) {
                if (st.op == 'm') con_queue_mouse({static_cast<uint8_t>(st.a), static_cast<int16_t>(st.b), static_cast<int16_t>(st.c)});
                if (st.op == 'k') con_queue_key(static_cast<uint16_t>(st.a));
            }
            ++next;
        });
        con_wait_key();
        // The hook holds references to next and k, so it must be removed before they go out of
        // scope.
        con_set_headless_wait_hook(nullptr);
        EXPECT_EQ(next, static_cast<size_t>(k.waits)) << k.name;
        // The key or click that ended the wait must be used up, not left for the next poll.
        EXPECT_FALSE(con_input_pending()) << k.name;
    }
}

TEST(ConsoleEvents, WaitKeyDiscardsWhatWasPendingBefore) {
    console_headless_reset();
    con_queue_key('a');
    con_queue_mouse({1, 1, 1});
    con_queue_mouse({0, 1, 1});
    bool fed = false;
    // Only the first sleep supplies a key. If the earlier 'a' or the click ended the wait, the
    // hook would not run and fed would stay false.
    con_set_headless_wait_hook([&] {
        if (!fed) con_queue_key('b');
        fed = true;
    });
    con_wait_key();
    con_set_headless_wait_hook(nullptr);
    EXPECT_TRUE(fed) << "the pending key and click must not end the wait";
    EXPECT_FALSE(con_input_pending());
}

TEST(ConsoleEvents, WaitKeyReturnsAfterAHangUp) {
    console_headless_reset();
    con_queue_mouse({1, 1, 1});  // even with a button held
    // Set directly, without raising a signal. No hook is installed, so the call has to return
    // without needing any input.
    con_hangup_signal = SIGHUP;
    con_wait_key();
    // The variable is global: left set, it would also end the waits of later tests.
    con_hangup_signal = 0;
    SUCCEED() << "returned instead of waiting for input that cannot come";
}

TEST(ConsoleEventsDeathTest, HeadlessWaitWithNothingScriptedFails) {
    // In this style the child runs the test program afresh up to this statement instead of going
    // on from a bare fork, so the console is set up inside the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            console_headless_reset();
            con_wait_key();
        },
        "no scripted input");
}
