// Where the system's files live on Linux: the system directory (VELOR), the
// scratch directory (TMP) and the rendezvous directory of the line drivers.
#pragma once
#include <string>

// The system directory: $VELOR as it stands, else ../share/velor relative to
// the running executable.
std::string velor_dir();

// The user's configuration directory: $XDG_CONFIG_HOME/velor (when that is
// an absolute path), else ~/.config/velor; empty when no home is known.
std::string user_config_dir();

// A file of the system directory that the user may override (strings,
// help, error texts, the line table): the user's copy in user_config_dir()
// when there is one, else the system directory's.
std::string velor_file(const std::string& name);

// The scratch directory: $TMP when it is a real directory of the user's own
// that others cannot write; a shared one (/tmp, a link, another user's) gets
// a private directory velor-<uid> made inside it (0700, owner checked), and
// tmp_dir_note() says so. Unset: a private per-user directory
// ($XDG_RUNTIME_DIR/velor/tmp or /tmp/velor-<uid>/tmp), created 0700 and
// checked to be owned by the user. Empty when no private directory can be
// made safe (callers then fail as for a file that cannot be opened).
std::string tmp_dir();
// What tmp_dir() had to do about a TMP that is not safe, for the user; "" when
// nothing.
std::string tmp_dir_note();

// The rendezvous directory: $VELOR_RUN, else $XDG_RUNTIME_DIR/velor or
// /tmp/velor-<uid>, mode 0700, owner checked. Empty when unsafe.
std::string run_dir();
// Why run_dir() is empty, for the user: which directory and what is wrong
// with it, and, for the default one, that VELOR_RUN names another.
std::string run_dir_problem();

// A helper program of the system (line, dial): in the system directory
// when it is there (the build tree, or a VELOR that holds it), else in
// ../libexec/velor beside the running executable (an installed tree).
std::string helper_path(const std::string& name);

// The directory of the running executable (for PATH additions).
std::string program_dir();

// "%s/%s": a path formed from a directory value as it stands and a name.
std::string path_join(const std::string& dir, const std::string& name);

// Makes `dir` (and missing parents) with mode 0700 and checks that it is a
// real directory owned by the user and not open to others. True when safe.
// With `tighten`, a directory of the user's own that is open to others is
// closed (0700); without, it is refused as it stands.
bool ensure_private_dir(const std::string& dir, bool tighten = true);

// True when `path` fits a buffer of `limit` bytes with its terminating zero,
// as the fixed path buffers of the original layout required.
inline bool path_fits(const std::string& path, size_t limit) { return path.size() + 1 <= limit; }
