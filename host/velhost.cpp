// velhost: the host end of a velterm line. It asks velterm for a local
// command (ESC [ v ... NUL) and, for transfers, speaks the packet protocol
// with the transfer tool that velterm starts on the PC:
//
//   velhost put [-t] [-v] [-p SIZE] [-w SECS] [-W PACKETS] [-d PCDIR] FILE...
//   velhost get [-t] [-v] [-p SIZE] [-w SECS] [-W PACKETS] [-o ask|never|always] PCFILE...
//   velhost run COMMAND [ARG...]
//   velhost status TEXT
//
// Standard C++17 and POSIX only, so that it builds on any Unix host. The line
// is standard input and output; a terminal there is put in raw mode for the
// transfer and always put back, on signals too. This file: options and main;
// the parts are named in velhost.h.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "terminfo.h"
#include "velhost.h"
#include "velhost_data.h"

namespace {

const char usage_text[] =
    "usage: velhost put [-t] [-v] [-p SIZE] [-w SECS] [-W PACKETS] [-d PCDIR] FILE...\n"
    "       velhost get [-t] [-v] [-p SIZE] [-w SECS] [-W PACKETS] [-o ask|never|always] PCFILE...\n"
    "       velhost run COMMAND [ARG...]\n"
    "       velhost status TEXT\n"
    "       velhost terminfo      install the velterm terminal description in ~/.terminfo\n"
    "       velhost --help | --version\n";

}  // namespace

// A usage error: what was wrong, then the usage, on standard error.
[[noreturn]] void usage(const std::string& what) {
    if (!what.empty()) fprintf(stderr, "velhost: %s\n", what.c_str());
    fputs(usage_text, stderr);
    exit(2);
}

namespace {

[[noreturn]] void help() {
    fputs(usage_text, stdout);
    exit(0);
}

Options parse(int argc, char** argv, bool put) {
    Options o;
    int i = 2;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; ++i) {
        std::string a = argv[i];
        if (a == "--") { ++i; break; }
        if (a == "--help" || a == "-h") help();
        if (a.rfind("--", 0) == 0) usage("unknown option '" + a + "'");
        auto value = [&]() -> std::string {
            if (a.size() > 2) return a.substr(2);
            if (i + 1 >= argc) usage("option " + a + " needs a value");
            return argv[++i];
        };
        switch (a[1]) {
        case 't': if (a.size() != 2) usage("bad option or value: " + a); o.text = true; break;
        case 'v': if (a.size() != 2) usage("bad option or value: " + a); o.verbose = true; break;
        case 'w': {
            // Seconds, fractions allowed.
            double w = strtod(value().c_str(), nullptr);
            if (!(w >= 0.05 && w <= 3600)) usage("bad option or value: " + a);
            o.wait = static_cast<int>(w * 1000);
            break;
        }
        case 'W': o.window = atoi(value().c_str()); if (o.window < 1 || o.window > PROTO_WIDE_WINDOW) usage("bad option or value: " + a); break;
        case 'p': o.packet_size = atoi(value().c_str()); if (o.packet_size < 1 || o.packet_size > PROTO_BIG_DATA) usage("bad option or value: " + a); break;
        case 'd': if (!put) usage("bad option or value: " + a); o.pc_dir = value(); o.pc_dir_given = true; break;
        case 'o': {
            if (put) usage("bad option or value: " + a);
            const std::string v = value();
            if (v == "ask") o.overwrite = Options::OVERWRITE_ASK;
            else if (v == "never") o.overwrite = Options::OVERWRITE_NEVER;
            else if (v == "always") o.overwrite = Options::OVERWRITE_ALWAYS;
            else usage("bad option or value: " + a);
            break;
        }
        default: usage("unknown option '" + a + "'");
        }
    }
    for (; i < argc; ++i) o.files.push_back(argv[i]);
    if (o.files.empty()) usage("no file named");
    return o;
}

}  // namespace

std::string base_of(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t s = p.rfind('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

int main(int argc, char** argv) {
    if (argc < 2) usage("a command is needed");
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h") help();
    if (cmd == "--version" || cmd == "-V") {
        printf("velhost (velor) %s\n", VELHOST_VERSION);
        return 0;
    }
    if (cmd == "terminfo") {
        if (argc != 2) usage("terminfo takes no arguments");
        return terminfo_install();
    }
    terminfo_check();
    if (cmd == "put") return cmd_put(parse(argc, argv, true));
    if (cmd == "get") return cmd_get(parse(argc, argv, false));
    if (cmd == "run") return cmd_run(argc, argv);
    if (cmd == "status") return cmd_status(argc, argv);
    usage((cmd[0] == '-' ? "unknown option '" : "unknown command '") + cmd + "'");
}
