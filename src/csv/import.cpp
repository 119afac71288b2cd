// Import: the CSV read once, every row checked and the records it gives kept in a scratch file
// beside the data file; then, when no row was refused, the data file replaced under its lock by
// a version that holds its records and those, where no roll number would be held twice (looked
// at under the lock); or, for a replace, by the rows alone, once its plan is shown and, where it
// changes or removes records, confirmed, and only where the locked file still holds the records
// the plan was worked out for.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/commands.hpp"
#include "csv/confirm.hpp"
#include "csv/header.hpp"
#include "csv/plan.hpp"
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

// What the reader found wrong with the last row, or nothing.
std::optional<std::string> readerRefusal(const CsvReader& reader, CsvEncoding encoding) {
    using Undecoded = CsvReader::Undecoded;
    if (reader.unclosedQuote()) return "a quote is opened and never closed";
    if (reader.tooMany())
        return "the row has more than " + std::to_string(CsvReader::kMostFields) + " fields";
    if (reader.tooLong())
        return "a field is longer than " + std::to_string(CsvReader::kLongestField) + " bytes";
    switch (reader.undecoded()) {
    case Undecoded::none:
        break;
    case Undecoded::codePageByte:
        return "the row holds a byte that " + std::string(nameOf(encoding)) + " leaves undefined";
    case Undecoded::loneSurrogate:
        return "the row holds half of a UTF-16 surrogate pair, which is no character";
    case Undecoded::cutAtEnd:
        return "the file ends in the middle of a UTF-16 character";
    }
    return std::nullopt;
}

// What the file's byte-order mark overruled or stood for, where that is worth a notice.
void tellMark(const CsvReader& reader, const ImportOptions& options, const std::string& source) {
    using Mark = CsvReader::Mark;
    const CsvEncoding given = options.csvEncoding;
    const bool named = given.utf16 != CsvEncoding::Utf16::no || given.bytes != Encoding::utf8;
    std::string_view readAs;
    switch (reader.mark()) {
    case Mark::none:
        return;
    case Mark::utf8AsText:
        tell(source + " begins with \"\u00EF\u00BB\u00BF\", a UTF-8 byte-order mark that a "
                      "spreadsheet read as cp1252 text: it is taken as the mark");
        return;
    case Mark::utf8:
        readAs = "UTF-8";
        break;
    case Mark::utf16le:
        readAs = "UTF-16LE";
        break;
    case Mark::utf16be:
        readAs = "UTF-16BE";
        break;
    }
    const bool same =
        (reader.mark() == Mark::utf16le && given.utf16 == CsvEncoding::Utf16::little) ||
        (reader.mark() == Mark::utf16be && given.utf16 == CsvEncoding::Utf16::big);
    if (named && !same)
        tell(source + " begins with a " + std::string(readAs) + " byte-order mark: it is read as " +
             std::string(readAs) + ", not as " + std::string(nameOf(given)));
}

// Names that look like UTF-8 read as cp1252 by a spreadsheet, told for the first few rows.
class MisreadNames {
public:
    // Where the CSV is read in a code page that was named, its bytes may be UTF-8 itself.
    explicit MisreadNames(bool codePageNamed) : codePageNamed_(codePageNamed) {}

    void note(std::string_view name, long line, const std::string& source) {
        const auto was = misreadUtf8(name);
        if (!was || ++count_ > kTold) return;
        std::string told = source + ":" + std::to_string(line) + ": the name " + quoted(name) +
                           " looks like " + quoted(*was) +
                           " in UTF-8 that a spreadsheet read as cp1252; it is taken as it "
                           "stands. ";
        if (codePageNamed_)
            told += "Where the CSV is UTF-8, leave out --csv-encoding; else, to ";
        else
            told += "To ";
        told += "keep names whole, open the CSV as UTF-8 (see SPREADSHEETS in the manual of "
                "rollbook-csv)";
        tell(told);
    }
    void tellRest(const std::string& source) const {
        if (count_ > kTold)
            tell(source + ": " + std::to_string(count_ - kTold) +
                 " more names look like UTF-8 read as cp1252");
    }

private:
    static constexpr long long kTold = 20;
    bool codePageNamed_;
    long long count_ = 0;
};

