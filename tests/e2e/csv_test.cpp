// rollbook-csv, end to end: records out as CSV and back byte for byte, files as spreadsheets
// save them, names in the encodings that consoles type them in, every bad row refused with its
// line and nothing written, input from pipes, and an import that waits for another session's
// change instead of undoing it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"

namespace e2e {
namespace {

const std::string kHeader = "rollno,name,age,maths,physics,chemistry,total,average\r\n";

using Csv = ProgramTest;

// The arguments, with the names' encoding given as UTF-8 where the default is another: the
// Windows build takes its console's code page, an OEM one under Wine. Elsewhere the default
// itself is tried.
std::vector<std::string> utf8Names(std::vector<std::string> args) {
    if (wrapped()) args.insert(args.begin() + 1, {"--encoding", "utf-8"});
    return args;
}

TEST_F(Csv, ExportThenImportGivesTheDataFileBackByteForByte) {
    const std::string data = bytesOf({
        makeRecord(7, "Ann", 20, 100, 90, 60),
        makeRecord(-3, "O,\"k", 21, -5, 0, 0),                         // a comma and a quote
        makeRecord(2147483647, "Zo\xc3\xab\xe2\x82\xac", -1, 1, 2, 3), // bytes above 0x7f
        makeRecord(0, "Abcdefghijk", 0, 0, 0, 0),                      // the longest name
        makeRecord(5, "a\"\"b,", 1, 2147483647, 0, -2147483647),
        makeRecord(6, "Mary Ann", 1, 1, 1, 1), // blanks inside a name
        makeRecord(8, "Say \"hi\"", 1, 1, 1, 1),
    });
    dir.write("ROLLBOOK.DAT", data);
    ToolRun out = runCsv(dir, utf8Names({"export"}));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, kHeader + "7,Ann,20,100,90,60,250,83.000000\r\n"
                                 "-3,\"O,\"\"k\",21,-5,0,0,-5,-1.000000\r\n"
                                 "2147483647,Zo\xc3\xab\xe2\x82\xac,-1,1,2,3,6,2.000000\r\n"
                                 "0,Abcdefghijk,0,0,0,0,0,0.000000\r\n"
                                 "5,\"a\"\"\"\"b,\",1,2147483647,0,-2147483647,0,0.000000\r\n"
                                 "6,Mary Ann,1,1,1,1,3,1.000000\r\n"
                                 "8,\"Say \"\"hi\"\"\",1,1,1,1,3,1.000000\r\n");
    dir.write("records.csv", out.out);
    ToolRun in = runCsv(dir, utf8Names({"import", "records.csv", "copy.dat"}));
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "");
    EXPECT_EQ(in.err, "rollbook-csv: 7 records added to copy.dat\n");
    EXPECT_TRUE(sameBytes(dir.read("copy.dat"), data));
}

TEST_F(Csv, AFileAsASpreadsheetSavesItImports) {
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(1, "Old", 1, 1, 1, 1)}));
    // A byte-order mark, blank lines and an emptied row before a quoted header in another
    // order, with a column that is no field and no total; CR LF; names with blanks, a comma
    // and blanks around them; an empty average; rows that a spreadsheet emptied.
    dir.write("sheet.csv", "\xEF\xBB\xBF\r\n"
                           ",,,\r\n"
                           "\"Name\",\"RollNo\",Maths,Physics,Chemistry, Age ,Grade,Average\r\n"
                           "Ann,7,100,90,60,20,A,83\r\n"
                           "\"O'Neil\",8,1,2,3,40,,\r\n"
                           ",,,,,,,\r\n"
                           "\"Lee, K\",9, 4 ,5,6,-7,C, 5.000000 \r\n"
                           " Eve ,10,0,0,0,1,B,\r\n"
                           "\r\n");
    ToolRun in = runCsv(dir, {"import", "sheet.csv"});
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "");
    EXPECT_EQ(in.err, "rollbook-csv: sheet.csv:3: the column \"Grade\" is no field of a record; "
                      "it is left out\n"
                      "rollbook-csv: 4 records added to ROLLBOOK.DAT\n");
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"),
              bytesOf({makeRecord(1, "Old", 1, 1, 1, 1), makeRecord(7, "Ann", 20, 100, 90, 60),
                       makeRecord(8, "O'Neil", 40, 1, 2, 3), makeRecord(9, "Lee, K", -7, 4, 5, 6),
                       makeRecord(10, "Eve", 1, 0, 0, 0)}));
}

