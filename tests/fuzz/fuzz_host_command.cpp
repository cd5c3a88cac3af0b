// The command reading of a host-requested local command: arbitrary line
// bytes after ESC [ v, through the emulation as the line loop feeds it.
// Each command read to its NUL gets exactly one seven-byte reply frame (none
// only after a transfer tool that found its host gone); a
// started program gets only non-empty words without blanks, a bounded
// number of them; the handoff file is gone after.
#include <cerrno>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "fuzz_support.h"
#include "term/velterm.h"
#include "transfer/link.h"
#include "transfer/xfer.h"

extern std::vector<std::string> fuzz_spawned;
extern int fuzz_spawn_result;

namespace {
std::string handoff;
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TMP", fuzz_temp_dir().c_str(), 1);
    setenv("COMSPEC", "/bin/sh", 1);
    handoff = fuzz_temp_dir() + "/velor.inf";
    fuzz_load_strings("velor.str");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the start goes (started, or refused so that
    // the interpreter's retry is taken) and the line's commands option (all,
    // or none: nothing may start then).
    fuzz_spawn_result = (data[0] & 1) ? -1 : data[0] >> 2;
    const bool refused = data[0] & 2;
    fuzz_console_reset();
    EmuLine e = emu_line_new(EmuProfile::classic);
    term_emu_use(&e);
    term_emu_hooks_install();
    HostScript script;
    script.commands = refused ? COMMANDS_NONE : COMMANDS_ALL;
    host_io_use_script(&script);
    const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    for (size_t start = 0; start < input.size();) {
        const size_t nul = input.find('\0', start);
        const std::string command = input.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        script.output.clear();
        fuzz_spawned.clear();
        // The request and its text to the NUL; a line that ends before the
        // NUL fails, which abandons the command.
        const std::string request = "\x1b[v" + command + (nul == std::string::npos ? "" : std::string(1, '\0'));
        emu_feed(e, reinterpret_cast<const uint8_t*>(request.data()), request.size());
        if (nul == std::string::npos) emu_abandon(e);
        FUZZ_CHECK(e.parser.state == EmuParseState::ground);

        struct stat st {};
        FUZZ_CHECK(stat(handoff.c_str(), &st) != 0);
        FUZZ_CHECK(con_screen.cursor_row >= 0 && con_screen.cursor_row <= 23);
        if (nul == std::string::npos) {
            // The line ended inside the command: nothing started, no reply.
            FUZZ_CHECK(fuzz_spawned.empty());
            FUZZ_CHECK(script.output.empty());
            break;
        }
        start = nul + 1;
        if (script.output.empty()) {
            // Only a transfer tool that found a shell where its host was
            // gets no reply: nothing more may reach that shell.
            FUZZ_CHECK(!fuzz_spawned.empty() && fuzz_spawn_result == XFER_EXIT_HOST_GONE);
        } else {
            FUZZ_CHECK(script.output.size() == 7);
            const auto* r = reinterpret_cast<const uint8_t*>(script.output.data());
            FUZZ_CHECK(r[0] == FRAME_START && r[6] == FRAME_END && (r[1] == PKT_END || r[1] == PKT_NOSTART));
            FUZZ_CHECK(r[3] == 0 && r[4] == 1);
            if (refused) FUZZ_CHECK(fuzz_spawned.empty() && r[1] == PKT_NOSTART);
            if (command.size() > 129) {
                FUZZ_CHECK(fuzz_spawned.empty());
                FUZZ_CHECK(r[1] == PKT_NOSTART && r[5] == E2BIG);
            }
        }
        if (!fuzz_spawned.empty()) {
            // path, then argv
            FUZZ_CHECK(fuzz_spawned.size() >= 2 && fuzz_spawned.size() <= 1 + 17);
            const bool retried = fuzz_spawned.size() == 4 && fuzz_spawned[2] == "-c";
            for (size_t i = 1; i < fuzz_spawned.size(); ++i) {
                const std::string& w = fuzz_spawned[i];
                if (retried && i == 3) continue;   // the words joined for the interpreter
                FUZZ_CHECK(!w.empty());
                for (char c : w) FUZZ_CHECK(!is_blank(c) && c != '\0');
            }
        }
    }
    host_io_use_script(nullptr);
    term_emu_use(nullptr);
    return 0;
}
