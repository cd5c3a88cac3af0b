// Where a received file goes and how it gets there: the destination and
// its checks, the name the host asked for made safe, the temporary file
// beside the target, the final rename, and what a killed receiver left.
//
// The receiving side of any protocol uses it in this order:
//   recv_dest_check            once, for the destination argument
//   recv_file_plan             per header: the path on the PC, whether a
//                              file is there, or a refusal
//   (the caller asks the user when plan.exists and its policy says so)
//   recv_file_open             the temporary file, under a free name
//                              unless the user agreed to replace
//   recv_file_write / _flush   the data (buffered; flush before answers)
//   recv_file_commit           the file takes its name, or
//   recv_file_discard          it goes and an old file stays as it was
//
// Temporary files are `.velrecv-XXXXXX` (mkstemp) beside the target, held
// under flock while they are written; recv_file_sweep removes those whose
// lock is free (their receiver was killed). Names beginning with
// RECV_KEEP_PREFIX are never swept: a partial file kept on purpose (resume)
// takes such a name.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

inline constexpr const char* RECV_TEMP_PREFIX = ".velrecv-";
inline constexpr const char* RECV_KEEP_PREFIX = ".velrecv-part.";
// The longest name stored: room is left for a ".NNN" of a free name.
inline constexpr size_t RECV_NAME_MAX = 200;

// May a received file replace an existing one: ask the user, never (the
// new file gets a free name), always (every writable file).
enum RecvOverwrite : uint32_t { RECV_OVERWRITE_ASK = 0, RECV_OVERWRITE_NEVER = 1, RECV_OVERWRITE_ALWAYS = 2 };
// "ask", "never", "always" to the value; false for any other word.
bool recv_parse_overwrite(const std::string& word, RecvOverwrite* out);

struct RecvDest {
    std::string path;     // the destination as the command line gave it
    bool is_dir = false;  // an existing directory: the header names the file
};

// Looks at the destination: an existing directory sets is_dir (a symlink
// to one is followed). False with `why` (string 19) when require_dir is set
// and it is none.
bool recv_dest_check(const std::string& arg, bool require_dir, RecvDest* dest, std::string* why);

// The name a header asks for, made safe for a directory destination: the
// base name only (no drive or directory part), control characters
// replaced, a leading dot replaced, over-long names cut. Empty when
// nothing of it can be a name ("", ".", "..", "dir/"). `changed` is set
// when the stored name differs from the one sent.
std::string recv_safe_name(const std::string& name, bool* changed = nullptr);

struct RecvPlan {
    std::string path;        // the full path on the PC it will be written to
    bool exists = false;     // a file of that name is there (may be replaced)
    std::string note;        // for the user: the host's name was made safe
};

// The path for the header's name. False with `why` (the message naming the
// path) when it may not be written at all: a directory, a special file
// (FIFO, device: never opened), a read-only file, a symlink that leads
// out of a directory destination or to no regular file.
bool recv_file_plan(const RecvDest& dest, const std::string& host_name, RecvPlan* plan, std::string* why);

struct RecvFile {
    FILE* f = nullptr;
    std::string path;     // the name it will have
    std::string temp;     // the name it has while it is written
    bool replace = false; // may take the place of an existing file
    mode_t mode = 0666;   // before the umask
    uint64_t bytes = 0;
    uint32_t crc = 0;     // CRC-32C of the bytes written
    std::vector<char> buffer;
};

// Creates the temporary file for `plan`. With `replace` the file may take
// the place of plan.path at commit; without, an existing plan.path stays
// and the file is stored under the first free name `name.1`, `name.2` ...
// (f->path; `note` then says so). False with `why` (string 23 and the path).
bool recv_file_open(const RecvPlan& plan, bool replace, mode_t mode, RecvFile* f, std::string* note,
                    std::string* why);
bool recv_file_write(RecvFile& f, const void* data, size_t n);
bool recv_file_flush(RecvFile& f);
// The file takes its name with `mode` under `umask`; false (the temporary
// file removed) when it could not be written out or the name it was to
// take without replacing has been taken meanwhile.
bool recv_file_commit(RecvFile& f, mode_t umask, std::string* why);
void recv_file_discard(RecvFile& f);
bool recv_file_is_open(const RecvFile& f);

// Where received files go: the line's downloads= value (a leading "~/" is
// the home directory), else $VELOR_DOWNLOADS (velterm's setting), else the
// XDG download directory when it exists ($XDG_DOWNLOAD_DIR, or its entry in
// $XDG_CONFIG_HOME/user-dirs.dirs as xdg-user-dir reads it); "" for the
// working directory.
std::string recv_downloads_dir(const std::string& line_value);
// The destination argument taken in the downloads directory: a relative one
// lies inside it, an absolute one stands.
std::string recv_in_downloads(const std::string& downloads, const std::string& arg);

// Removes the temporary files of receivers that were killed in `dir`.
// Gives how many went.
int recv_file_sweep(const std::string& dir);
// The directory a path's file lies in.
std::string recv_dir_of(const std::string& path);