struct BadRow {
    const char* name;
    std::string csv;
    std::string told; // after "rollbook-csv: in.csv:"
};
void PrintTo(const BadRow& c, std::ostream* os) {
    *os << c.name;
}

class CsvBadRows : public ProgramTest, public testing::WithParamInterface<BadRow> {};

TEST_P(CsvBadRows, AreToldWithTheirLineAndNothingIsWritten) {
    const std::string old = bytesOf({makeRecord(1, "Old", 1, 1, 1, 1)});
    dir.write("ROLLBOOK.DAT", old);
    // A good row comes first: one bad row keeps every row out.
    dir.write("in.csv", "rollno,name,age,maths,physics,chemistry,total,average\n"
                        "2,Good,1,1,1,1,3,1\n" +
                            GetParam().csv);
    ToolRun in = runCsv(dir, utf8Names({"import", "in.csv"}));
    EXPECT_EQ(in.status, 1);
    EXPECT_EQ(in.out, "");
    EXPECT_EQ(in.err, "rollbook-csv: in.csv:" + GetParam().told +
                          "\nrollbook-csv: nothing was added: 1 row was refused\n");
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), old);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvBadRows,
    testing::Values(
        BadRow{"word", "seven,Ann,1,1,1,1,3,1\n",
               "3: rollno \"seven\" is no whole number from -2147483648 to 2147483647"},
        BadRow{"outOfRange", "2147483648,Ann,1,1,1,1,3,1\n",
               "3: rollno \"2147483648\" is no whole number from -2147483648 to 2147483647"},
        BadRow{"trailingText", "7,Ann,20x,1,1,1,3,1\n",
               "3: age \"20x\" is no whole number from -2147483648 to 2147483647"},
        BadRow{"escapeInANumber", "\x1b[2J,Ann,1,1,1,1,3,1\n",
               "3: rollno \"\\x1b[2J\" is no whole number from -2147483648 to 2147483647"},
        BadRow{"longName", "7,Abcdefghijkl,1,1,1,1,3,1\n",
               "3: the name \"Abcdefghijkl\" holds 12 bytes; the field takes at most 11"},
        BadRow{"emptyName", "7,  ,1,1,1,1,3,1\n", "3: the name is empty"},
        BadRow{"controlInName", "7,\"A\x1b]0;x\x07\",1,1,1,1,3,1\n",
               "3: the name \"A\\x1b]0;x\\x07\" holds a control character"},
        BadRow{"nulInName", std::string("7,A\0B,1,1,1,1,3,1\n", 18),
               "3: the name \"A\\x00B\" holds a NUL byte"},
        BadRow{"invalidUtf8Name", "7,Zo\xeb,1,1,1,1,3,1\n",
               "3: the name \"Zo\\xeb\" is no valid UTF-8; a CSV in another encoding is read "
               "with --csv-encoding NAME"},
        BadRow{"totalOverflows", "7,Ann,1,2147483647,1,0,,\n",
               "3: the marks add up to a total outside -2147483648 to 2147483647"},
        BadRow{"wrongTotal", "7,Ann,1,1,1,1,4,1\n",
               "3: total \"4\" is not the sum of the marks, 3"},
        BadRow{"wrongAverage", "7,Ann,1,100,90,60,250,83.34\n",
               "3: average \"83.34\" is not the total divided by 3, 83.33 (stored as 83)"},
        BadRow{"hexAverage", "7,Ann,1,100,90,60,250,0x53\n",
               "3: average \"0x53\" is not the total divided by 3, 83.33 (stored as 83)"},
        BadRow{"exponentAverage", "7,Ann,1,100,90,60,250,8.3e1\n",
               "3: average \"8.3e1\" is not the total divided by 3, 83.33 (stored as 83)"},
        BadRow{"averageOfAThirdMore", "7,Ann,1,100,90,66,256,85.34\n",
               "3: average \"85.34\" is not the total divided by 3, 85.33 (stored as 85)"},
        BadRow{"averageOfAWholeNumber", "7,Ann,1,1,1,1,3,1.5\n",
               "3: average \"1.5\" is not the total divided by 3, 1.00 (stored as 1)"},
        BadRow{"negativeAverage", "7,Ann,1,-1,-1,0,-2,-0.5\n",
               "3: average \"-0.5\" is not the total divided by 3, -0.67 (stored as 0)"},
        BadRow{"fieldCount", "7,Ann,1,1,1\n", "3: the row has 5 fields, the header 8"},
        BadRow{"farTooManyFields", "7,Ann" + std::string(100000, ',') + "\n",
               "3: the row has more than 1024 fields"},
        BadRow{"unclosedQuote", "\n7,\"Ann,1,1,1,1,3,1\n",
               "4: a quote is opened and never closed"}),
    [](const testing::TestParamInfo<BadRow>& info) { return std::string(info.param.name); });

