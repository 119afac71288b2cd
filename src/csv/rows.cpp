// The header's columns by name, and each field checked: whole numbers in the 32-bit range, a
// name that fits the field as one word, marks whose total fits, and total and average, where
// given, equal to what the marks make.
#include "csv/rows.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/input.hpp"
#include "console/number_entry.hpp"

namespace csv {
namespace {

constexpr std::array<std::string_view, Columns::kKnown> kNames = {
    "rollno", "name", "age", "maths", "physics", "chemistry", "total", "average"};
enum Column : std::size_t { rollno, name, age, maths, physics, chemistry, total, average };
constexpr std::size_t kRequired = 6; // all but total and average

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string lowered(std::string_view s) {
    std::string out(trimmed(s));
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// A whole number as number entry takes it, blanks around it allowed.
std::optional<std::int32_t> wholeNumber(std::string_view text) {
    return console::wholeNumber(trimmed(text));
}

std::string quotedText(std::string_view s) {
    std::string quoted(1, '"');
    quoted += s;
    quoted += '"';
    return quoted;
}

} // namespace

bool isBlankRow(const std::vector<std::string>& row) {
    return row.size() == 1 && trimmed(row[0]).empty();
}

std::optional<std::string> Columns::read(const std::vector<std::string>& header) {
    at_.fill(-1);
    count_ = header.size();
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string label = lowered(header[i]);
        const auto* known = std::find(kNames.begin(), kNames.end(), label);
        if (known == kNames.end()) return "the header names an unknown column " + quotedText(label);
        auto& slot = at_[static_cast<std::size_t>(known - kNames.begin())];
        if (slot >= 0) return "the header names the column " + quotedText(label) + " twice";
        slot = static_cast<int>(i);
    }
    for (std::size_t c = 0; c < kRequired; ++c)
        if (at_[c] < 0) return "the header has no column " + quotedText(kNames[c]);
    return std::nullopt;
}

std::optional<std::string> Columns::record(const std::vector<std::string>& row,
                                           records::studentRecord& rec) const {
    if (row.size() != count_)
        return "the row has " + std::to_string(row.size()) + " fields, the header " +
               std::to_string(count_);
    auto field = [&](Column c) -> std::string_view {
        return at_[c] < 0 ? std::string_view() : row[static_cast<std::size_t>(at_[c])];
    };
    rec = records::studentRecord{};
    std::array<std::int32_t*, kKnown> numbers = {&rec.rollno,  nullptr,        &rec.age, &rec.maths,
                                                 &rec.physics, &rec.chemistry, nullptr,  nullptr};
    for (std::size_t c = 0; c < kKnown; ++c) {
        if (numbers[c] == nullptr) continue;
        auto value = wholeNumber(field(static_cast<Column>(c)));
        if (!value)
            return std::string(kNames[c]) + " " + quotedText(field(static_cast<Column>(c))) +
                   " is no whole number from -2147483648 to 2147483647";
        *numbers[c] = *value;
    }
    const std::string_view typed = field(name);
    if (typed.empty()) return "the name is empty";
    if (std::any_of(typed.begin(), typed.end(),
                    [](char c) { return c == '\0' || console::isBlank(c); }))
        return "the name " + quotedText(typed) + " is more than one word";
    if (typed.size() > records::kNameMax)
        return "the name " + quotedText(typed) + " holds " + std::to_string(typed.size()) +
               " bytes; the field takes at most 11";
    std::copy(typed.begin(), typed.end(), rec.name.begin());
    if (!records::marksFit(rec.maths, rec.physics, rec.chemistry))
        return "the marks add up to a total outside -2147483648 to 2147483647";
    records::computeDerived(rec);
    if (at_[total] >= 0) {
        auto given = wholeNumber(field(total));
        if (!given || *given != rec.total)
            return "total " + quotedText(field(total)) + " is not the sum of the marks, " +
                   std::to_string(rec.total);
    }
    if (at_[average] >= 0) {
        const std::string text(trimmed(field(average)));
        char* end = nullptr;
        const double given = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || static_cast<float>(given) != rec.average)
            return "average " + quotedText(field(average)) + " is not the total divided by 3, " +
                   std::to_string(rec.total / 3);
    }
    return std::nullopt;
}

} // namespace csv
