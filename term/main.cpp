#include "velterm.h"

int main(int argc, char** argv) {
    find_drivers();
    apply_command_line(argc, argv);
    velterm_setup();
    outer_loop();
}