// A CSV far larger than the reader's buffer, whose rows, taken in place or a byte at a time
// (a quoted field), fall across the buffer's edges: every row comes in as written.
TEST_F(Csv, ALargeSheetOfMixedRowsImportsEveryRow) {
    std::string sheet = "rollno,name,age,maths,physics,chemistry\r\n";
    std::vector<store::studentRecord> want;
    for (int i = 0; i < 9000; ++i) {
        const std::string roll = std::to_string(i);
        std::string name = "N";
        name.append(roll);
        if (i % 7 == 0) {
            sheet.append(roll).append(",\"N,").append(roll).append("\",1,2,3,4\r\n");
            name = "N,";
            name.append(roll);
        } else {
            sheet.append(roll)
                .append(",")
                .append(name)
                .append(",1,2,3,4")
                .append(i % 2 ? "\n" : "\r\n");
        }
        want.push_back(makeRecord(i, name, 1, 2, 3, 4));
    }
    dir.write("big.csv", sheet);
    ToolRun in = runCsv(dir, {"import", "big.csv"});
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_TRUE(sameBytes(dir.read("ROLLBOOK.DAT"), bytesOf(want)));
}

TEST_F(Csv, AHeaderThatCannotServeIsRefused) {
    struct Case {
        std::string header;
        std::string told;
    };
    for (const Case& c :
         {Case{"rollno,name,age,maths,physics\n",
               "1: the header has no column \"chemistry\": the header reads "
               "\"rollno,name,age,maths,physics\"; the header must name rollno, name, age, "
               "maths, physics and chemistry, once each"},
          Case{"rollno,name,age,maths,physics,chemistry,Age\n",
               "1: the header names the column \"age\" twice: the header reads "
               "\"rollno,name,age,maths,physics,chemistry,Age\"; the header must name rollno, "
               "name, age, maths, physics and chemistry, once each"},
          Case{"", "1: the file has no header"}}) {
        dir.write("in.csv", c.header + (c.header.empty() ? "" : "1,A,1,1,1,1\n"));
        ToolRun in = runCsv(dir, {"import", "in.csv"});
        EXPECT_EQ(in.status, 1);
        EXPECT_EQ(in.err, "rollbook-csv: in.csv:" + c.told +
                              "\nrollbook-csv: nothing was added: 1 row was refused\n");
        EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
    }
}

// Names as each encoding stores them, and as UTF-8 in the CSV.
struct Encoded {
    const char* encoding;
    std::string stored;
    std::string utf8;
};
void PrintTo(const Encoded& c, std::ostream* os) {
    *os << c.encoding;
}

class CsvEncodings : public ProgramTest, public testing::WithParamInterface<Encoded> {};

TEST_P(CsvEncodings, NamesGoOutAsUtf8AndComeBackAsStored) {
    const Encoded& c = GetParam();
    const std::string data = bytesOf({makeRecord(1, c.stored, 20, 1, 2, 3)});
    dir.write("ROLLBOOK.DAT", data);
    ToolRun out = runCsv(dir, {"export", "--encoding", c.encoding});
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, kHeader + "1," + c.utf8 + ",20,1,2,3,6,2.000000\r\n");
    dir.write("records.csv", out.out);
    ToolRun in =
        runCsv(dir, {"import", "--encoding=" + std::string(c.encoding), "records.csv", "copy.dat"});
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_TRUE(sameBytes(dir.read("copy.dat"), data));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvEncodings,
    testing::Values(Encoded{"utf-8", "Zo\xc3\xab", "Zo\xc3\xab"},
                    Encoded{"cp437", "Zo\x89\x9e\xe1", "Zo\xc3\xab\xe2\x82\xa7\xc3\x9f"},
                    Encoded{"cp850", "\x9b\x9d\xd5", "\xc3\xb8\xc3\x98\xc4\xb1"},
                    Encoded{"cp1252", "\x80\x9c\xe9", "\xe2\x82\xac\xc5\x93\xc3\xa9"},
                    Encoded{"latin1", "\xe9\xff\xa0", "\xc3\xa9\xc3\xbf\xc2\xa0"}),
    [](const testing::TestParamInfo<Encoded>& info) {
        std::string name = info.param.encoding;
        std::erase(name, '-');
        return name;
    });

