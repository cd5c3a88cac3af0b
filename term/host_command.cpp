// A local command on the host's request, once the emulation has read it
// from the line (ESC [ v, the text, a NUL): the handoff file for the
// transfer tools, the line's permission, the start (along PATH, then, where
// the line allows all, through the command interpreter), the seven-byte
// reply, and the tidying up.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "../console/events.h"
#include "../console/handback.h"
#include "../console/paths.h"
#include "../console/screen.h"
#include "../console/sysfile.h"
#include "../transfer/link.h"
#include "../transfer/xfer.h"
#include "velterm.h"

namespace {

constexpr size_t COMMAND_LIMIT = 129;    // characters before the NUL
constexpr size_t ARGUMENT_LIMIT = 17;    // room for the interpreter's two in front
constexpr size_t HANDOFF_PATH_LIMIT = 80;

std::string handoff_path() {
    std::string dir = tmp_dir();
    if (dir.empty()) return {};
    std::string path = path_join(dir, "velor.inf");
    return path_fits(path, HANDOFF_PATH_LIMIT) ? path : std::string();
}

// A new file renamed into place, so nothing standing at the name is written
// through.
void write_handoff(const std::string& path) {
    if (path.empty()) return;
    uint16_t vector = vt.cur_driver ? static_cast<uint16_t>(vt.cur_driver->vector) : 0;
    if (vt.cur_driver) {
        if (DriverInfo* info = drv_info(*vt.cur_driver)) vector = info->int_number;
    }
    const uint16_t attr = con_screen.base_attr;
    const uint8_t bytes[4] = {static_cast<uint8_t>(vector & 0xFF), static_cast<uint8_t>(vector >> 8),
                              static_cast<uint8_t>(attr & 0xFF), static_cast<uint8_t>(attr >> 8)};
    sysfile_replace(path, [&bytes](FILE* f) { return std::fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes; });
}

bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' '; }

std::vector<std::string> split_words(const std::string& command) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < command.size()) {
        while (i < command.size() && is_blank(command[i])) ++i;
        // Blanks at the end give no empty last word.
        if (i == command.size()) break;
        size_t start = i;
        while (i < command.size() && !is_blank(command[i])) ++i;
        words.push_back(command.substr(start, i - start));
        if (i < command.size()) ++i;
    }
    return words;
}

// The retry always goes through the POSIX shell: COMSPEC and SHELL may
// name an interpreter that does not take "-c".
constexpr const char* RETRY_INTERPRETER = "/bin/sh";

// What an empty command starts.
std::string interpreter() {
    if (const char* c = getenv("COMSPEC"); c && *c) return c;
    if (const char* s = getenv("SHELL"); s && *s) return s;
    return "/bin/sh";
}

int start(const std::vector<std::string>& words, int* err) {
    std::vector<char*> argv;
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    return spawn_and_wait(words[0], argv.data(), true, err);
}

bool host_gone(const std::string& program, int result) {
    const size_t slash = program.rfind('/');
    const std::string base = slash == std::string::npos ? program : program.substr(slash + 1);
    return (base == "velsend" || base == "velrecv") && result == XFER_EXIT_HOST_GONE;
}

// The handback file named to the started program for the time of its run.
class HandbackEnv {
public:
    explicit HandbackEnv(int fd) {
        if (fd >= 0) setenv("VELOR_HANDBACK", std::to_string(fd).c_str(), 1);
    }
    ~HandbackEnv() { unsetenv("VELOR_HANDBACK"); }
    HandbackEnv(const HandbackEnv&) = delete;
    HandbackEnv& operator=(const HandbackEnv&) = delete;
};

void command_mode(int flag) {
    if (!vt.cur_driver) return;
    int line = current_of(vt.cur_driver);
    if (line >= 0) drv_command_mode(*vt.cur_driver, line, flag);
}

}  // namespace

void run_host_command_text(const std::string& command, bool too_long, int box_ms) {
    const int old_shape = con_screen.cursor_shape;
    con_set_cursor_shape(1);
    con_mouse_show(0);

    const std::string path = handoff_path();
    write_handoff(path);
    Handback back;
    std::string program;

    if (command.size() > COMMAND_LIMIT) too_long = true;
    {
        // An empty command (or one of blanks alone) starts the interpreter.
        std::vector<std::string> words = split_words(command);
        if (words.empty()) words.push_back(interpreter());

        int result = -1, err = 0;
        HostGrant grant;
        int handback = -1;
        if (too_long || words.size() > ARGUMENT_LIMIT) {
            err = E2BIG;
        } else {
            grant = host_command_grant(command.find_first_not_of("\t\n\v\f\r ") == std::string::npos ? words[0] : command,
                                       box_ms);
            // Refused: answered as a start that the system did not permit.
            if (!grant.run) err = EPERM;
        }
        command_mode(1);
        if (!err) {
            handback = handback_begin();
            HandbackEnv env(handback);
            result = start(words, &err);
            if (result < 0 && grant.shell_retry) {
                // Built-in commands and scripts: the interpreter gets the
                // words joined by single blanks.
                std::string joined;
                for (size_t i = 0; i < words.size(); ++i) joined += (i ? " " : "") + words[i];
                err = 0;
                result = start({RETRY_INTERPRETER, "-c", joined}, &err);
            }
        }
        // A transfer tool that found its host gone: the reply would reach
        // only the shell that reads the line now.
        if (!host_gone(words[0], result)) {
            const std::vector<uint8_t> reply = link_reply_frame(result, err);
            host_write(reply.data(), reply.size());
        }
        command_mode(0);
        back = handback_take(handback);
        program = words[0];
    }

    int row = 0, col = 0;
    con_read_cursor(&row, &col);
    if (row >= 24) {
        row = 23;
        // As every scroll of a classic host area: the row that leaves the
        // top goes to the history.
        EmuLine& e = shown_emu();
        if (e.profile == EmuProfile::classic) emu_scroll_up(e, 0, 23, 1);
        else con_scroll_up(0, 23, 1);
    }
    if (!path.empty()) unlink(path.c_str());
    con_set_cursor(row, col);
    con_set_cursor_shape(old_shape);
    con_mouse_show(1);
    // What the program said stays until a key (which goes nowhere); the
    // keys typed while it ran go to the host after its reply, in order,
    // once the host is back at its own work.
    tool_messages_show(program, back.messages);
    if (vt.cur_driver) held_keys_keep(vt.cur_driver, current_of(vt.cur_driver), back.keys);
}
