// The box that asks the user about one received file: its full path on the
// PC and whether a file of that name is there.
#pragma once
#include <string>

enum class RecvAnswer { refuse, keep, replace };

// Shows the box over the transfer window and waits for y (receive; an
// existing file stays and the new one takes a free name), r (replace the
// existing file; only when `may_replace`), n or Esc (refuse). Without a
// terminal nobody can answer: keep.
RecvAnswer recv_ask(const std::string& path, bool exists, bool may_replace);
