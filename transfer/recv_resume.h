// Resume between this system's own programs: what a checked transfer
// received and checked is kept beside its target as `.velrecv-part.NAME`
// with the source's size and time in `.velrecv-part.NAME.info` when the
// transfer ends early; the next transfer of the same source takes it up.
// Works on a RecvFile that recv_file_open made (its temporary file, lock
// and final rename stay recv_file's).
#pragma once
#include <cstdint>
#include <string>

#include "recv_file.h"

// The part kept for `target` (the path the header's name planned).
std::string recv_part_path(const std::string& target);
// When a part for this source ("size mtime") is there: its bytes go into
// the new temporary file `f` and the part goes. Gives the bytes taken up
// (0: none), *crc their CRC-32C.
uint64_t recv_resume_take(RecvFile& f, const std::string& target, const std::string& source, uint32_t* crc);
// The transfer ended early: the temporary file becomes the part for
// `target`. False (the file discarded) when it cannot be kept.
bool recv_resume_keep(RecvFile& f, const std::string& target, const std::string& source);
// The file arrived whole: any part and its record go.
void recv_resume_forget(const std::string& target);
