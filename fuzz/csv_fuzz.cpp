// Feeds an arbitrary file to rollbook-csv's reader and row checks, in every encoding a name may
// be stored in, every encoding a CSV may be read in and every separator, given or chosen by
// the header: lines only go forward, no field is kept past its bound nor any row past its
// count, every accepted row is a record whose derived fields hold, every accepted name holds
// no control byte and, converted back to UTF-8 and quoted as an export writes it, reads back
// as the field it came from, and every text a message echoes is free of control bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "csv/encoding.hpp"
#include "csv/rfc4180.hpp"
#include "csv/rows.hpp"
#include "csv/tell.hpp"
#include "platform/file.hpp"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

void writeFile(const std::string& path, const void* data, std::size_t size) {
    platform::File file;
    require(file.open(path.c_str(), platform::File::Mode::readWriteCreate) && file.truncate(0));
    require(file.write(data, size) && file.close());
}

// The name as an export writes it, below a header as in every export, read back by the
// reader. (At the very start of a file, a name that begins with U+FEFF would read as a
// byte-order mark; an export never starts with a name.)
void requireRoundTrip(const std::string& path, std::string_view name, char separator) {
    std::string text = "name\r\n";
    csv::appendField(text, name, separator);
    text += "\r\n";
    writeFile(path, text.data(), text.size());
    platform::File file;
    require(file.open(path.c_str(), platform::File::Mode::read));
    csv::ReaderOptions options;
    options.separator = separator;
    csv::CsvReader reader(file, options);
    std::vector<std::string_view> fields;
    long at = 0;
    require(reader.next(fields, at) && reader.next(fields, at) && fields.size() == 1 &&
            fields[0] == name);
}

} // namespace

// No byte of a shown text can start an escape sequence.
void requireShowable(std::string_view text) {
    const std::string safe = csv::shown(text);
    for (char c : safe)
        require(!store::isControlByte(c));
    require(csv::isValidUtf8(safe));
}

// The reader takes most rows in place, split at their separators, and any other a byte at a
// time: read both ways, every input gives the same rows, lines and marks.
void requireBothWaysAgree(const std::string& path, csv::ReaderOptions options) {
    platform::File inPlaceFile;
    platform::File byteFile;
    require(inPlaceFile.open(path.c_str(), platform::File::Mode::read) &&
            byteFile.open(path.c_str(), platform::File::Mode::read));
    csv::CsvReader inPlace(inPlaceFile, options);
    options.inPlace = false;
    csv::CsvReader byByte(byteFile, options);
    std::vector<std::string_view> a;
    std::vector<std::string_view> b;
    long lineA = 0;
    long lineB = 0;
    for (;;) {
        const bool moreA = inPlace.next(a, lineA);
        require(moreA == byByte.next(b, lineB));
        if (!moreA) break;
        require(a == b && lineA == lineB);
        require(inPlace.unclosedQuote() == byByte.unclosedQuote() &&
                inPlace.tooLong() == byByte.tooLong() && inPlace.tooMany() == byByte.tooMany() &&
                inPlace.undecoded() == byByte.undecoded() && inPlace.mark() == byByte.mark() &&
                inPlace.separator() == byByte.separator());
    }
}

// The reader's options for an input, from its size, so that each gets its turn.
csv::ReaderOptions optionsFor(std::size_t size) {
    using Utf16 = csv::CsvEncoding::Utf16;
    constexpr csv::CsvEncoding kCsvEncodings[] = {{csv::Encoding::utf8, Utf16::no},
                                                  {csv::Encoding::cp1252, Utf16::no},
                                                  {csv::Encoding::utf8, Utf16::little},
                                                  {csv::Encoding::utf8, Utf16::big}};
    constexpr char kSeparators[] = {',', ';', '\t', csv::kChosenByHeader};
    csv::ReaderOptions options;
    options.encoding = kCsvEncodings[size / 5 % std::size(kCsvEncodings)];
    options.separator = kSeparators[size / 20 % std::size(kSeparators)];
    options.headerKey = "rollno";
    return options;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/rollbook-fuzz-" + std::to_string(::getpid()) + ".csv";
    static const std::string back = path + ".name";
    writeFile(path, data, size);
    const csv::ReaderOptions options = optionsFor(size);
    requireBothWaysAgree(path, options);
    platform::File file;
    require(file.open(path.c_str(), platform::File::Mode::read));
    csv::CsvReader reader(file, options);
    csv::Columns columns;
    std::vector<std::string_view> fields;
    long line = 0;
    long last = 0;
    bool header = true;
    std::vector<std::string> leftOut;
    // The encoding that this input is checked in, from its size, so that each gets its turn.
    const csv::Encoding encoding = csv::kEncodings[size % std::size(csv::kEncodings)];
    while (reader.next(fields, line)) {
        require(line >= last && !fields.empty() && fields.size() <= csv::CsvReader::kMostFields);
        last = line;
        for (const auto& field : fields) {
            require(field.size() <= csv::CsvReader::kLongestField);
            requireShowable(field);
        }
        if (csv::isBlankRow(fields)) continue;
        if (header) {
            if (columns.read(fields, leftOut)) break;
            for (const auto& notice : leftOut)
                requireShowable(notice);
            header = false;
            continue;
        }
        store::studentRecord rec;
        if (auto refused = columns.record(fields, encoding, rec)) {
            requireShowable(*refused);
            continue;
        }
        require(std::int64_t{rec.total} == std::int64_t{rec.maths} + rec.physics + rec.chemistry);
        require(rec.average == static_cast<float>(rec.total / 3));
        const std::string_view name = store::nameOf(rec);
        require(!name.empty() && name.size() <= store::kNameMax);
        for (char c : name)
            require(!store::isControlByte(c));
        std::string utf8;
        require(csv::toUtf8(encoding, name, utf8));
        const char separator = reader.separator();
        requireRoundTrip(back, utf8, separator == csv::kChosenByHeader ? ',' : separator);
    }
    require(!reader.failed());
    return 0;
}
