// The driver's log: what it did and every error no client could be told.
#pragma once
#include <syslog.h>  // the LOG_ priorities

// Opens the log; in the foreground it is copied to standard error.
void lined_log_open(bool foreground);

// One line of the log at `priority` (LOG_ERR, LOG_NOTICE, LOG_INFO...), a
// printf format without the line end.
void lined_log(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
