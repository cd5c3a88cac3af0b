// The conventions every program's command line follows: --help and
// --version on standard output, usage errors on standard error.
#pragma once
#include <string>

// The last part of argv[0], for messages.
std::string cli_program_name(const char* argv0);

// "NAME (velor) VERSION" on standard output.
void cli_print_version(const char* name);

// What getopt_long found wrong, as one line on standard error: the option
// that is unknown or lacks its argument. Call with getopt's result (':' or
// '?') while optind and optopt still describe the failure; opterr must be 0
// and the option string must start with ':' (after any '+').
void cli_report_bad_option(const char* name, int result, char* const* argv);

// Exit code of a usage error for programs with no code of their own.
inline constexpr int CLI_USAGE_EXIT = 2;
