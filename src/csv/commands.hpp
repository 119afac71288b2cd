// rollbook-csv's two commands: the records of a data file out as CSV, and the rows of a CSV
// file in as records. Each gives the program's exit status: 0 when done, 1 on a refused input
// or a file failure, told on the standard error.
#pragma once

#include "csv/encoding.hpp"

namespace csv {

// The header line of an export, and the columns an import knows, in this order.
inline constexpr const char* kHeader = "rollno,name,age,maths,physics,chemistry,total,average";

// What the CSV file of an import is when it is given as "-": the standard input.
inline constexpr const char* kStandardInput = "-";

struct ExportOptions {
    const char* dataPath;
    Encoding encoding; // of the names in the data file; the CSV is UTF-8
    bool byteOrderMark = false;
    const char* outputPath = nullptr; // a file to write instead of the standard output
    char separator = ',';             // of the CSV's fields
    // Whether the rows go to a terminal, where a name's control characters are shown as '?'
    // rather than let act on it; to a file or a pipe every byte goes as the record holds it.
    bool toTerminal = false;
};

// Writes every record of the data file to the standard output, or to the output file: the
// header, then one line per record in file order, with CR LF line ends. A name that is not
// valid in the encoding stops the export there, named by its roll number. An output file is
// written as a sibling, synced and renamed over it, so that an export that fails or is ended by
// a signal leaves the file as it was; one that is the data file itself (by any of its names) is
// refused.
int exportRecords(const ExportOptions& options);

// How long an import waits by default for another session's change: longer than a change of
// millions of records takes, shorter than a script's user waits without a word.
inline constexpr long long kDefaultWaitMs = 60000;

struct ImportOptions {
    const char* csvPath; // kStandardInput for the standard input
    const char* dataPath;
    Encoding encoding;         // the names are stored in it
    bool replace = false;      // the rows become the whole data file, instead of being added
    CsvEncoding csvEncoding{}; // the CSV's own, where it has no byte-order mark
    char separator = '\0';     // of the CSV's fields; '\0' where the header chooses it
    // How long to wait for another session's change of the data file before giving up.
    long long waitMs = kDefaultWaitMs;
    bool allowRepeats = false; // an import adds rows whose roll numbers are held already
    bool yes = false;          // a replace applies its plan without asking
    bool dryRun = false;       // a replace shows its plan and writes nothing
};

// Adds the rows of the CSV file to the data file as records: every row is checked first, and
// one refused row keeps all of them out, as does a roll number that the rows repeat or that the
// data file holds already (unless allowRepeats); then the data file is replaced by a version
// that holds its records and the new ones, so that no reader ever sees the import half done.
// With `replace`, the new version holds the rows alone: the round trip of a spreadsheet, where an
// exported file is edited and brought back whole. A replace shows its plan by roll number on
// the standard output first, and applies a plan that changes or removes records only when it
// is confirmed (`yes`, or the answer at the console), and only to the records it was worked out
// for. A DATAFILE that is no data file (the
// password file, a lock file, a file that is no whole number of records) is refused first.
int importRecords(const ImportOptions& options);

} // namespace csv
