// A text broken into rows for a box: at blanks where it can be, so that no
// word of a message is cut in two; a word longer than a row is cut at the
// row's width.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The rows of `text`, each at most `width` bytes, at most `max_rows` of them
// (what is left over is dropped); none for an empty text. The text's own
// line ends start a row.
std::vector<std::string> con_wrap(const std::string& text, size_t width, size_t max_rows = SIZE_MAX);
