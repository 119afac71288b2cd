// rollbook-csv: the records of ROLLBOOK.DAT out to a spreadsheet and back, as CSV. A companion of
// rollbook that shares its record layout, its record pass and its file layer, and holds the same
// lock as rollbook's changes when it adds records. Its commands and their options are two tables,
// as git keeps its builtins: the usage, the help, the check that an option goes with its command
// and the dispatch are all made from them, so that a new command is one row.
#include <array>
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

// A command's words after its name: the options, and the files in order.
struct Words {
    std::vector<const char*> files;
    unsigned given = 0; // the options given, as Option bits
    std::optional<csv::Encoding> encoding;
    csv::CsvEncoding csvEncoding{};
    std::optional<char> separator;
    const char* output = nullptr;
    long long waitMs = csv::kDefaultWaitMs;
    bool help = false;
};

// The options, one bit each.
enum Option : unsigned {
    kEncoding = 1U << 0,
    kCsvEncoding = 1U << 1,
    kSeparator = 1U << 2,
    kAllowRepeats = 1U << 3,
    kDryRun = 1U << 4,
    kYes = 1U << 5,
    kBom = 1U << 6,
    kWait = 1U << 7,
    kOutput = 1U << 8,
};

// Reads an option's value into the words; gives the usage error's reason, or nothing.
using ReadValue = std::optional<std::string> (*)(std::string_view value, Words& words);

// One option: its bit, its names, whether it takes a value (the next word, or after '=' where
// `equals` allows), how a misplaced one is named and why it is not for the other commands, its
// lines in the help, and how its value is read.
struct OptionRow {
    Option bit;
    std::string_view name;  // "--encoding"
    std::string_view alias; // "-o", or empty
    bool takesValue = false;
    bool equals = false;        // takes "--name=VALUE" as well
    std::string_view told;      // how a refusal names it
    std::string_view elsewhere; // said after "is an option of ...", or empty
    std::string_view help;      // its lines in the help
    ReadValue read = nullptr;
    std::string_view missing{}; // the refusal where its value is missing
};

std::optional<std::string> readEncoding(std::string_view name, Words& words) {
    const auto named = csv::encodingNamed(name);
    if (!named)
        return "unknown encoding " + csv::quoted(name) +
               "; rollbook-csv knows utf-8, cp437, cp850, cp1252 (windows-1252) and latin1 "
               "(iso-8859-1)";
    words.encoding = named;
    return std::nullopt;
}

std::optional<std::string> readCsvEncoding(std::string_view name, Words& words) {
    const auto named = csv::csvEncodingNamed(name);
    if (!named)
        return "unknown encoding " + csv::quoted(name) +
               "; rollbook-csv reads CSV in utf-8, utf-16 (utf-16le, utf-16be), cp437, "
               "cp850, cp1252 (windows-1252) and latin1 (iso-8859-1)";
    words.csvEncoding = *named;
    return std::nullopt;
}

std::optional<std::string> readSeparator(std::string_view value, Words& words) {
    if (value == "," || value == "comma")
        words.separator = ',';
    else if (value == ";" || value == "semicolon")
        words.separator = ';';
    else if (value == "tab" || value == "\t")
        words.separator = '\t';
    else
        return "unknown separator " + csv::quoted(value) + "; rollbook-csv takes ',', ';' and tab";
    return std::nullopt;
}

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
    return std::nullopt;
}

std::optional<std::string> readOutput(std::string_view file, Words& words) {
    words.output = file.data(); // a word of argv, whose end is its own
    return std::nullopt;
}

// In the order of the help.
constexpr std::array kOptions{
    OptionRow{
        kEncoding, "--encoding", "", true, true, "--encoding", "",
        "  --encoding NAME            the encoding of the names in DATAFILE: utf-8, cp437,\n"
        "                             cp850, cp1252 or latin1 (default: utf-8; on Windows the\n"
        "                             console's code page)\n",
        readEncoding, "--encoding needs the name of an encoding"},
    OptionRow{
        kCsvEncoding, "--csv-encoding", "", true, true, "--csv-encoding", "an export is UTF-8",
        "  --csv-encoding NAME        the encoding of CSVFILE where it has no byte-order mark:\n"
        "                             utf-8 (the default), utf-16 (utf-16le, utf-16be), cp1252\n"
        "                             (windows-1252, Excel's \"CSV (Comma delimited)\"),\n"
        "                             latin1 (iso-8859-1), cp437 or cp850; a mark of UTF-8 or\n"
        "                             UTF-16 (as PowerShell's > writes it) decides\n",
        readCsvEncoding, "--csv-encoding needs the name of an encoding"},
    OptionRow{
        kSeparator, "--separator", "", true, true, "--separator", "",
        "  --separator SEP            the separator of the fields: ',', ';' or tab (an import\n"
        "                             takes the one of its header line where none is given; an\n"
        "                             export writes commas where none is given)\n",
        readSeparator, "--separator needs a separator: ',', ';' or tab"},
    OptionRow{kAllowRepeats, "--allow-repeats", "", false, false, "--allow-repeats", "",
              "  --allow-repeats            lets an import add rows whose roll numbers DATAFILE\n"
              "                             holds already or that CSVFILE repeats\n"},
    OptionRow{kDryRun, "--dry-run", "", false, false, "--dry-run", "",
              "  --dry-run                  shows the plan of a replace and changes nothing\n"},
    OptionRow{kYes, "--yes", "-y", false, false, "--yes", "",
              "  -y, --yes                  applies the plan of a replace without asking, as a\n"
              "                             script must where it changes or removes records\n"},
    OptionRow{
        kBom, "--bom", "", false, false, "--bom", "",
        "  --bom                      starts an export with a UTF-8 byte-order mark, by which\n"
        "                             Excel reads it as UTF-8\n"},
    OptionRow{
        kWait, "--wait", "", true, false, "--wait", "an export changes no data file",
        "  --wait SECONDS             how long import and replace wait while another session\n"
        "                             changes DATAFILE before they give up (default: 60)\n",
        readWait, "--wait needs a number of seconds"},
    OptionRow{
        kOutput, "--output", "-o", true, false, "-o", "",
        "  -o, --output CSVFILE       writes the export to CSVFILE, which changes only once the\n"
        "                             export is whole\n",
        readOutput, ""},
};