// "in.csv:3: <text>", for what concerns one line.
void tellLine(const std::string& source, long line, std::string_view text) {
    std::string told = source;
    told += ':';
    told += std::to_string(line);
    told += ": ";
    told += text;
    tell(told);
}

// A row before the header that holds nothing but separators and blanks: a sheet's emptied row,
// saved with semicolons or tabs and split at commas while no separator is chosen.
bool isEmptiedRow(const Row& fields) {
    return std::all_of(fields.begin(), fields.end(), [](std::string_view f) {
        return f.find_first_not_of(" \t;,") == std::string_view::npos;
    });
}

// The header's refusal, with what it read and why.
std::string headerRefused(const std::string& reason, const Row& fields, const CsvReader& reader,
                          const ImportOptions& options, bool causeTold) {
    const bool decoded = options.csvEncoding.utf16 != CsvEncoding::Utf16::no ||
                         options.csvEncoding.bytes != Encoding::utf8 ||
                         reader.mark() == CsvReader::Mark::utf16le ||
                         reader.mark() == CsvReader::Mark::utf16be;
    const char separator = reader.separator() == kChosenByHeader ? ',' : reader.separator();
    return headerRefusal(reason, fields, {separator, options.csvEncoding, decoded}, causeTold);
}

// Reads the rows up to the header, and the header into `columns`: the mark told, PowerShell's
// "#TYPE" line and blank rows passed over. False where no header serves, told as a refusal, or
// where the file ends first.
bool readHeader(CsvReader& reader, const ImportOptions& options, const std::string& source,
                Columns& columns, Checked& checked) {
    Row fields;
    std::vector<std::string> leftOut;
    long line = 0;
    while (reader.next(fields, line)) {
        if (line == 1) tellMark(reader, options, source);
        // Windows PowerShell's Export-Csv and ConvertTo-Csv write their "#TYPE" line first.
        if (line == 1 && fields[0].starts_with("#TYPE")) continue;
        std::optional<std::string> refused = readerRefusal(reader, options.csvEncoding);
        const bool causeTold = refused.has_value(); // by the reader's own reason
        if (!refused && isEmptiedRow(fields)) continue;
        if (!refused) refused = columns.read(fields, leftOut);
        if (refused) {
            tellLine(source, line, headerRefused(*refused, fields, reader, options, causeTold));
            ++checked.refusals;
            return false;
        }
        for (const std::string& column : leftOut)
            tellLine(source, line, column + "; it is left out");
        return true;
    }
    return false;
}

