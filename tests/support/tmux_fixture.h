// A real program inside tmux, on a private tmux server, for tests of what a
// person sees and types.
//
// - Every session has its own server socket in a fresh temporary directory
//   (removed, with the server and everything it started, by the destructor).
// - The pane runs `shell_command` through /bin/sh with TERM=tmux-256color and
//   LANG=C.UTF-8; the test process's environment (VELOR_RUN, VELOR, ...) is
//   inherited, `env` entries ("NAME=value") are added or override.
// - The status line is off, so the pane is exactly cols x rows.
// - remain-on-exit is on: after the command ends the pane stays and can still
//   be captured; exited() / exit_status() tell when and how it ended.
//
// Mouse: tmux forwards mouse reports to a pane only from an attached client,
// so send_mouse_sgr() writes the raw SGR report ("ESC [ < b ; x ; y M|m",
// 1-based x/y) into the pane's input as literal keys. The program sees it as a
// terminal would send it once it has turned SGR reporting on; tmux does not
// filter it, whatever mouse mode the program set.
//
// Keys: send_keys() takes tmux key names ("F1", "S-F1", "C-Left", "M-a",
// "Escape", "Enter", "BSpace", "BTab", ...). tmux encodes them itself (xterm
// forms, modifiers as CSI 1;m), independent of the pane's terminfo.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TmuxSession {
    static std::unique_ptr<TmuxSession> start(const std::string& shell_command, int cols = 80, int rows = 25,
                                              const std::vector<std::string>& env = {});
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    void send_keys(const std::vector<std::string>& tmux_keys);
    void send_literal(const std::string& text);
    // button: 0 left, 1 middle, 2 right (SGR numbering; add 32 for motion);
    // row and col are 0-based cells.
    void send_mouse_sgr(int button, int row, int col, bool press);
    // The visible pane, one line per row (trailing blanks trimmed by tmux);
    // with_escapes keeps the SGR attributes (capture-pane -e).
    std::string capture(bool with_escapes = false);
    // Polls the pane until `text` appears; false after the time-out.
    bool wait_for(const std::string& text, int timeout_ms = 5000);
    // Polls until `text` is no longer shown.
    bool wait_gone(const std::string& text, int timeout_ms = 5000);

    void resize(int cols, int rows);
    int pane_pid();                 // the shell running the command, -1 if gone
    bool exited();                  // the command has ended
    int exit_status();              // its status once exited, else -1 (a
                                    // command ending in `exec` has only tmux's)
    bool wait_exit(int timeout_ms = 5000);

    // Runs one tmux command on this server; returns its standard output.
    std::string tmux(const std::vector<std::string>& args, int* status = nullptr);

    std::string dir;      // private temporary directory (socket, config)
    std::string socket;
    std::string target = "velortest:0.0";

private:
    TmuxSession() = default;
    int server_pid_ = -1;
};

// For a program run in velterm (`got`) and in a plain reference pane
// (`want`): captures both until `same(got, want)` holds while the reference
// has not changed for quiet_ms, so a program that a loaded machine pauses in
// the middle of a redraw is waited for, not compared half drawn. False after
// timeout_ms; the last captures are left in got_text and want_text.
bool tmux_panes_agree(TmuxSession& got, TmuxSession& want,
                      const std::function<bool(const std::string&, const std::string&)>& same,
                      std::string& got_text, std::string& want_text, bool with_escapes = false,
                      int timeout_ms = 20000, int quiet_ms = 400);