TEST_F(Csv, ANameThatIsNotValidInItsEncodingStopsTheExport) {
    dir.write("ROLLBOOK.DAT",
              bytesOf({makeRecord(1, "Ann", 1, 1, 1, 1), makeRecord(42, "Zo\xeb", 1, 1, 1, 1),
                       makeRecord(3, "Bob", 1, 1, 1, 1)}));
    ToolRun out = runCsv(dir, utf8Names({"export"}));
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, kHeader + "1,Ann,1,1,1,1,3,1.000000\r\n");
    EXPECT_EQ(out.err, "rollbook-csv: the name of roll no 42 is not valid utf-8; the export "
                       "stops there (--encoding cp437, cp850, cp1252 or latin1 may read it)\n");
    // Five bytes that cp1252 leaves undefined.
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(9, "A\x81", 1, 1, 1, 1)}));
    out = runCsv(dir, {"export", "--encoding", "cp1252"});
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.out, kHeader);
    EXPECT_EQ(out.err, "rollbook-csv: the name of roll no 9 is not valid cp1252; the export "
                       "stops there (--encoding cp437, cp850 or latin1 may read it)\n");
}

TEST_F(Csv, ANameThatTheEncodingCannotHoldOrThatNoLongerFitsIsRefused) {
    struct Case {
        std::string encoding;
        std::string name;
        std::string told;
    };
    for (const Case& c :
         {Case{"cp437", "\xe2\x82\xac",
               "the name \"\xe2\x82\xac\" holds a character that cp437 "
               "cannot hold"},
          Case{"utf-8", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9",
               "the name \"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\" holds 12 bytes; the "
               "field takes at most 11"},
          Case{"latin1", "\xc2\x85", "the name \"\\xc2\\x85\" holds a control character"}}) {
        dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n1," + c.name + ",1,1,1,1\n");
        ToolRun in = runCsv(dir, {"import", "--encoding", c.encoding, "in.csv"});
        EXPECT_EQ(in.status, 1);
        EXPECT_EQ(in.err, "rollbook-csv: in.csv:2: " + c.told +
                              "\nrollbook-csv: nothing was added: 1 row was refused\n");
    }
    // Six two-byte letters in UTF-8 are six bytes in Latin-1, which fit.
    dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n"
                        "1,\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9,1,1,1,1\n");
    ToolRun in = runCsv(dir, {"import", "--encoding", "latin1", "in.csv"});
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"),
              bytesOf({makeRecord(1, "\xe9\xe9\xe9\xe9\xe9\xe9", 1, 1, 1, 1)}));
}

TEST_F(Csv, AByteOrderMarkStartsTheExportWhenAskedFor) {
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60)}));
    ToolRun out = runCsv(dir, {"export", "--bom"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, "\xEF\xBB\xBF" + kHeader + "7,Ann,20,100,90,60,250,83.000000\r\n");
}

// The standard input, a FIFO and /dev/stdin are read once, to their end (the same rows each
// time, and so added again only where repeats are allowed).
TEST_F(Csv, RowsComeFromPipesToo) {
    const std::string rows = "rollno,name,age,maths,physics,chemistry\n1,Ann,1,1,1,1\n";
    const std::string one = bytesOf({makeRecord(1, "Ann", 1, 1, 1, 1)});
    ToolRun piped = runCsv(dir, {"import", "-"}, rows);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "rollbook-csv: 1 record added to ROLLBOOK.DAT\n");
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), one);
    if (wrapped()) GTEST_SKIP() << "FIFOs and /dev/stdin are POSIX's";
    ToolRun devStdin = runCsv(dir, {"import", "--allow-repeats", "/dev/stdin"}, rows);
    EXPECT_EQ(devStdin.status, 0) << devStdin.err;
    ASSERT_EQ(::mkfifo(dir.file("rows.fifo").c_str(), 0600), 0);
    CsvSession fromFifo(dir, {"import", "--allow-repeats", "rows.fifo"});
    {
        // The reader waits for its writer, as a FIFO's reader does.
        std::ofstream writer(dir.file("rows.fifo"), std::ios::binary);
        writer << rows;
    }
    ToolRun fifo = fromFifo.finish();
    EXPECT_EQ(fifo.status, 0) << fifo.err;
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), one + one + one);
}

