// Private directories for tests that remove them themselves: a fresh one
// under the system's temporary directory, named by a tag so that a leftover
// one says whose it is.
#pragma once
#include <string>

std::string velterm_temp_dir(const std::string& tag);
void remove_tree(const std::string& dir);
