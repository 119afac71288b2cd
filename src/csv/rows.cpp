// The header's columns by name, and each field checked: whole numbers in the 32-bit range, a
// name that fits the field, marks whose total fits, and total and average, where given, equal
// to what the marks make.
#include "csv/rows.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "csv/tell.hpp"
#include "store/fields.hpp"

namespace csv {
namespace {

constexpr std::array<std::string_view, Columns::kKnown> kNames = {
    "rollno", "name", "age", "maths", "physics", "chemistry", "total", "average"};
enum Column : std::size_t { rollno, name, age, maths, physics, chemistry, total, average };
constexpr std::size_t kRequired = 6; // all but total and average

// A field without the blanks and tabs around it, which no field keeps.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string_view fieldAt(const Row& row, int at) {
    return at < 0 ? std::string_view() : trimmed(row[static_cast<std::size_t>(at)]);
}

// An average as the export writes it: a whole number by the digit rule of number entry, with
// an optional fraction of digits (no exponent, no hexadecimal, no blanks inside).
std::optional<double> averageNumber(std::string_view text) {
    const std::size_t point = text.find('.');
    const auto whole = store::wholeNumber(text.substr(0, point));
    if (!whole) return std::nullopt;
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    if (!std::all_of(fraction.begin(), fraction.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; }))
        return std::nullopt;
    // A fraction of zeros, as every export writes it, is the whole number exactly.
    if (fraction.find_first_not_of('0') == std::string_view::npos) return *whole;
    return std::strtod(std::string(text).c_str(), nullptr);
}

// Whether an average cell is the total divided by 3 as a spreadsheet computes it, to the
// precision that the cell shows, rounded or cut there: 81.67 or 81.66666666666667 for a total
// of 245 (and 82 or 81 with no fraction). Exact, digit by digit: the fraction of a third is a
// run of one digit.
bool spreadsheetAverage(std::string_view cell, std::int32_t total) {
    const bool negative = !cell.empty() && cell[0] == '-';
    if (!cell.empty() && (cell[0] == '-' || cell[0] == '+')) cell.remove_prefix(1);
    const std::size_t point = cell.find('.');
    const std::string_view whole = cell.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : cell.substr(point + 1);
    auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
    };
    if (whole.empty() || !digits(whole) || !digits(fraction) || whole.size() > 10) return false;
    const long long magnitude = total < 0 ? -static_cast<long long>(total) : total;
    const long long third = magnitude / 3;
    const long long rest = magnitude % 3;
    if (negative != (total < 0) && magnitude != 0) return false;
    const long long shown = std::stoll(std::string(whole));
    if (fraction.empty()) return shown == third || shown == third + (rest == 2 ? 1 : 0);
    if (shown != third) return false;
    const char repeated = rest == 0 ? '0' : rest == 1 ? '3' : '6';
    const std::string cut(fraction.size(), repeated);
    std::string rounded = cut;
    if (rest == 2) rounded.back() = '7';
    return fraction == cut || fraction == rounded;
}

// The total divided by 3 to two decimals, rounded, as a sheet shows it ("83.33" for 250), and
// the whole number that the data file stores, for the message that refuses another average.
std::string expectedAverage(std::int32_t total) {
    const long long magnitude = total < 0 ? -static_cast<long long>(total) : total;
    // The hundredths of a third have a fraction of 0, 1/3 or 2/3: adding 1 before the division
    // rounds them to the nearest.
    const long long hundredths = (magnitude * 100 + 1) / 3;
    std::string figure = total < 0 && hundredths != 0 ? "-" : "";
    figure += std::to_string(hundredths / 100);
    figure += '.';
    figure += static_cast<char>('0' + hundredths % 100 / 10);
    figure += static_cast<char>('0' + hundredths % 10);
    return figure + " (stored as " + std::to_string(total / 3) + ")";
}

} // namespace

bool isBlankRow(const Row& row) {
    return std::all_of(row.begin(), row.end(),
                       [](std::string_view f) { return trimmed(f).empty(); });
}

std::optional<std::string> Columns::read(const Row& header, std::vector<std::string>& leftOut) {
    at_.fill(-1);
    count_ = header.size();
    for (std::size_t i = 0; i < header.size(); ++i) {
        const std::string label = lowered(trimmed(header[i]));
        const auto* known = std::find(kNames.begin(), kNames.end(), label);
        if (known == kNames.end()) {
            leftOut.push_back(label.empty() ? "column " + std::to_string(i + 1) + " has no name"
                                            : "the column " + quoted(trimmed(header[i])) +
                                                  " is no field of a record");
            continue;
        }
        auto& slot = at_[static_cast<std::size_t>(known - kNames.begin())];
        if (slot >= 0) return "the header names the column " + quoted(label) + " twice";
        slot = static_cast<int>(i);
    }
    for (std::size_t c = 0; c < kRequired; ++c)
        if (at_[c] < 0) return "the header has no column " + quoted(kNames[c]);
    return std::nullopt;
}

