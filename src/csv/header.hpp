// Why a header cannot serve, told whole: the reason, the header as it was read, and what most
// likely made it so (a separator, a byte-order mark, the encoding, a spreadsheet's title line).
#pragma once

#include <string>
#include <string_view>

#include "csv/encoding.hpp"
#include "csv/rows.hpp"

namespace csv {

// How the header was read.
struct HeaderRead {
    char separator; // the one the fields were split at
    CsvEncoding encoding;
    bool decoded; // the file was read in a code page or UTF-16, not as UTF-8
};

// "<reason>: the header reads "<it>"; <the likely cause>"; without the cause where the reason
// names it already (a quote never closed, a field too long, a UTF-16 character cut).
std::string headerRefusal(std::string_view reason, const Row& header, const HeaderRead& read,
                          bool causeTold = false);

// A separator as messages and --separator give it: ",", ";" or "tab".
std::string separatorName(char separator);

} // namespace csv
