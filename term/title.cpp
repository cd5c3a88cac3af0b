// The outer terminal's title: velor, the shown line and its driver, and the
// title a line's host gave itself.
#include <map>
#include <string>
#include <utility>

#include "../console/strings.h"
#include "../console/terminal.h"
#include "velterm.h"

namespace {

// By driver interrupt number and line.
std::map<std::pair<int, int>, std::string> host_titles;

}  // namespace

std::string title_for_line(Driver* d, int line) {
    DriverInfo* info = d ? drv_info(*d) : nullptr;
    const char* name = info ? drv_line_name(*d, line) : nullptr;
    if (name == nullptr) return con_str(4);
    std::string title = con_format(50, "ss", con_pc_to_utf8(name).c_str(), con_pc_to_utf8(drv_name(*d)).c_str());
    auto it = host_titles.find({info->int_number, line});
    if (it != host_titles.end() && !it->second.empty()) title += " - " + it->second;
    return title;
}

void title_show_line() {
    Driver* d = vt.cur_driver;
    con_set_title(d ? title_for_line(d, current_of(d)) : std::string(con_str(4)));
}

void title_show_menu() { con_set_title(con_str(4)); }

void title_set_host(Driver* d, int line, const std::string& utf8) {
    DriverInfo* info = d ? drv_info(*d) : nullptr;
    if (info == nullptr) return;
    host_titles[{info->int_number, line}] = utf8;
    if (d == vt.cur_driver && line == current_of(d)) title_show_line();
}
