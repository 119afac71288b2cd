// Import: every row checked in a first pass, so that one refused row keeps all of them out;
// then the rows read again and appended as records under the data file's lock.
#include <string>
#include <vector>

#include "console/output.hpp"
#include "csv/rfc4180.hpp"
#include "csv/rows.hpp"
#include "csv/tell.hpp"
#include "csv/transfer.hpp"
#include "platform/file.hpp"
#include "records/append.hpp"

namespace csv {
namespace {

// One pass over the rows of the CSV file: each row that fits goes to `take` as a record, each
// refused one to `refuse` with its line. Gives the count of rows, or -1 when the file failed.
template <class Take, class Refuse>
long long eachRow(const char* csvPath, Take take, Refuse refuse) {
    platform::File file;
    if (!file.open(csvPath, platform::File::Mode::read)) {
        tellFileFailure("read", csvPath, file.error());
        return -1;
    }
    CsvReader reader(file);
    std::vector<std::string> fields;
    long line = 0;
    Columns columns;
    bool header = true;
    long long rows = 0;
    while (reader.next(fields, line)) {
        std::optional<std::string> refused;
        records::studentRecord rec;
        if (reader.unclosedQuote())
            refused = "a quote is opened and never closed";
        else if (reader.tooLong())
            refused =
                "a field is longer than " + std::to_string(CsvReader::kLongestField) + " bytes";
        else if (header)
            refused = columns.read(fields);
        else if (isBlankRow(fields))
            continue;
        else
            refused = columns.record(fields, rec);
        if (refused) {
            if (!refuse(line, *refused)) return rows;
        } else if (!header) {
            ++rows;
            if (!take(rec)) return rows;
        }
        if (header && refused) return rows; // without a header no row can be read
        header = false;
    }
    if (reader.failed()) {
        tellFileFailure("read", csvPath, reader.error());
        return -1;
    }
    if (header) refuse(1, "the file is empty: it has no header");
    return rows;
}

} // namespace

int importRecords(const char* csvPath, const char* dataPath) {
    long long refusals = 0;
    const long long rows = eachRow(
        csvPath, [](const records::studentRecord&) { return true; },
        [&](long line, const std::string& reason) {
            tell(std::string(csvPath) + ":" + std::to_string(line) + ": " + reason);
            ++refusals;
            return true;
        });
    if (rows < 0) return 1;
    if (refusals > 0) {
        tell("nothing was added: " + std::to_string(refusals) +
             (refusals == 1 ? " row was refused" : " rows were refused"));
        return 1;
    }
    using Stage = records::AppendOutcome::Stage;
    const records::AppendOutcome outcome = records::appendRecords(
        [&](records::RecordWriter<platform::File>& out) {
            bool changed = false;
            const long long again = eachRow(
                csvPath,
                [&](const records::studentRecord& rec) {
                    records::RecordBytes bytes{};
                    records::encode(rec, bytes.data());
                    return out.putBytes(bytes.data());
                },
                [&](long, const std::string&) { return !(changed = true); });
            return again == rows && !changed && out.flush();
        },
        dataPath);
    if (outcome.stage == Stage::calledOff) {
        tell(std::string(csvPath) + " changed while it was read; nothing was added");
        return 1;
    }
    if (outcome.stage != Stage::done) {
        tellFileFailure(outcome.stage == Stage::open ? "open" : "write", outcome.file, outcome.err);
        tell("nothing was added");
        return 1;
    }
    auto& out = console::out();
    out.text(std::to_string(rows));
    out.text(rows == 1 ? " record added to " : " records added to ");
    out.text(dataPath);
    out.text("\n");
    return 0;
}

} // namespace csv
