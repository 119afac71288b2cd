// rollbook-csv: the records of ROLLBOOK.DAT out to a spreadsheet and back, as CSV. A companion of
// rollbook that shares its record layout, its record pass and its file layer, and holds the same
// lock as rollbook's changes when it adds records.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/commands.hpp"
#include "csv/encoding.hpp"
#include "csv/tell.hpp"
#include "output/output.hpp"
#include "platform/file.hpp"
#include "store/data_file.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: rollbook-csv export [--encoding NAME] [--bom] [-o CSVFILE] [DATAFILE]\n"
    "       rollbook-csv import [--encoding NAME] [--csv-encoding NAME] [--wait SECONDS] CSVFILE\n"
    "                           [DATAFILE]\n"
    "       rollbook-csv replace [--encoding NAME] [--csv-encoding NAME] [--wait SECONDS] CSVFILE\n"
    "                            [DATAFILE]\n"
    "       rollbook-csv --help | --version\n";

constexpr std::string_view kHelp =
    "Moves rollbook's student records out to a spreadsheet and back, as CSV (RFC 4180).\n"
    "\n"
    "  export [DATAFILE]          writes every record of DATAFILE (ROLLBOOK.DAT when not\n"
    "                             given) to the standard output as UTF-8: a header line,\n"
    "                             then one line per record\n"
    "  import CSVFILE [DATAFILE]  adds the rows of CSVFILE (- for the standard input) to\n"
    "                             DATAFILE as records: all of them, or none when any row\n"
    "                             is refused\n"
    "  replace CSVFILE [DATAFILE] makes the rows of CSVFILE the whole of DATAFILE: all of\n"
    "                             them, or none when any row is refused\n"
    "  --encoding NAME            the encoding of the names in DATAFILE: utf-8, cp437,\n"
    "                             cp850, cp1252 or latin1 (default: utf-8; on Windows the\n"
    "                             console's code page)\n"
    "  --csv-encoding NAME        the encoding of CSVFILE where it is no UTF-8: cp1252\n"
    "                             (windows-1252, Excel's \"CSV (Comma delimited)\"),\n"
    "                             latin1 (iso-8859-1), cp437 or cp850; UTF-16 is read by its\n"
    "                             byte-order mark, as PowerShell's > writes it\n"
    "  --bom                      starts an export with a UTF-8 byte-order mark\n"
    "  --wait SECONDS             how long import and replace wait while another session\n"
    "                             changes DATAFILE before they give up (default: 60)\n"
    "  -o, --output CSVFILE       writes the export to CSVFILE, which changes only once the\n"
    "                             export is whole\n"
    "  -h, --help                 shows this text\n"
    "  --version                  shows the version\n"
    "\n"
    "An import takes the columns rollno, name, age, maths, physics and chemistry in any\n"
    "order by its header, and total and average where they are given, which must agree\n"
    "with the marks; other columns are left out. Exit status: 0 done, 1 a refused input or\n"
    "a file failure, 2 a usage error.\n"
    "\n"
    "To edit the records in a spreadsheet: export them, edit the CSV, and replace:\n"
    "  rollbook-csv export > records.csv\n"
    "  (edit records.csv, and save it as CSV)\n"
    "  rollbook-csv replace records.csv\n";

// The exit status of a run, with what the standard output could not take told as a failure.
int finished(int status) {
    output::out().flush();
    if (int err = output::outputError(); err != 0) {
        csv::tell("cannot write the standard output: " + platform::errorText(err));
        return 1;
    }
    return status;
}

int usageError(std::string_view why) {
    csv::tell(why);
    platform::writeStandardError(kUsage);
    return 2;
}

int help() {
    output::showAsIs(kUsage);
    output::showAsIs("\n");
    output::showAsIs(kHelp);
    return finished(0);
}

bool isHelp(std::string_view arg) {
    return arg == "--help" || arg == "-h";
}

// A command's words after its name: the options, and the files in order.
struct Words {
    std::vector<const char*> files;
    std::optional<csv::Encoding> encoding;
    csv::Encoding csvEncoding = csv::Encoding::utf8;
    bool csvEncodingGiven = false;
    bool byteOrderMark = false;
    const char* output = nullptr;
    long long waitMs = csv::kDefaultWaitMs;
    bool waitGiven = false;
    bool help = false;
};

// Reads an --encoding or --csv-encoding option at argv[i] (and its name, which may be the next
// word, moving i on); gives the usage error's reason, or nothing.
std::optional<std::string> readEncoding(int argc, char** argv, int& i, Words& words) {
    const std::string_view arg = argv[i];
    const bool ofCsv = arg.starts_with("--csv-encoding");
    const std::string_view option = ofCsv ? "--csv-encoding" : "--encoding";
    std::string_view name;
    if (arg != option)
        name = arg.substr(arg.find('=') + 1);
    else if (i + 1 < argc)
        name = argv[++i];
    else
        return std::string(option) + " needs the name of an encoding";
    const auto named = csv::encodingNamed(name);
    if (!named)
        return "unknown encoding " + csv::quoted(name) +
               "; rollbook-csv knows utf-8, cp437, cp850, cp1252 (windows-1252) and latin1 "
               "(iso-8859-1)";
    if (ofCsv) {
        words.csvEncoding = *named;
        words.csvEncodingGiven = true;
    } else {
        words.encoding = named;
    }
    return std::nullopt;
}