TEST_F(Csv, TheDataFileItselfIsRefusedAsTheCsvFile) {
    if (wrapped()) GTEST_SKIP() << "symbolic links are POSIX's";
    const std::string data = bytesOf({makeRecord(1, "Ann", 1, 1, 1, 1)});
    dir.write("ROLLBOOK.DAT", data);
    ASSERT_EQ(::symlink("ROLLBOOK.DAT", dir.file("link.csv").c_str()), 0);
    for (const std::string name : {"ROLLBOOK.DAT", "link.csv"}) {
        ToolRun in = runCsv(dir, {"import", name});
        EXPECT_EQ(in.status, 1);
        EXPECT_EQ(in.err, "rollbook-csv: " + name +
                              " is the data file ROLLBOOK.DAT itself; nothing was added\n");
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), data);
    }
}

// The import replaces the data file as a rewrite does: a link to it stays a link, and the file
// it points at keeps its mode.
TEST_F(Csv, AnImportKeepsTheDataFilesLinkAndMode) {
    if (wrapped()) GTEST_SKIP() << "links and modes are POSIX's";
    const std::string old = bytesOf({makeRecord(1, "Ann", 1, 1, 1, 1)});
    ASSERT_EQ(::mkdir(dir.file("store").c_str(), 0700), 0);
    dir.write("store/records.dat", old);
    ASSERT_EQ(::chmod(dir.file("store/records.dat").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("store/records.dat", dir.file("ROLLBOOK.DAT").c_str()), 0);
    dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n2,Bob,2,2,2,2\n");
    ToolRun in = runCsv(dir, {"import", "in.csv"});
    EXPECT_EQ(in.status, 0) << in.err;
    struct stat st {};
    ASSERT_EQ(::lstat(dir.file("ROLLBOOK.DAT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(dir.file("store/records.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640U);
    EXPECT_EQ(dir.read("store/records.dat"), old + bytesOf({makeRecord(2, "Bob", 2, 2, 2, 2)}));
}

// The import waits while another session holds the data file's lock, and then adds to the file
// as that session left it; the notice, like every message, goes to the standard error.
TEST_F(Csv, AnImportWaitsForAnotherSessionsChange) {
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(1, "Ann", 1, 1, 1, 1)}));
    dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n2,Bob,2,2,2,2\n");
    HeldLock held(dir, "ROLLBOOK.DAT");
    CsvSession importing(dir, {"import", "in.csv"});
    const std::string notice = held.csvNotice();
    ASSERT_TRUE(importing.expectErr(notice));
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(1, "Ann", 9, 9, 9, 9)}));
    held.release();
    ToolRun in = importing.finish();
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "");
    EXPECT_EQ(in.err, notice + "rollbook-csv: 1 record added to ROLLBOOK.DAT\n");
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"),
              bytesOf({makeRecord(1, "Ann", 9, 9, 9, 9), makeRecord(2, "Bob", 2, 2, 2, 2)}));
}

// An import gives up after the time it is given to wait, names the file and changes nothing,
// as a script that runs it must not hang on a session that never ends its change.
TEST_F(Csv, AnImportGivesUpOnALockHeldPastItsWait) {
    const std::string data = bytesOf({makeRecord(1, "Ann", 1, 1, 1, 1)});
    dir.write("ROLLBOOK.DAT", data);
    dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n2,Bob,2,2,2,2\n");
    HeldLock held(dir, "ROLLBOOK.DAT");
    ToolRun in = runCsv(dir, {"import", "--wait", "0", "in.csv"});
    EXPECT_EQ(in.status, 1);
    EXPECT_EQ(in.err, held.csvNotice("ROLLBOOK.DAT", "0 s") +
                          "rollbook-csv: ROLLBOOK.DAT is locked: another session kept changing it "
                          "for all of 0 s; nothing was added (--wait SECONDS waits longer)\n");
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), data);
}