// The encoding of the names where none is given: the console's code page on Windows, UTF-8
// elsewhere.
std::optional<csv::Encoding> defaultEncoding() {
    const unsigned codePage = platform::consoleCodePage();
    if (codePage == 0) return csv::Encoding::utf8;
    // Empty for a code page that has no encoding here; runCommand then asks for --encoding instead
    // of guessing.
    return csv::encodingOfCodePage(codePage);
}

// What a command runs with: its words, the data file they name (or ROLLBOOK.DAT) and the
// encoding of its names.
struct Run {
    const Words& words;
    const char* dataFile;
    csv::Encoding encoding;
};

int runExport(const Run& run) {
    return csv::exportRecords({run.dataFile, run.encoding, (run.words.given & kBom) != 0,
                               run.words.output, run.words.separator.value_or(',')});
}

csv::ImportOptions importOptions(const Run& run, bool replace) {
    const Words& words = run.words;
    return {words.files[0],
            run.dataFile,
            run.encoding,
            replace,
            words.csvEncoding,
            words.separator.value_or('\0'),
            words.waitMs,
            (words.given & kAllowRepeats) != 0,
            (words.given & kYes) != 0,
            (words.given & kDryRun) != 0};
}

int runImport(const Run& run) {
    return csv::importRecords(importOptions(run, false));
}

int runReplace(const Run& run) {
    return csv::importRecords(importOptions(run, true));
}

// One command: its name, its lines of the usage (after "rollbook-csv "), its lines in the help,
// the options it takes, the files it needs before the data file, and what runs it.
struct CommandRow {
    std::string_view name;
    std::string_view usage;
    std::string_view help;
    unsigned options;
    std::size_t files; // before DATAFILE, which is optional
    int (*run)(const Run& run);
};

constexpr std::array kCommands{
    CommandRow{
        "export",
        "export [--encoding NAME] [--separator SEP] [--bom] [-o CSVFILE]\n"
        "                           [DATAFILE]\n",
        "  export [DATAFILE]          writes every record of DATAFILE (ROLLBOOK.DAT when not\n"
        "                             given) to the standard output as UTF-8: a header line,\n"
        "                             then one line per record\n",
        kEncoding | kSeparator | kBom | kOutput, 0, runExport},
    CommandRow{
        "import",
        "import [--encoding NAME] [--csv-encoding NAME] [--separator SEP]\n"
        "                           [--wait SECONDS] [--allow-repeats] CSVFILE [DATAFILE]\n",
        "  import CSVFILE [DATAFILE]  adds the rows of CSVFILE (- for the standard input) to\n"
        "                             DATAFILE as records: all of them, or none when any row\n"
        "                             is refused or a roll number would be held twice\n",
        kEncoding | kCsvEncoding | kSeparator | kWait | kAllowRepeats, 1, runImport},
    CommandRow{
        "replace",
        "replace [--encoding NAME] [--csv-encoding NAME] [--separator SEP]\n"
        "                            [--wait SECONDS] [--dry-run | --yes] CSVFILE [DATAFILE]\n",
        "  replace CSVFILE [DATAFILE] makes the rows of CSVFILE the whole of DATAFILE: all of\n"
        "                             them, or none when any row is refused; shows first its\n"
        "                             plan by roll number (kept, changed, added, removed) and\n"
        "                             asks before it changes or removes records\n",
        kEncoding | kCsvEncoding | kSeparator | kWait | kDryRun | kYes, 1, runReplace},
};

// The usage, from the table of commands.
std::string usage() {
    std::string text;
    for (const CommandRow& command : kCommands)
        text.append(text.empty() ? "usage: " : "       ")
            .append("rollbook-csv ")
            .append(command.usage);
    return text.append("       rollbook-csv --help | --version\n");
}

