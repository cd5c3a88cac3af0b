// velterm: the program state and the operations its source files share,
// one header an area; a file may include just the areas it uses.
#pragma once
#include "startup.h"
#include "line_loop.h"
#include "line_menu.h"
#include "connect.h"
#include "history.h"
#include "screen_files.h"
#include "programs.h"
#include "title.h"
#include "outer_loop.h"
#include "emulation.h"
#include "present_line.h"
#include "keys.h"
#include "command_key.h"
#include "desk_tools.h"
#include "zmodem.h"