namespace {

// A name that is not all printable ASCII: what UTF-8 and the encoding refuse in it, or its bytes
// in the encoding, into `bytes`.
std::optional<std::string> convertedName(std::string_view typed, Encoding encoding,
                                         std::string& bytes) {
    using store::NameFault;
    // The record's own rule first, on the text as it came: a NUL or a control byte is one in
    // every encoding. Then what UTF-8 adds (its own controls, from U+0080 to U+009F).
    const NameFault fault = store::checkName(typed, store::NameText::codePage);
    if (fault == NameFault::nul) return "the name " + quoted(typed) + " holds a NUL byte";
    if (!isValidUtf8(typed))
        return "the name " + quoted(typed) +
               " is no valid UTF-8; a CSV in another encoding is read with --csv-encoding NAME";
    if (fault == NameFault::control || holdsControlCharacter(typed))
        return "the name " + quoted(typed) + " holds a control character";
    if (fromUtf8(encoding, typed, bytes) != FromUtf8::done)
        return "the name " + quoted(typed) + " holds a character that " +
               std::string(nameOf(encoding)) + " cannot hold";
    return std::nullopt;
}

} // namespace

std::optional<std::string> nameField(std::string_view typed, Encoding encoding,
                                     store::studentRecord& rec) {
    // Printable ASCII, as most names are, is the same bytes in every encoding.
    std::string converted;
    std::string_view bytes = typed;
    const bool ascii =
        std::all_of(typed.begin(), typed.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    if (!ascii) {
        if (auto refused = convertedName(typed, encoding, converted)) return refused;
        bytes = converted;
    }
    // The rule again on the stored bytes, whose length may differ from the text's.
    const auto text =
        encoding == Encoding::utf8 ? store::NameText::utf8 : store::NameText::codePage;
    switch (store::checkName(bytes, text)) {
    case store::NameFault::none:
        break;
    case store::NameFault::empty:
        return "the name is empty";
    case store::NameFault::tooLong:
        return "the name " + quoted(typed) + " holds " + std::to_string(bytes.size()) + " bytes" +
               (ascii || encoding == Encoding::utf8 ? "" : " in " + std::string(nameOf(encoding))) +
               "; the field takes at most 11";
    default: // what convertedName refused already
        return "the name " + quoted(typed) + " holds a control character";
    }
    rec.name.fill('\0');
    std::copy(bytes.begin(), bytes.end(), rec.name.begin());
    return std::nullopt;
}

std::optional<std::string> Columns::numbers(const Row& row, store::studentRecord& rec) const {
    const std::array<std::int32_t*, kKnown> slots = {
        &rec.rollno, nullptr, &rec.age, &rec.maths, &rec.physics, &rec.chemistry, nullptr, nullptr};
    for (std::size_t c = 0; c < kKnown; ++c) {
        if (slots[c] == nullptr) continue;
        const std::string_view text = fieldAt(row, at_[c]);
        auto value = store::wholeNumber(text);
        if (!value)
            return std::string(kNames[c]) + " " + quoted(text) +
                   " is no whole number from -2147483648 to 2147483647";
        *slots[c] = *value;
    }
    if (!store::marksFit(rec.maths, rec.physics, rec.chemistry))
        return "the marks add up to a total outside -2147483648 to 2147483647";
    return std::nullopt;
}

// The total and the average from the marks, and each that the row gives (an empty cell gives
// none) checked against them.
std::optional<std::string> Columns::derived(const Row& row, store::studentRecord& rec) const {
    store::computeDerived(rec);
    if (const std::string_view given = fieldAt(row, at_[total]); !given.empty()) {
        auto value = store::wholeNumber(given);
        if (!value || *value != rec.total)
            return "total " + quoted(given) + " is not the sum of the marks, " +
                   std::to_string(rec.total);
    }
    if (const std::string_view given = fieldAt(row, at_[average]); !given.empty()) {
        auto value = averageNumber(given);
        const bool programs = value && static_cast<float>(*value) == rec.average;
        if (!programs && !spreadsheetAverage(given, rec.total))
            return "average " + quoted(given) + " is not the total divided by 3, " +
                   expectedAverage(rec.total);
    }
    return std::nullopt;
}

std::string_view Columns::nameIn(const Row& row) const {
    return fieldAt(row, at_[name]);
}

std::optional<std::string> Columns::record(const Row& row, Encoding encoding,
                                           store::studentRecord& rec) const {
    if (row.size() != count_)
        return "the row has " + std::to_string(row.size()) + " fields, the header " +
               std::to_string(count_);
    rec = store::studentRecord{};
    if (auto refused = numbers(row, rec)) return refused;
    if (auto refused = nameField(fieldAt(row, at_[name]), encoding, rec)) return refused;
    return derived(row, rec);
}

} // namespace csv
