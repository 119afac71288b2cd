// Word entry: the characters typed up to the next blank, tab or newline, after any white space.
#pragma once

#include <cstddef>

#include "console/input.hpp"

namespace console {

// Reads one word and returns its full length; only its first `room` bytes are stored in buf,
// so a word of any length takes no more memory. Throws InputEnded when the input ends before
// a word begins.
std::size_t readWord(InputStream& input, char* buf, std::size_t room);

} // namespace console
