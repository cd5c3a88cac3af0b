// Starting the sibling programs line and dial from the system directory, with
// the driver's interrupt number and the normal colours as their arguments.
#include <cstdio>
#include <string>

#include "../console/events.h"
#include "../console/paths.h"
#include "../console/screen.h"
#include "velterm.h"

namespace {

// A sibling that ends with this code keeps its own screen.
constexpr int SIBLING_KEEP_SCREEN = 16;
constexpr size_t SIBLING_PATH_LIMIT = 80;

}  // namespace

int run_sibling(const char* name) {
    DriverInfo* info = vt.cur_driver ? drv_info(*vt.cur_driver) : nullptr;
    std::string path = helper_path(name);
    // A path that the program's buffer could not hold names no program.
    if (info == nullptr || !path_fits(path, SIBLING_PATH_LIMIT)) return -1;

    con_mouse_show(0);
    ConBlock saved = con_save_rect(0, 0, CON_ROWS, CON_COLS);

    char vector_arg[16];
    char attr_arg[16];
    std::snprintf(vector_arg, sizeof vector_arg, "0x%x", static_cast<unsigned>(info->int_number));
    std::snprintf(attr_arg, sizeof attr_arg, "0x%x", static_cast<unsigned>(con_screen.base_attr));
    std::string program = name;
    char* argv[] = {program.data(), vector_arg, attr_arg, nullptr};

    int err = 0;
    int result = spawn_and_wait(path, argv, false, &err);

    // Without a saved block nothing is put back; the block is dropped unseen
    // when the program keeps its screen.
    if (result != SIBLING_KEEP_SCREEN) con_restore_rect(saved, 0, 0, CON_ROWS, CON_COLS);
    con_mouse_show(1);
    return result;
}
