// rollbook-csv: the records of ROLLBOOK.DAT out to a spreadsheet and back, as CSV. A companion of
// rollbook that shares its record layout, its record pass and its file layer, and holds the same
// lock as rollbook's add when it appends.
#include <string>
#include <string_view>

#include "console/output.hpp"
#include "csv/tell.hpp"
#include "csv/transfer.hpp"
#include "platform/file.hpp"
#include "records/data_file.hpp"

namespace {

constexpr std::string_view kUsage = "usage: rollbook-csv export [DATAFILE]\n"
                                    "       rollbook-csv import CSVFILE [DATAFILE]\n"
                                    "       rollbook-csv --help | --version\n";

constexpr std::string_view kHelp =
    "Moves rollbook's student records out to a spreadsheet and back, as CSV (RFC 4180).\n"
    "\n"
    "  export [DATAFILE]          writes every record of DATAFILE (ROLLBOOK.DAT when not\n"
    "                             given) to the standard output: a header line, then one\n"
    "                             line per record\n"
    "  import CSVFILE [DATAFILE]  appends the rows of CSVFILE to DATAFILE as records: all\n"
    "                             of them, or none when any row is refused\n"
    "  --help                     shows this text\n"
    "  --version                  shows the version\n"
    "\n"
    "An import takes the columns rollno, name, age, maths, physics and chemistry in any\n"
    "order by its header, and total and average where they are given, which must agree\n"
    "with the marks. Exit status: 0 done, 1 a refused input or a file failure, 2 a usage\n"
    "error.\n";

// The exit status of a run, with what the standard output could not take told as a failure.
int finished(int status) {
    console::out().flush();
    if (int err = console::outputError(); err != 0) {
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

} // namespace

int main(int argc, char** argv) {
    platform::prepareProcess();
    platform::binaryStandardOutput(); // CSV goes out byte for byte, with its own CR LF
    const std::string_view command = argc > 1 ? argv[1] : "";
    const char* dataFile = records::kDataFile;
    if (argc == 2 && command == "--help") {
        console::showAsIs(kUsage);
        console::showAsIs("\n");
        console::showAsIs(kHelp);
        return finished(0);
    }
    if (argc == 2 && command == "--version") {
        console::showAsIs("rollbook-csv " ROLLBOOK_VERSION "\n");
        return finished(0);
    }
    if (command == "export" && argc <= 3) {
        if (argc == 3) dataFile = argv[2];
        return finished(csv::exportRecords(dataFile));
    }
    if (command == "import" && (argc == 3 || argc == 4)) {
        if (argc == 4) dataFile = argv[3];
        return finished(csv::importRecords(argv[2], dataFile));
    }
    if (argc < 2) return usageError("no command given");
    if (command != "export" && command != "import")
        return usageError("unknown command \"" + std::string(command) + "\"");
    return usageError("wrong number of arguments for " + std::string(command));
}