// The help, from the tables of commands and options, and the text that follows them.
constexpr std::string_view kHelpHead =
    "Moves rollbook's student records out to a spreadsheet and back, as CSV (RFC 4180).\n"
    "\n";
constexpr std::string_view kHelpTail =
    "  -h, --help                 shows this text\n"
    "  --version                  shows the version\n"
    "\n"
    "An import takes the columns rollno, name, age, maths, physics and chemistry in any\n"
    "order by its header, and total and average where they are given, which must agree\n"
    "with the marks; other columns are left out. The header is the first row that is\n"
    "not blank (after the \"#TYPE\" line of PowerShell's Export-Csv). Exit status: 0\n"
    "done, 1 a refused input or a file failure, 2 a usage error.\n"
    "\n"
    "To edit the records in a spreadsheet: export them, edit the CSV, and replace:\n"
    "  rollbook-csv export > records.csv\n"
    "  (edit records.csv, and save it as CSV)\n"
    "  rollbook-csv replace records.csv\n"
    "A replace applies only a plan worked out for the records that DATAFILE holds when it\n"
    "writes: where another session changed them meanwhile, it changes nothing.\n";

std::string helpText() {
    std::string text(kHelpHead);
    for (const CommandRow& command : kCommands)
        text.append(command.help);
    for (const OptionRow& option : kOptions)
        text.append(option.help);
    return text.append(kHelpTail);
}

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
    platform::writeStandardError(usage());
    return 2;
}

int help() {
    output::showAsIs(usage());
    output::showAsIs("\n");
    output::showAsIs(helpText());
    return finished(0);
}

bool isHelp(std::string_view arg) {
    return arg == "--help" || arg == "-h";
}

// The option that the word at argv[i] names, with its value where it takes one (after '=' where
// the option allows it, else the next word, moving i on); gives the usage error's reason, or
// nothing.
std::optional<std::string> readOption(int argc, char** argv, int& i, Words& words) {
    const std::string_view arg = argv[i];
    for (const OptionRow& option : kOptions) {
        const bool named = arg == option.name || (!option.alias.empty() && arg == option.alias);
        const bool withEquals = option.equals && arg.starts_with(std::string(option.name) + "=");
        if (!named && !withEquals) continue;
        words.given |= option.bit;
        if (!option.takesValue) return std::nullopt;
        if (withEquals) return option.read(arg.substr(option.name.size() + 1), words);
        if (i + 1 >= argc)
            return option.missing.empty() ? std::string(arg) + " needs the name of a file"
                                          : std::string(option.missing);
        return option.read(argv[++i], words);
    }
    return "unknown option " + csv::quoted(arg);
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
        } else if (auto wrong = readOption(argc, argv, i, words)) {
            return wrong;
        }
    }
    return std::nullopt;
}

// The commands that take an option, as a refusal names them: "import and replace".
std::string commandsTaking(Option bit) {
    std::vector<std::string_view> names;
    for (const CommandRow& command : kCommands)
        if ((command.options & bit) != 0) names.push_back(command.name);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text.append(i == 0 ? "" : i + 1 == names.size() ? " and " : ", ").append(names[i]);
    return text;
}

// Why the options given do not go with the command, or nothing.
std::optional<std::string> misplacedOption(const CommandRow& command, const Words& words) {
    for (const OptionRow& option : kOptions) {
        if ((words.given & option.bit) == 0 || (command.options & option.bit) != 0) continue;
        std::string why =
            std::string(option.told) + " is an option of " + commandsTaking(option.bit);
        if (!option.elsewhere.empty()) why.append(": ").append(option.elsewhere);
        return why;
    }
    if ((words.given & kYes) != 0 && (words.given & kDryRun) != 0)
        return "--yes and --dry-run exclude each other";
    return std::nullopt;
}

int runCommand(const CommandRow& command, const Words& words) {
    const std::size_t least = command.files;
    if (words.files.size() < least || words.files.size() > least + 1)
        return usageError("wrong number of files for " + std::string(command.name));
    if (auto wrong = misplacedOption(command, words)) return usageError(*wrong);
    if (least == 0 && !words.files.empty() && words.files[0] == std::string_view("-"))
        return usageError(std::string(command.name) + " reads a data file, not the standard input");
    std::optional<csv::Encoding> encoding = words.encoding;
    if (!encoding) encoding = defaultEncoding();
    if (!encoding) {
        csv::tell("the console's code page " + std::to_string(platform::consoleCodePage()) +
                  " is none that rollbook-csv knows; name the encoding of the names with "
                  "--encoding");
        return 2;
    }
    const char* dataFile = words.files.size() > least ? words.files[least] : store::kDataFile;
    return finished(command.run(Run{words, dataFile, *encoding}));
}

// The row of the command named, or null.
const CommandRow* commandNamed(std::string_view name) {
    for (const CommandRow& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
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
    const CommandRow* named = commandNamed(command);
    if (named == nullptr) return usageError("unknown command " + csv::quoted(command));
    Words words;
    if (auto wrong = readWords(argc, argv, words)) return usageError(*wrong);
    if (words.help) return help();
    return runCommand(*named, words);
}
