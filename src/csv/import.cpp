// Import: the CSV read once, every row checked and the records it gives kept in a scratch file
// beside the data file; then, when no row was refused, the data file replaced under its lock by
// a version that holds its records and those (the rows whose roll numbers it held already
// told); or, for a replace, by the rows alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/commands.hpp"
#include "csv/repeats.hpp"
#include "csv/rfc4180.hpp"
#include "csv/rows.hpp"
#include "csv/tell.hpp"
#include "output/output.hpp"
#include "platform/file.hpp"
#include "store/append.hpp"
#include "store/data_file.hpp"
#include "store/record_writer.hpp"

namespace csv {
namespace {

// The CSV file's name as messages give it.
std::string csvName(const char* csvPath) {
    return csvPath == std::string_view(kStandardInput) ? "standard input" : shown(csvPath);
}

bool openCsv(const char* csvPath, platform::File& file) {
    if (csvPath == std::string_view(kStandardInput)) return file.openStandardInput();
    return file.open(csvPath, platform::File::Mode::readStream);
}

// What the check of every row found.
struct Checked {
    long long rows = 0;
    long long refusals = 0;
    bool failed = false;          // the CSV or the scratch file could not be read or written: told
    std::int32_t firstRollno = 0; // of the first and last records, for an outcome not known
    std::int32_t lastRollno = 0;
};

// The one pass over the rows: each refused one told with its line, each accepted one encoded
// into `scratch` and noted in `repeats`.
Checked checkRows(platform::File& csv, const ImportOptions& options, platform::File& scratch,
                  RepeatedRolls& repeats) {
    const std::string source = csvName(options.csvPath);
    Checked checked;
    // "in.csv:3: <text>", for what concerns one line.
    auto tellLine = [&](long line, std::string_view text) {
        std::string told = source;
        told += ':';
        told += std::to_string(line);
        told += ": ";
        told += text;
        tell(told);
    };
    auto refuse = [&](long line, const std::string& reason) {
        tellLine(line, reason);
        ++checked.refusals;
    };
    CsvReader reader(csv, true, options.csvEncoding);
    store::RecordWriter<platform::File> out(scratch);
    Row fields;
    std::vector<std::string> leftOut;
    Columns columns;
    bool header = true;
    long line = 0;
    while (reader.next(fields, line)) {
        std::optional<std::string> refused;
        store::studentRecord rec;
        if (reader.unclosedQuote())
            refused = "a quote is opened and never closed";
        else if (reader.tooMany())
            refused = "the row has more than " + std::to_string(CsvReader::kMostFields) + " fields";
        else if (reader.tooLong())
            refused =
                "a field is longer than " + std::to_string(CsvReader::kLongestField) + " bytes";
        else if (isBlankRow(fields))
            continue; // before the header too
        else if (header)
            refused = columns.read(fields, leftOut);
        else
            refused = columns.record(fields, options.encoding, rec);
        if (refused) {
            refuse(line, *refused);
            if (header) return checked; // without a header no row can be read
            continue;
        }
        if (header) {
            for (const std::string& column : leftOut)
                tellLine(line, column + "; it is left out");
            header = false;
            continue;
        }
        repeats.note(rec.rollno, line);
        if (++checked.rows == 1) checked.firstRollno = rec.rollno;
        checked.lastRollno = rec.rollno;
        store::RecordBytes bytes{};
        store::encode(rec, bytes.data());
        if (!out.putBytes(bytes.data())) break;
    }
    if (reader.failed()) {
        tellFileFailure("read", source, reader.error());
        checked.failed = true;
    } else if (!out.flush()) {
        tellFileFailure("write a scratch file beside", options.dataPath, scratch.error());
        checked.failed = true;
    } else if (header) {
        refuse(1, "the file has no header");
    }
    return checked;
}

void tellDropped(const char* dataPath, long long bytes) {
    if (bytes == 0) return;
    tell(shown(dataPath) + " ends in a piece of " + std::to_string(bytes) +
         " bytes, shorter than a record: it is no record and is dropped");
}

// Why the file at dataPath is no file of records to add to, or nothing: the password file and
// the lock files by their names, any other file by a size that is no whole number of records.
std::optional<std::string> notADataFile(const char* dataPath) {
    std::string_view name = dataPath;
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name == "password.txt") return shown(dataPath) + " is the password file, no data file";
    if (name.ends_with(".lock") || name.find(".rollbook-new.") != std::string_view::npos)
        return shown(dataPath) + " is a file of rollbook's own, no data file";
    platform::File data;
    long long size = 0;
    if (!data.open(dataPath, platform::File::Mode::read) || !data.size(size) ||
        size % static_cast<long long>(store::kRecordSize) == 0)
        return std::nullopt; // a missing one is made; one that cannot be read is told later
    return shown(dataPath) + " is no data file: its " + std::to_string(size) +
           " bytes are no whole number of " + std::to_string(store::kRecordSize) + "-byte records";
}

std::string secondsOf(long long waitMs) {
    return std::to_string(waitMs / 1000) + " s";
}

// How an import waits for another session's change of the data file: told once, for at most
// waitMs.
store::OnWait waitingFor(const std::string& dataName, long long waitMs) {
    return store::OnWait{[dataName, waitMs](const std::string& holder) {
                             tell(output::waitingText(dataName, holder) +
                                  "; waiting until it is done, for at most " + secondsOf(waitMs));
                         },
                         waitMs};
}

// Tells an import that gave up its wait for the lock, as SQLite tells a database locked past its
// busy timeout; false for any other outcome.
bool toldLockHeld(const store::AppendOutcome& outcome, const std::string& dataName,
                  long long waitMs, const std::string& nothing) {
    if (outcome.stage != store::AppendOutcome::Stage::open || outcome.err != platform::kLockHeld)
        return false;
    tell(dataName + " is locked: another session kept changing it for all of " + secondsOf(waitMs) +
         "; " + nothing + " (--wait SECONDS waits longer)");
    return true;
}

// What a change that the store wrote (or did not) left, told: 0 when it is done.
int toldOutcome(const ImportOptions& options, const Checked& checked,
                const store::AppendOutcome& outcome, const std::string& done) {
    using Stage = store::AppendOutcome::Stage;
    const std::string dataName = shown(options.dataPath);
    if (outcome.stage == Stage::unknown) {
        tellFileFailure("write a new", outcome.file, outcome.err);
        tell(std::string(options.replace ? "the records may have replaced those of the file"
                                         : "the records may have been added") +
             ": look for the roll numbers of the first and the last row, " +
             std::to_string(checked.firstRollno) + " and " + std::to_string(checked.lastRollno) +
             ", in " + dataName + " before importing again");
        return 1;
    }
    if (outcome.stage == Stage::notDurable) {
        tell(output::notDurableText(done, dataName, outcome.err));
        return 1;
    }
    if (toldLockHeld(outcome, dataName, options.waitMs,
                     options.replace ? "nothing was changed" : "nothing was added"))
        return 1;
    if (outcome.stage != Stage::done) {
        tellFileFailure(outcome.stage == Stage::open ? "open" : "write a new", outcome.file,
                        outcome.err);
        tell(options.replace ? "nothing was changed" : "nothing was added");
        return 1;
    }
    tell(done);
    return 0;
}

// A plain import: the rows added, and those whose roll numbers the data file held already told.
int addRecords(const ImportOptions& options, platform::File& scratch, const Checked& checked,
               RepeatedRolls& repeats, const std::string& done) {
    const store::AppendOutcome outcome = store::appendByReplacing(
        scratch, options.dataPath, waitingFor(shown(options.dataPath), options.waitMs));
    tellDropped(options.dataPath, outcome.dropped);
    if (outcome.stage == store::AppendOutcome::Stage::done)
        repeats.tell(options.dataPath, csvName(options.csvPath));
    return toldOutcome(options, checked, outcome, done);
}

// A replace: the rows become the whole data file.
int replaceRecords(const ImportOptions& options, platform::File& scratch, const Checked& checked,
                   const std::string& done) {
    const store::AppendOutcome outcome = store::replaceAllRecords(
        scratch, options.dataPath, waitingFor(shown(options.dataPath), options.waitMs));
    return toldOutcome(options, checked, outcome, done);
}

} // namespace

