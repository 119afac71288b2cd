// The rows of an import: the header that says which column is which, and the check that turns
// a row into a record, as the entry form checks what is typed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "records/student_record.hpp"

namespace csv {

// Where each known column stands in the rows, by the header; total and average may be absent.
class Columns {
public:
    // Reads the header row; gives the reason it cannot serve, or nothing.
    std::optional<std::string> read(const std::vector<std::string>& header);

    // Fills rec from a row; gives the reason the row is refused, or nothing.
    std::optional<std::string> record(const std::vector<std::string>& row,
                                      records::studentRecord& rec) const;

    static constexpr std::size_t kKnown =
        8; // rollno name age maths physics chemistry total average

private:
    std::array<int, kKnown> at_{};
    std::size_t count_ = 0;
};

// Whether a row holds nothing at all: a blank line, as spreadsheets leave at the end.
bool isBlankRow(const std::vector<std::string>& row);

} // namespace csv