// The one pass over the rows: each refused one told with its line, each accepted one encoded
// into `scratch`.
Checked checkRows(platform::File& csv, const ImportOptions& options, platform::File& scratch) {
    const std::string source = csvName(options.csvPath);
    Checked checked;
    CsvReader reader(csv, {options.csvEncoding, options.separator, "rollno"});
    store::RecordWriter<platform::File> out(scratch);
    Row fields;
    Columns columns;
    MisreadNames misread(options.csvEncoding.utf16 == CsvEncoding::Utf16::no &&
                         options.csvEncoding.bytes != Encoding::utf8);
    const bool header = readHeader(reader, options, source, columns, checked);
    long line = 0;
    while (header && reader.next(fields, line)) {
        store::studentRecord rec;
        std::optional<std::string> refused = readerRefusal(reader, options.csvEncoding);
        if (!refused && isBlankRow(fields)) continue;
        if (!refused) refused = columns.record(fields, options.encoding, rec);
        if (refused) {
            tellLine(source, line, *refused);
            ++checked.refusals;
            continue;
        }
        misread.note(columns.nameIn(fields), line, source);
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
    } else if (!header && checked.refusals == 0) {
        tellLine(source, 1, "the file has no header");
        ++checked.refusals;
    }
    misread.tellRest(source);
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

// The roll numbers that keep an import out, and how to bring the rows in all the same.
void tellRepeats(const RepeatedRolls& repeats, const std::string& source,
                 const std::string& dataName) {
    if (!repeats.held().empty())
        tell(dataName + " holds these roll numbers of " + source +
             " already: " + repeats.held().text());
    if (!repeats.repeated().empty())
        tell(source + " holds these roll numbers more than once: " + repeats.repeated().text());
    tell("nothing was added: an import adds no roll number twice (--allow-repeats adds the rows "
         "all the same; rollbook-csv replace makes " +
         source + " the whole of " + dataName + ")");
}

// A plain import: refused where a roll number would be held twice, unless that is allowed; the
// data file's roll numbers looked at under the lock, so that what the refusal names is what the
// file holds as the import would have written.
int addRecords(const ImportOptions& options, platform::File& scratch, const Checked& checked,
               const std::string& done) {
    const std::string source = csvName(options.csvPath);
    const std::string dataName = shown(options.dataPath);
    RepeatedRolls repeats(options.dataPath);
    store::LockedLook look;
    bool lookFailed = false;
    if (!options.allowRepeats) {
        if (!repeats.readRows(scratch)) {
            tellFileFailure("write a scratch file beside", options.dataPath, repeats.error());
            tell("nothing was added");
            return 1;
        }
        if (!repeats.repeated().empty()) {
            // Refused already: what the file holds is told as well, read without the lock.
            platform::File data;
            if (store::openDataFile(data, platform::File::Mode::read, options.dataPath) ==
                    store::DataOpen::opened &&
                !repeats.readData(data)) {
                tellFileFailure("read", options.dataPath, repeats.error());
                tell("nothing was added");
                return 1;
            }
            tellRepeats(repeats, source, dataName);
            return 1;
        }
        look = [&](platform::File& data) {
            lookFailed = !repeats.readData(data);
            return !lookFailed && repeats.held().empty();
        };
    }
    const store::AppendOutcome outcome = store::appendByReplacing(
        scratch, options.dataPath, waitingFor(dataName, options.waitMs), look);
    if (outcome.stage == store::AppendOutcome::Stage::calledOff) {
        if (lookFailed) {
            tellFileFailure("read", options.dataPath, repeats.error());
            tell("nothing was added");
        } else {
            tellRepeats(repeats, source, dataName);
        }
        return 1;
    }
    tellDropped(options.dataPath, outcome.dropped);
    return toldOutcome(options, checked, outcome, done);
}

// Whether the plan may be applied: at once where it takes nothing away or is confirmed by the
// option, else as the person at the console answers; told where not.
bool confirmed(const ImportOptions& options, const ReplacePlan& plan) {
    if (!plan.changesOrRemoves() || options.yes) return true;
    switch (ask("change and remove records as planned? [y/N] ")) {
    case Answer::yes:
        return true;
    case Answer::no:
        tell("nothing was changed");
        return false;
    case Answer::noConsole:
        break;
    }
    tell("the plan changes or removes records, and there is no console to ask; nothing was "
         "changed (--yes applies the plan, --dry-run shows it alone)");
    return false;
}

// A replace: its plan worked out and shown, confirmed where it changes or removes records, and
// written only where the file under the lock still holds the records the plan was worked out
// for.
int replaceRecords(const ImportOptions& options, platform::File& scratch, const Checked& checked,
                   const std::string& done) {
    const std::string dataName = shown(options.dataPath);
    ReplacePlan plan;
    PlanFailure failure;
    if (!workOutPlan(options.dataPath, scratch, plan, failure)) {
        tellFileFailure(failure.scratch ? "write a scratch file beside" : "read", options.dataPath,
                        failure.err);
        tell("nothing was changed");
        return 1;
    }
    output::showAsIs(planText(plan, dataName, csvName(options.csvPath)));
    output::out().flush();
    if (options.dryRun) return 0;
    if (!confirmed(options, plan)) return 1;
    bool lookFailed = false;
    int lookErr = 0;
    const auto look = [&](platform::File& data) {
        std::uint64_t now = 0;
        lookFailed = !fingerprintOf(data, now, lookErr);
        return !lookFailed && now == plan.fingerprint;
    };
    const store::AppendOutcome outcome = store::replaceAllRecords(
        scratch, options.dataPath, waitingFor(dataName, options.waitMs), look);
    if (outcome.stage == store::AppendOutcome::Stage::calledOff) {
        if (lookFailed)
            tellFileFailure("read", options.dataPath, lookErr);
        else
            tell(dataName + " was changed by another session after the plan was worked out; run "
                            "the replace again for the plan as the file is now");
        tell("nothing was changed");
        return 1;
    }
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
    const Checked checked = checkRows(csv, options, scratch);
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
    return addRecords(options, scratch, checked, count + " added to " + dataName);
}

} // namespace csv