int importRecords(const ImportOptions& options) {
    const std::string nothing = options.replace ? "nothing was changed" : "nothing was added";
    if (auto refused = notADataFile(options.dataPath)) {
        tell(*refused + "; " + nothing);
        return 1;
    }
    platform::File csv;
    if (!openCsv(options.csvPath, csv)) {
        tellFileFailure("read", csvName(options.csvPath), csv.error());
        return 1;
    }
    if (store::isTheDataFile(csv, options.dataPath)) {
        tell(csvName(options.csvPath) + " is the data file " + shown(options.dataPath) +
             " itself; nothing was added");
        return 1;
    }
    platform::File scratch;
    if (!scratch.openScratch(options.dataPath)) {
        tellFileFailure("create a scratch file beside", options.dataPath, scratch.error());
        return 1;
    }
    // A plain import tells the rows whose roll numbers the file holds already; a replace has
    // no such rows, as the file's records go.
    RepeatedRolls repeats;
    if (!options.replace) (void)repeats.readFile(options.dataPath);
    const Checked checked = checkRows(csv, options, scratch, repeats);
    if (checked.failed) return 1;
    if (checked.refusals > 0) {
        tell(nothing + ": " + std::to_string(checked.refusals) +
             (checked.refusals == 1 ? " row was refused" : " rows were refused"));
        return 1;
    }
    const std::string dataName = shown(options.dataPath);
    const std::string count =
        std::to_string(checked.rows) + (checked.rows == 1 ? " record" : " records");
    if (options.replace)
        return replaceRecords(options, scratch, checked,
                              dataName + " now holds the " + count + " of " +
                                  csvName(options.csvPath) + " alone");
    if (checked.rows == 0) { // nothing to add: the data file stays as it is
        tell(count + " added to " + dataName);
        return 0;
    }
    return addRecords(options, scratch, checked, repeats, count + " added to " + dataName);
}

} // namespace csv
