// The rows of an import: the header that says which column is which, and the check that turns
// a row into a record, as the entry form checks what is typed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/encoding.hpp"
#include "store/student_record.hpp"

namespace csv {

// A row's fields, as views of the bytes that the reader gave.
using Row = std::vector<std::string_view>;

// Where each known column stands in the rows, by the header; total and average may be absent,
// and columns that are no field of a record are left out.
class Columns {
public:
    // Reads the header row; gives the reason it cannot serve, or nothing. Each column that is
    // no field of a record is described in `leftOut`, for a notice.
    std::optional<std::string> read(const Row& header, std::vector<std::string>& leftOut);

    // Fills rec from a row whose names are UTF-8, stored in `encoding`; gives the reason the
    // row is refused, or nothing.
    std::optional<std::string> record(const Row& row, Encoding encoding,
                                      store::studentRecord& rec) const;

    // The name field of a row that record() took, without the blanks around it.
    std::string_view nameIn(const Row& row) const;

    static constexpr std::size_t kKnown =
        8; // rollno name age maths physics chemistry total average

private:
    std::optional<std::string> numbers(const Row& row, store::studentRecord& rec) const;
    std::optional<std::string> derived(const Row& row, store::studentRecord& rec) const;
    std::array<int, kKnown> at_{};
    std::size_t count_ = 0;
};

// The name of a row, UTF-8, into the bytes of a record's name in `encoding`; gives the reason
// it is refused, or nothing.
std::optional<std::string> nameField(std::string_view typed, Encoding encoding,
                                     store::studentRecord& rec);

// Whether a row holds nothing at all: a blank line, or the empty cells of a row that a
// spreadsheet emptied.
bool isBlankRow(const Row& row);

} // namespace csv
