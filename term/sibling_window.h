// What the sibling programs line and dial share: their start-up from the two
// arguments velterm passes, and the framed window they draw in.
#pragma once
#include <memory>
#include <string>

#include "../console/events.h"
#include "../console/screen.h"
#include "../driver/driver.h"

struct SiblingSetup {
    std::unique_ptr<Driver> driver;   // the driver at the first argument
    int line = -1;                    // its current line
    uint16_t attr = 0x07;             // the second argument: the normal colours
};

// Loads line.str, reads the arguments, binds the driver, takes its current
// line and opens the terminal (over velterm's screen). Returns -1 when ready;
// otherwise a message went to standard error and the result is the exit code.
int sibling_start(int argc, char** argv, const char* program, SiblingSetup& s);

// A framed window in the normal colours; what it covers is put back by
// sibling_window_close.
struct SiblingWindow {
    int top = 0, left = 0, rows = 0, cols = 0;
    ConBlock saved;
    int spare_was = -1;   // the view's spare row before the window opened
};
void sibling_window_open(SiblingWindow& w, int top, int rows, const char* title, const char* footer);
void sibling_window_close(SiblingWindow& w);
// Writes a text on interior row r (0 the first), clearing the row first and
// cutting the text to the interior's width.
void sibling_window_text(const SiblingWindow& w, int r, const std::string& text, uint16_t attr);
// First column and width of the interior's text area.
int sibling_window_text_col(const SiblingWindow& w);
int sibling_window_text_width(const SiblingWindow& w);

// Waits for the next key or mouse transition (the repeated reports of a held
// button are skipped); false when a hangup signal arrived.
bool sibling_next_event(InputEvent& ev);
// Waits for a key or a left click; false on a hangup signal.
bool sibling_wait_key();

// Shows the last frame and gives the terminal back, then returns `code`.
int sibling_finish(int code);
