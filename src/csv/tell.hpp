// What rollbook-csv tells on its standard error: one line each, after the program's name.
#pragma once

#include <string_view>

namespace csv {

// "rollbook-csv: <text>" and a newline, on the standard error.
void tell(std::string_view text);

// "rollbook-csv: cannot <action> <file>: <the system's reason>".
void tellFileFailure(std::string_view action, std::string_view file, int err);

} // namespace csv
