// The driver's log: what it did and every error no client could be told.
#pragma once
#include <syslog.h>  // the LOG_ priorities

#include <string>

// Opens the log; in the foreground it is copied to standard error.
void lined_log_open(bool foreground);

// One line of the log at `priority` (LOG_ERR, LOG_NOTICE, LOG_INFO...), a
// printf format without the line end.
void lined_log(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Whether a syslog daemon listens (/dev/log).
bool lined_log_has_syslog();
// The notices, warnings and errors also go to this file (appended, 0600,
// kept under 1 MiB): for a system with no syslog.
void lined_log_to_file(const std::string& path);
