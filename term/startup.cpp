// Program start: finding the line drivers and applying the command line.
#include "velterm.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "../console/cli.h"
#include "prefix_key.h"
#include "../console/strings.h"
#include "hold.h"
#include "../console/sysfile.h"

VeltermState vt;

// The bound drivers live for the whole run; vt.drivers points into these.
static std::vector<std::unique_ptr<Driver>> owned_drivers;

// Line names compare without regard to the case of A to Z only, as the
// names are PC texts and other bytes have no case here.
static bool same_name(const char* a, const char* b) {
    auto fold = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
    for (; *a && *b; ++a, ++b)
        if (fold(static_cast<unsigned char>(*a)) != fold(static_cast<unsigned char>(*b))) return false;
    return *a == *b;
}

// velterm's options, all in this table; its own forms (/a, a line name, a
// dial text) follow them. The "+" stops at the first form, so a dial text
// may start with '-'.
namespace {
const option velterm_long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"take-over", no_argument, nullptr, 'd'},
    {"prefix", required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};
const char velterm_short_options[] = "+:hVd";
}  // namespace

// The command key named by --prefix or VELOR_PREFIX; a bad name ends the
// program (1), naming where it came from.
static void set_prefix_key(const char* name, const char* from) {
    if (prefix_key_parse(name, &vt.prefix_key)) return;
    con_load_strings("velor.str");
    std::fputs(con_format(119, "ss", from, name).c_str(), stderr);
    std::exit(1);
}

VeltermOptions parse_options(int argc, char** argv) {
    VeltermOptions o;
    if (const char* env = std::getenv("VELOR_PREFIX"); env && *env) set_prefix_key(env, "VELOR_PREFIX");
    opterr = 0;
    optind = 1;
    int c;
    while ((c = getopt_long(argc, argv, velterm_short_options, velterm_long_options, nullptr)) != -1) {
        switch (c) {
        case 'h': o.help = true; break;
        case 'V': o.version = true; break;
        case 'd': vt.take_over = 1; break;
        case 'p': set_prefix_key(optarg, "--prefix"); break;
        default:
            cli_report_bad_option("velterm", c, argv);
            std::exit(1);
        }
    }
    // The DOS form of -d, before the other forms.
    if (optind < argc && same_name(argv[optind], "/d")) {
        vt.take_over = 1;
        ++optind;
    }
    o.first = optind;
    return o;
}

int driver_count() { return static_cast<int>(vt.drivers.size()); }

// The hold files stay open (and held) until the process ends, by path.
static std::map<std::string, int> hold_fds;

// Seconds a holder asked to leave has to do so.
static constexpr int HOLD_LEAVE_TIMEOUT_S = 10;

// Holds driver v for this run, or ends the program: a driver that another
// velterm holds is never used, unless the user asked to take it over.
static void hold_driver(int v) {
    if (hold_fds.count(hold_path(v))) return;
    int fd = hold_open(v);
    if (fd < 0) {
        std::fputs(con_format(63, "s", hold_path(v).c_str()).c_str(), stderr);
        std::exit(1);
    }
    HoldResult r = hold_take(fd);
    if (r == HOLD_BUSY) {
        HoldOwner o = hold_read_owner(fd);
        if (!vt.take_over) {
            std::fputs(con_format(61, "xls", static_cast<unsigned>(v), o.pid, o.terminal.c_str()).c_str(), stderr);
            std::exit(1);
        }
        // A second driver of the same holder has been asked already.
        static long asked = 0;
        if (o.pid != asked && !hold_ask_leave(o)) {
            std::fputs(con_format(62, "ls", o.pid, o.terminal.c_str()).c_str(), stderr);
            std::exit(1);
        }
        asked = o.pid;
        r = hold_wait(fd, HOLD_LEAVE_TIMEOUT_S);
        if (r == HOLD_BUSY) {
            std::fputs(con_format(62, "ls", o.pid, o.terminal.c_str()).c_str(), stderr);
            std::exit(1);
        }
    }
    if (r != HOLD_TAKEN) {
        std::fputs(con_format(63, "s", hold_path(v).c_str()).c_str(), stderr);
        std::exit(1);
    }
    hold_fds[hold_path(v)] = fd;
}

void release_drivers() {
    for (auto& [path, fd] : hold_fds) close(fd);
    hold_fds.clear();
}

void find_drivers() {
    // Every driver that runs, at any of the 32 numbers.
    for (int v = DRV_FIRST_VECTOR; v <= DRV_LAST_VECTOR; ++v) {
        std::unique_ptr<Driver> d = drv_open(v);
        if (!d || !drv_info(*d)) continue;
        hold_driver(v);
        vt.drivers.push_back(d.get());
        owned_drivers.push_back(std::move(d));
    }
    if (vt.drivers.empty()) {
        std::fputs(safe_text(con_str(1)).c_str(), stderr);
        std::exit(1);
    }
}

void apply_command_line(int argc, char** argv) {
    int args = argc - 1;
    if (args > 2) {
        std::fputs(safe_text(con_str(3)).c_str(), stdout);
        std::fflush(stdout);
        std::exit(1);
    }
    int n = driver_count();
    if (args <= 0) {
        for (int i = 0; i < n; ++i) {
            if (current_of(vt.drivers[i]) != -1) {
                vt.cur_driver = vt.drivers[i];
                return;
            }
        }
        return;
    }
    for (int i = 0; i < n; ++i) current_of(vt.drivers[i]) = -1;

    const char* name = argv[1];
    if (same_name(name, "/a")) return;

    // A free line of the name first, in table order, as a pool of lines of
    // one name is shared out; failing that, a connected one is shown.
    Driver* found = nullptr;
    int found_line = -1;
    bool named = false;
    std::string names;
    for (uint16_t want : {LINE_FREE, LINE_CONNECTED}) {
        for (int i = 0; i < n && !found; ++i) {
            Driver* d = vt.drivers[i];
            int count = drv_info(*d)->line_count;
            for (int k = 0; k < count; ++k) {
                LineEntry* e = drv_line(*d, k);
                const char* line_name = drv_line_name(*d, k);
                if (!e || !line_name) continue;
                if (want == LINE_FREE && *line_name) names += std::string(names.empty() ? "" : " ") + line_name;
                if (!same_name(line_name, name)) continue;
                named = true;
                if (e->state == want) {
                    found = d;
                    found_line = k;
                    break;
                }
            }
        }
    }
    if (!found) {
        std::fputs(safe_text(con_format(2, "s", name)).c_str(), stderr);
        if (!named) std::fputs(safe_text(con_format(60, "s", names.c_str())).c_str(), stderr);
        std::exit(1);
    }
    vt.cur_driver = found;
    current_of(found) = static_cast<int16_t>(found_line);

    if (args == 2) {
        const char* text = argv[2];
        if (!(drv_info(*found)->flags & DRV_DIAL) || drv_line(*found, found_line)->state != LINE_FREE) {
            std::fputs(safe_text(con_str(43)).c_str(), stderr);
            std::exit(1);
        }
        size_t len = std::strlen(text);
        if (len > DRV_DIAL_TEXT_SIZE - 1) {
            std::fputs(safe_text(con_str(44)).c_str(), stderr);
            std::exit(1);
        }
        if (char* dial = drv_dial_text(*found, found_line)) std::memcpy(dial, text, len + 1);
    }
    vt.direct_mode = 1;
    vt.direct_driver = found;
    vt.direct_line = found_line;
}
