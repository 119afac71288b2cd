// Feeds an arbitrary file to rollbook-csv's reader and row checks: lines only go forward, no
// field is kept past its bound, every accepted row is a record whose derived fields hold, and
// every accepted name, quoted as an export writes it, reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "csv/rfc4180.hpp"
#include "csv/rows.hpp"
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

// The name as an export writes it, read back by the reader.
void requireRoundTrip(const std::string& path, std::string_view name) {
    std::string line;
    csv::appendField(line, name);
    line += "\r\n";
    writeFile(path, line.data(), line.size());
    platform::File file;
    require(file.open(path.c_str(), platform::File::Mode::read));
    csv::CsvReader reader(file);
    std::vector<std::string> fields;
    long at = 0;
    require(reader.next(fields, at) && fields.size() == 1 && fields[0] == name);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = "/tmp/rollbook-fuzz-" + std::to_string(::getpid()) + ".csv";
    static const std::string back = path + ".name";
    writeFile(path, data, size);
    platform::File file;
    require(file.open(path.c_str(), platform::File::Mode::read));
    csv::CsvReader reader(file);
    csv::Columns columns;
    std::vector<std::string> fields;
    long line = 0;
    long last = 0;
    bool header = true;
    while (reader.next(fields, line)) {
        require(line >= last && !fields.empty());
        last = line;
        for (const auto& field : fields)
            require(field.size() <= csv::CsvReader::kLongestField);
        if (header) {
            if (columns.read(fields)) break;
            header = false;
            continue;
        }
        records::studentRecord rec;
        if (csv::isBlankRow(fields) || columns.record(fields, rec)) continue;
        require(std::int64_t{rec.total} == std::int64_t{rec.maths} + rec.physics + rec.chemistry);
        require(rec.average == static_cast<float>(rec.total / 3));
        const std::string_view name = records::nameOf(rec);
        require(!name.empty() && name.size() <= records::kNameMax);
        requireRoundTrip(back, name);
    }
    require(!reader.failed());
    return 0;
}
