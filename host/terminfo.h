// The velterm terminal description on the host: installing it from the copy
// velhost carries, and telling the user when it is missing.
#pragma once

// velhost terminfo: compiles the description into ~/.terminfo with tic.
// Returns the exit code (0 done, 1 failed, with a message on stderr).
int terminfo_install();

// With TERM=velterm and no description of it where ncurses looks, a note
// on standard error says how to install one.
void terminfo_check();