// The spreadsheet's round trip: export, change a mark, replace (confirmed by --yes, as the plan
// changes a record). The data file holds the rows alone afterwards, byte for byte as the edit
// left them; a refused row changes nothing.
TEST_F(Csv, ExportEditReplaceGivesTheRecordsBackWithTheEdit) {
    const auto ann = makeRecord(7, "Ann", 20, 100, 90, 60);
    const auto bob = makeRecord(3, "Bob", 21, 50, 50, 50);
    dir.write("ROLLBOOK.DAT", bytesOf({ann, bob}));
    ToolRun out = runCsv(dir, utf8Names({"export"}));
    ASSERT_EQ(out.status, 0) << out.err;
    std::string edited = out.out;
    edited.replace(edited.find("3,Bob,21,50,50,50,150,50.000000"), 31,
                   "3,Bob,21,50,99,50,199,66.333333");
    dir.write("records.csv", edited);
    ToolRun in = runCsv(dir, utf8Names({"replace", "--yes", "records.csv"}));
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "the plan: ROLLBOOK.DAT is to hold the rows of records.csv alone; by roll "
                      "number,\n  kept 1: 7\n  changed 1: 3\n  added 0\n  removed 0\n");
    EXPECT_EQ(in.err, "rollbook-csv: ROLLBOOK.DAT now holds the 2 records of records.csv alone\n");
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({ann, makeRecord(3, "Bob", 21, 50, 99, 50)}));
    // One bad row: all or none.
    dir.write("bad.csv", edited + "4,Cid,x,1,1,1,3,1\r\n");
    ToolRun bad = runCsv(dir, utf8Names({"replace", "--yes", "bad.csv"}));
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("rollbook-csv: nothing was changed: 1 row was refused\n"),
              std::string::npos)
        << bad.err;
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({ann, makeRecord(3, "Bob", 21, 50, 99, 50)}));
}

// export -o writes the file whole or not at all: the same bytes as the standard output would
// get, and where the export stops (a name it cannot convert) the file stays as it was and the
// standard output gets nothing.
TEST_F(Csv, AnExportToAFileChangesItOnlyWhenWhole) {
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60)}));
    ToolRun plain = runCsv(dir, utf8Names({"export"}));
    ToolRun toFile = runCsv(dir, utf8Names({"export", "-o", "out.csv"}));
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(toFile.err, "");
    EXPECT_EQ(dir.read("out.csv"), plain.out);
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60),
                                       makeRecord(8, "Zo\xeb", 1, 1, 1, 1)}));
    ToolRun stopped = runCsv(dir, utf8Names({"export", "-o", "out.csv"}));
    EXPECT_EQ(stopped.status, 1);
    EXPECT_EQ(stopped.out, "");
    EXPECT_EQ(dir.read("out.csv"), plain.out);
    for (const std::string& name : dir.names())
        EXPECT_EQ(name.find(".rollbook-new."), std::string::npos) << name;
}

// An export whose output is the data file itself, by whatever name, is refused before anything
// is written: its own name, a link to it, another hard link of it, or the one name given twice.
TEST_F(Csv, AnExportOverTheDataFileIsRefused) {
    const std::string data = bytesOf({makeRecord(1, "Ann", 1, 1, 1, 1)});
    struct Case {
        const char* output;
        const char* data; // the data file, given on the command line unless ROLLBOOK.DAT
        const char* made; // what the output is made, where it is no name of the data file's own
    };
    for (const Case& c :
         {Case{"ROLLBOOK.DAT", "ROLLBOOK.DAT", ""}, Case{"x.csv", "ROLLBOOK.DAT", "link"},
          Case{"x.csv", "ROLLBOOK.DAT", "hard link"}, Case{"d.dat", "d.dat", ""}}) {
        const std::string made = c.made;
        SCOPED_TRACE(std::string(c.output) + " " + made);
        if (made == "link" && wrapped()) continue; // symbolic links are followed on POSIX
        TempDir folder;
        folder.write(c.data, data);
        if (made == "link") {
            ASSERT_EQ(::symlink(c.data, folder.file(c.output).c_str()), 0);
        } else if (made == "hard link") {
            ASSERT_EQ(::link(folder.file(c.data).c_str(), folder.file(c.output).c_str()), 0);
        }
        std::vector<std::string> args{"export", "-o", c.output};
        if (std::string_view(c.data) != "ROLLBOOK.DAT") args.emplace_back(c.data);
        ToolRun run = runCsv(folder, args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "rollbook-csv: " + std::string(c.output) + " is the data file " +
                               c.data + " itself; nothing was written\n");
        EXPECT_EQ(folder.read(c.data), data);
        EXPECT_EQ(folder.names().size(), made.empty() ? 1U : 2U); // no sibling left
    }
}

