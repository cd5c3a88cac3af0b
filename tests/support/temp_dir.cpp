/*
 * Makes a uniquely named directory under TMPDIR, or /tmp when that is unset or empty; failure
 * gives "", which remove_tree ignores.
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

std::string velterm_temp_dir(const std::string& tag) {
    const char* t = getenv("TMPDIR");
    std::string templ = std::string(t && *t ? t : "/tmp") + "/velor-" + tag + "-XXXXXX";
    if (!mkdtemp(templ.data())) return {};
    return templ;
}

void remove_tree(const std::string& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
