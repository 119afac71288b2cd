// Messages on the standard error, each written whole in one call.
#include "csv/tell.hpp"

#include <string>

#include "platform/file.hpp"

namespace csv {

void tell(std::string_view text) {
    std::string line = "rollbook-csv: ";
    line += text;
    line += '\n';
    platform::writeStandardError(line);
}

void tellFileFailure(std::string_view action, std::string_view file, int err) {
    std::string text = "cannot ";
    text += action;
    text += ' ';
    text += file;
    text += ": ";
    text += platform::errorText(err);
    tell(text);
}

} // namespace csv
