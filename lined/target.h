// A line's target words as the line table reads them: the kind word and the
// check of the target that follows it. No daemon parts, so the set-up
// program checks a typed target with the very words and messages the
// driver's table uses.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "../driver/records.h"

// The kind word of a line item (pty, tcp, telnet, serial, modem, dial); false for
// any other word.
bool target_kind(const std::string& word, uint32_t& kind);
const char* kind_name(uint32_t kind);

// What is wrong with `target` for a line of `kind`, in the line table's
// words; "" when the driver can connect with it.
std::string target_check(uint32_t kind, const std::string& target);

// The text without blanks, tabs and CRs at its ends.
std::string target_trim(const std::string& s);

// Splits text into words as a POSIX shell does (quotes, backslash), with
// no expansion. False on an unterminated quote or a trailing backslash.
bool split_words(const std::string& text, std::vector<std::string>& words);

// HOST:PORT (HOST may be [v6-address]); port 1..65535. With default_port
// > 0 a missing ":PORT" takes that port.
bool parse_host_port(const std::string& text, std::string& host, int& port, int default_port = 0);
