// What rollbook-csv tells on its standard error: one line each, after the program's name, and
// the form in which a text from a file is shown there.
#pragma once

#include <string>
#include <string_view>

namespace csv {

// "rollbook-csv: <text>" and a newline, on the standard error.
void tell(std::string_view text);

// "rollbook-csv: cannot <action> <file>: <the system's reason>".
void tellFileFailure(std::string_view action, std::string_view file, int err);

// A text from a file or the command line as it may be shown on a terminal: every control
// character (C0, DEL and C1) and every byte that is no valid UTF-8 is written as \xNN, so that
// no file can send the terminal an escape sequence.
std::string shown(std::string_view text);

// shown(text) between double quotes.
std::string quoted(std::string_view text);

} // namespace csv
