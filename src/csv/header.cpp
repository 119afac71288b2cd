// The header joined again at its separator, cut to a line's length and made safe to show, and
// its likely cause found by what the header holds.
#include "csv/header.hpp"

#include <algorithm>

#include "csv/rfc4180.hpp"
#include "csv/tell.hpp"

namespace csv {
namespace {

constexpr std::size_t kShownBytes = 120;

std::string joined(const Row& header, char separator) {
    std::string text;
    for (std::size_t i = 0; i < header.size() && text.size() <= kShownBytes; ++i) {
        if (i > 0) text += separator;
        text += header[i];
    }
    return text;
}

// The text, cut after kShownBytes at the start of a character.
std::string cut(std::string text) {
    if (text.size() <= kShownBytes) return text;
    std::size_t at = kShownBytes;
    while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
        --at;
    text.resize(at);
    return text;
}

// A separator of kSeparators other than `used` at which the text splits into a field rollno.
char otherSeparator(std::string_view text, char used) {
    for (char candidate : kSeparators) {
        if (candidate == used) continue;
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = std::min(text.find(candidate, start), text.size());
            std::string field = lowered(text.substr(start, end - start));
            field.erase(0, field.find_first_not_of(" \t\""));
            field.erase(field.find_last_not_of(" \t\"") + 1);
            if (field == "rollno") return candidate;
            if (end == text.size()) break;
            start = end + 1;
        }
    }
    return '\0';
}

// The text of a byte-order mark that a program read as cp1252 or Latin-1 and wrote as UTF-8,
// or a second mark, at the start of the header.
bool beginsWithMarkText(std::string_view text) {
    for (std::string_view mark :
         {"\xEF\xBB\xBF", "\xC3\xAF\xC2\xBB\xC2\xBF", "\xC3\xBF\xC3\xBE", "\xC3\xBE\xC3\xBF"})
        if (text.starts_with(mark)) return true;
    return false;
}

std::string likelyCause(const Row& header, std::string_view text, const HeaderRead& read) {
    // With a column rollno, the separator and the encoding serve: a column is missing.
    const bool rollnoField = std::any_of(
        header.begin(), header.end(), [](std::string_view f) { return namesColumn(f, "rollno"); });
    if (rollnoField)
        return "the header must name rollno, name, age, maths, physics and chemistry, once each";
    if (text.find('\0') != std::string_view::npos)
        return "the file looks like UTF-16 without a byte-order mark: read it with "
               "--csv-encoding utf-16 (or utf-16be)";
    if (!read.decoded && !isValidUtf8(text))
        return "the file is no UTF-8: name its encoding with --csv-encoding (cp1252 for "
               "Excel's \"CSV (Comma delimited)\")";
    if (beginsWithMarkText(text))
        return "it begins with a byte-order mark that a program turned into text: delete "
               "those characters before rollno";
    const bool namesRollno = lowered(text).find("rollno") != std::string::npos;
    if (const char other = otherSeparator(text, read.separator); other != '\0') {
        std::string cause = "the fields are separated by ";
        cause += separatorName(other);
        cause += ", not ";
        cause += separatorName(read.separator);
        cause += ": give --separator ";
        if (other == '\t') {
            cause += "tab";
        } else {
            cause += '\'';
            cause += other;
            cause += '\'';
        }
        cause += ", or leave the option out";
        return cause;
    }
    if (namesRollno)
        return "its fields are separated by none of comma, semicolon and tab, the separators "
               "that rollbook-csv takes";
    return "the first row that is not blank must be the header: delete any title line or "
           "rows that a spreadsheet put above it";
}

} // namespace

std::string separatorName(char separator) {
    if (separator == '\t') return "tab";
    std::string name = "\"";
    name += separator;
    name += '"';
    return name;
}

std::string headerRefusal(std::string_view reason, const Row& header, const HeaderRead& read,
                          bool causeTold) {
    const std::string text = joined(header, read.separator);
    const std::string shownText = cut(text);
    std::string told(reason);
    told += ": the header reads ";
    told += quoted(shownText);
    if (shownText.size() < text.size()) told += " (its start)";
    if (causeTold) return told;
    told += "; ";
    told += likelyCause(header, text, read);
    return told;
}

} // namespace csv
