// A program as a plain child process: standard input from /dev/null, its
// output streams captured, its environment this process's with `env`
// ("NAME=value") replacing or adding variables.
#pragma once
#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;   // exit code, 128 + signal, -1 when it could not run or timed out
    std::string out;   // standard output
    std::string err;   // standard error
};
ProgramResult run_program(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, int timeout_ms = 30000);
