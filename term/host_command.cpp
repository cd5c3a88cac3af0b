// Placeholder until this part lands.
#include "velterm.h"

void run_host_command() {}