// The files that Windows shells and spreadsheets write: UTF-16 with its byte-order mark, as
// Windows PowerShell 5.1's > writes it (little-endian) and as some tools do (big-endian), and
// Excel's "CSV (Comma delimited)", which is cp1252, named with --csv-encoding.
TEST_F(Csv, UTF16AndCp1252FilesImport) {
    const auto zoe = makeRecord(7, "Zo\xc3\xab \xe2\x82\xac", 20, 1, 2, 3);
    const std::string rows =
        "rollno,name,age,maths,physics,chemistry\r\n7,Zo\xc3\xab \xe2\x82\xac,20,1,2,3\r\n";
    auto utf16 = [&](bool little) {
        std::string out = little ? "\xff\xfe" : "\xfe\xff";
        for (std::size_t at = 0; at < rows.size();) {
            // The rows are UTF-8 of the Basic Multilingual Plane only.
            const auto lead = static_cast<unsigned char>(rows[at]);
            unsigned cp = lead;
            std::size_t n = 1;
            if (lead >= 0xE0) {
                cp = ((lead & 0x0FU) << 12) |
                     ((static_cast<unsigned char>(rows[at + 1]) & 0x3FU) << 6) |
                     (static_cast<unsigned char>(rows[at + 2]) & 0x3FU);
                n = 3;
            } else if (lead >= 0xC0) {
                cp = ((lead & 0x1FU) << 6) | (static_cast<unsigned char>(rows[at + 1]) & 0x3FU);
                n = 2;
            }
            const char low = static_cast<char>(cp & 0xFF);
            const char high = static_cast<char>(cp >> 8);
            out += little ? std::string{low, high} : std::string{high, low};
            at += n;
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> options;
    };
    for (const Case& c :
         {Case{"utf16le", utf16(true), {}}, Case{"utf16be", utf16(false), {}},
          Case{"cp1252",
               "rollno,name,age,maths,physics,chemistry\r\n7,Zo\xeb \x80,20,1,2,3\r\n",
               {"--csv-encoding", "windows-1252"}}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir.file("ROLLBOOK.DAT"));
        dir.write("in.csv", c.file);
        std::vector<std::string> args = {"import"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back("in.csv");
        ToolRun r = runCsv(dir, utf8Names(args));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({zoe}));
    }
}

// An average that a spreadsheet computed is taken where it is the total divided by 3 to the
// precision the cell shows, rounded or cut there; the program's own figure is stored.
TEST_F(Csv, ASpreadsheetsAverageIsTakenToThePrecisionItShows) {
    struct Case {
        const char* marks; // maths,physics,chemistry
        const char* average;
        bool taken;
    };
    for (const Case& c :
         {Case{"100,90,55", "81.66666666666667", true}, Case{"100,90,55", "81.67", true},
          Case{"100,90,55", "81.7", true}, Case{"100,90,55", "82", true},
          Case{"100,90,55", "81.66", true}, Case{"100,90,55", "81.000000", true},
          Case{"100,90,55", "81", true}, Case{"100,90,55", "81.68", false},
          Case{"100,90,55", "81.5", false}, Case{"100,90,55", "-81.67", false},
          Case{"-100,-90,-55", "-81.67", true}, Case{"1,1,0", "0.67", true},
          Case{"1,0,0", "0.33", true}, Case{"1,0,0", "0.34", false}}) {
        SCOPED_TRACE(std::string(c.marks) + " " + c.average);
        std::filesystem::remove(dir.file("ROLLBOOK.DAT"));
        dir.write("in.csv", std::string("rollno,name,age,maths,physics,chemistry,average\n") +
                                "1,Ann,20," + c.marks + "," + c.average + "\n");
        ToolRun r = runCsv(dir, {"import", "in.csv"});
        EXPECT_EQ(r.status, c.taken ? 0 : 1) << r.err;
        if (c.taken) {
            store::studentRecord rec = makeRecord(1, "Ann", 20, 0, 0, 0);
            std::sscanf(c.marks, "%d,%d,%d", &rec.maths, &rec.physics, &rec.chemistry);
            store::computeDerived(rec);
            EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf({rec}));
        }
    }
}

