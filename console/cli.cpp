/*
 * Gives programs one wording for their version line and for option errors. The error report reads
 * getopt's global state, so it has to run before getopt_long is called again.
 */
#include "cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "velor_version.h"

std::string cli_program_name(const char* argv0) {
    if (!argv0 || !*argv0) return "velor";
    const char* slash = std::strrchr(argv0, '/');
    // A path ending in a slash is returned whole, not as an empty name.
    return slash && slash[1] ? slash + 1 : argv0;
}

void cli_print_version(const char* name) {
    std::printf("%s (velor) %s\n", name, VELOR_VERSION);
    std::fflush(stdout);
}

void cli_report_bad_option(const char* name, int result, char* const* argv) {
    // getopt_long has already moved past the word it could not use.
    const char* word = optind > 0 ? argv[optind - 1] : "";
    if (!word) word = "";
    bool is_long = std::strncmp(word, "--", 2) == 0;
    if (result == ':') {
        if (is_long)
            std::fprintf(stderr, "%s: option '%s' needs an argument\n", name, word);
        else
            std::fprintf(stderr, "%s: option '-%c' needs an argument\n", name, optopt);
    } else if (is_long || optopt == 0) {
        // Long options are named by the whole word, short ones by optopt, since a word such as
        // -abc can hold several.
        std::fprintf(stderr, "%s: unknown option '%s'\n", name, word);
    } else {
        std::fprintf(stderr, "%s: unknown option '-%c'\n", name, optopt);
    }
    std::fprintf(stderr, "Try '%s --help' for more information.\n", name);
}
