// Files that the programs read but do not control (the system directory's
// files, the line table, scratch files others could have put in place) and
// scratch files written so that nothing existing is written through.
#pragma once
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

// Rules beyond the ones every read keeps (a regular file, opened without
// blocking, owned by the user or root, no larger than its limit).
enum : unsigned {
    SYSFILE_NO_LINK = 1,   // the name itself may not be a symbolic link
    SYSFILE_OWN = 2,       // the user's own file, not root's either
};

// Opens `path` for reading under those rules: a FIFO, a device or a
// directory is refused without being waited on, and a file larger than
// `limit` bytes is refused as no real file of its kind. The descriptor is
// blocking again when returned; -1 with *why (naming the file) otherwise.
int sysfile_open(const std::string& path, size_t limit, unsigned rules, std::string* why);

// The whole file, read under sysfile_open's rules; a file that grows past
// `limit` while it is read is refused as well.
bool sysfile_read(const std::string& path, size_t limit, unsigned rules, std::string& out, std::string* why);

// Writes a new file in the directory of `path` (mode 0600) through `write`
// and renames it over `path` when all of it was written: an existing file or
// link of that name is replaced, never written through, and a reader never
// sees half a file. False when anything failed (nothing is left behind).
bool sysfile_replace(const std::string& path, const std::function<bool(FILE*)>& write);

// A file of the user's that must survive a crash (the line table): `text`
// is written to a new file in the directory of `path` with the permission
// bits `mode` (and, where allowed, the group `gid`), flushed to the disk,
// and renamed over `path`, then the directory is flushed too. Either the
// old file or the whole new one is there at any time. False with *why (the
// failing step and the cause) when anything failed; nothing is left behind.
bool sysfile_replace_durable(const std::string& path, std::string_view text, unsigned mode, long gid,
                             std::string* why);

// All of n bytes at offset `at` of an open file (pwrite or pread until done);
// false on an error or, reading, at the file's end.
bool sysfile_write_at(int fd, const void* bytes, size_t n, long long at);
bool sysfile_read_at(int fd, void* bytes, size_t n, long long at);

// `text` as it may go to a terminal: valid UTF-8 and the line end and tab
// as they are; other control characters, C1 controls and stray bytes as
// \xNN, so a damaged file can never send the terminal a control sequence.
std::string safe_text(std::string_view text);