// A DATAFILE that is no data file is refused and left as it is: the password file and the
// lock files by their names, any other file by a size that is no whole number of records.
TEST_F(Csv, ADataFileThatIsNoDataFileIsRefused) {
    dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n2,Bob,2,2,2,2\n");
    dir.write("notes.txt", "hello");
    dir.write("ROLLBOOK.DAT.lock", "");
    struct Case {
        const char* file;
        std::string told;
    };
    for (const Case& c :
         {Case{"password.txt", "password.txt is the password file, no data file"},
          Case{"ROLLBOOK.DAT.lock", "ROLLBOOK.DAT.lock is a file of rollbook's own, no data file"},
          Case{"notes.txt", "notes.txt is no data file: its 5 bytes are no whole "
                            "number of 40-byte records"}}) {
        SCOPED_TRACE(c.file);
        const std::string before = dir.read(c.file);
        for (const char* command : {"import", "replace"}) {
            ToolRun r = runCsv(dir, {command, "in.csv", c.file});
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "rollbook-csv: " + c.told + "; nothing was " +
                                 (std::string(command) == "import" ? "added" : "changed") + "\n");
            EXPECT_EQ(dir.read(c.file), before);
        }
    }
}

TEST_F(Csv, ATrailingPieceIsNoRecordAndIsNamed) {
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60)}) + "abc");
    ToolRun out = runCsv(dir, {"export"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, kHeader + "7,Ann,20,100,90,60,250,83.000000\r\n");
    EXPECT_EQ(out.err, "rollbook-csv: ROLLBOOK.DAT ends in a piece of 3 bytes, shorter than a "
                       "record: it is no record and was left out\n");
}

TEST_F(Csv, CommandLineAsToolsHaveIt) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"export", "--help"}, {"import", "-h"}}) {
        ToolRun help = runCsv(dir, args);
        EXPECT_EQ(help.status, 0) << args[0];
        EXPECT_TRUE(help.out.starts_with("usage: rollbook-csv export [--encoding NAME]"));
    }
    ToolRun version = runCsv(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "rollbook-csv " + std::string(kVersion) + "\n");
    struct Case {
        std::vector<std::string> args;
        std::string told;
    };
    for (const Case& c : std::vector<Case>{
             {{}, "no command given"},
             {{"bogus\x1b[2J"}, "unknown command \"bogus\\x1b[2J\""},
             {{"import"}, "wrong number of files for import"},
             {{"export", "a", "b"}, "wrong number of files for export"},
             {{"--help", "extra"}, "unexpected argument \"extra\""},
             {{"export", "--encoding", "ebcdic"},
              "unknown encoding \"ebcdic\"; rollbook-csv knows utf-8, cp437, cp850, cp1252 "
              "(windows-1252) and latin1 (iso-8859-1)"},
             {{"export", "--csv-encoding", "cp1252"},
              "--csv-encoding is an option of import and replace: an export is UTF-8"},
             {{"export", "-"}, "export reads a data file, not the standard input"},
             {{"export", "--encoding"}, "--encoding needs the name of an encoding"},
             {{"import", "--bom", "in.csv"}, "--bom is an option of export"},
             {{"export", "--fast"}, "unknown option \"--fast\""}}) {
        ToolRun r = runCsv(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.told;
        EXPECT_TRUE(r.err.starts_with("rollbook-csv: " + c.told + "\nusage: rollbook-csv"))
            << r.err;
    }
}

// Run outside the records' folder, an export names the folder where the data file is missing;
// a path that names a folder of its own is told as it is.
TEST_F(Csv, AMissingDataFileIsToldWithTheFolderItWasLookedFor) {
    const std::string noFile = reason("No such file or directory");
    for (const auto& [args, name] : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"export"}, "ROLLBOOK.DAT"}, {{"export", "none.dat"}, "none.dat"}}) {
        ToolRun r = runCsv(dir, args);
        // The folder as the program's system writes it.
        std::string folder = dir.path();
        if (wrapped()) {
            const auto open = r.err.find("this folder (");
            const auto close = r.err.find(") has none");
            ASSERT_TRUE(open != std::string::npos && close != std::string::npos) << r.err;
            folder = r.err.substr(open + 13, close - open - 13);
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "rollbook-csv: cannot read " + name + ": " + noFile + "; this folder (" +
                             folder +
                             ") has none: run rollbook-csv in the records' folder, or name the "
                             "data file\n");
    }
    ToolRun elsewhere = runCsv(dir, {"export", "sub/none.dat"});
    EXPECT_EQ(elsewhere.status, 1);
    EXPECT_EQ(elsewhere.err, "rollbook-csv: cannot read sub/none.dat: " + noFile + "\n");
}

} // namespace
} // namespace e2e