// Reads the number of seconds of a --wait option; gives the usage error's reason, or nothing.
std::optional<std::string> readWait(std::string_view given, Words& words) {
    constexpr long long kMostSeconds = 7LL * 24 * 3600;
    long long seconds = 0;
    for (char c : given) {
        if (c < '0' || c > '9' || seconds > kMostSeconds) {
            seconds = -1;
            break;
        }
        seconds = seconds * 10 + (c - '0');
    }
    if (given.empty() || seconds < 0 || seconds > kMostSeconds)
        return "--wait takes a whole number of seconds from 0 to " + std::to_string(kMostSeconds) +
               ", not " + csv::quoted(given);
    words.waitMs = seconds * 1000;
    words.waitGiven = true;
    return std::nullopt;
}

// Reads the words after the command; gives the usage error's reason, or nothing.
std::optional<std::string> readWords(int argc, char** argv, Words& words) {
    bool options = true;
    for (int i = 2; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options || arg == "-" || !arg.starts_with("-")) {
            words.files.push_back(argv[i]);
        } else if (arg == "--") {
            options = false;
        } else if (isHelp(arg)) {
            words.help = true;
        } else if (arg == "--bom") {
            words.byteOrderMark = true;
        } else if (arg == "--wait") {
            if (i + 1 >= argc) return std::string("--wait needs a number of seconds");
            if (auto wrong = readWait(argv[++i], words)) return wrong;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 >= argc) return std::string(arg) + " needs the name of a file";
            words.output = argv[++i];
        } else if (arg == "--encoding" || arg.starts_with("--encoding=") ||
                   arg == "--csv-encoding" || arg.starts_with("--csv-encoding=")) {
            if (auto wrong = readEncoding(argc, argv, i, words)) return wrong;
        } else {
            return "unknown option " + csv::quoted(arg);
        }
    }
    return std::nullopt;
}

// The encoding of the names where none is given: the console's code page on Windows, UTF-8
// elsewhere.
std::optional<csv::Encoding> defaultEncoding() {
    const unsigned codePage = platform::consoleCodePage();
    if (codePage == 0) return csv::Encoding::utf8;
    return csv::encodingOfCodePage(codePage);
}

int runCommand(std::string_view command, const Words& words) {
    const bool exporting = command == "export";
    const std::size_t least = exporting ? 0 : 1;
    if (words.files.size() < least || words.files.size() > least + 1)
        return usageError("wrong number of files for " + std::string(command));
    if (exporting && words.csvEncodingGiven)
        return usageError("--csv-encoding is an option of import and replace: an export is UTF-8");
    if (!exporting && words.byteOrderMark) return usageError("--bom is an option of export");
    if (exporting && words.waitGiven)
        return usageError(
            "--wait is an option of import and replace: an export changes no data file");
    if (!exporting && words.output != nullptr) return usageError("-o is an option of export");
    if (exporting && !words.files.empty() && words.files[0] == std::string_view("-"))
        return usageError("export reads a data file, not the standard input");
    std::optional<csv::Encoding> encoding = words.encoding;
    if (!encoding) encoding = defaultEncoding();
    if (!encoding) {
        csv::tell("the console's code page " + std::to_string(platform::consoleCodePage()) +
                  " is none that rollbook-csv knows; name the encoding of the names with "
                  "--encoding");
        return 2;
    }
    const char* dataFile = words.files.size() > least ? words.files[least] : store::kDataFile;
    if (exporting)
        return finished(
            csv::exportRecords({dataFile, *encoding, words.byteOrderMark, words.output}));
    return finished(csv::importRecords({words.files[0], dataFile, *encoding, command == "replace",
                                        words.csvEncoding, words.waitMs}));
}

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    platform::binaryStandardOutput(); // CSV goes out byte for byte, with its own CR LF
    if (argc < 2) return usageError("no command given");
    const std::string_view command = argv[1];
    if (isHelp(command) || command == "--version") {
        if (argc > 2) return usageError("unexpected argument " + csv::quoted(argv[2]));
        if (isHelp(command)) return help();
        output::showAsIs("rollbook-csv " ROLLBOOK_VERSION "\n");
        return finished(0);
    }
    if (command != "export" && command != "import" && command != "replace")
        return usageError("unknown command " + csv::quoted(command));
    Words words;
    if (auto wrong = readWords(argc, argv, words)) return usageError(*wrong);
    if (words.help) return help();
    return runCommand(command, words);
}
