// rollbook-csv, end to end: records out as CSV and back byte for byte, files as spreadsheets
// save them, every bad row refused with its line and nothing written, and an import that
// waits for another session's change instead of undoing it.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace e2e {
namespace {

const std::string kHeader = "rollno,name,age,maths,physics,chemistry,total,average\r\n";

using Csv = ProgramTest;

TEST_F(Csv, ExportThenImportGivesTheDataFileBackByteForByte) {
    // Total and average are derived from the marks: 250 / 3 is 83, and -5 / 3 is -1, cut toward
    // zero. The last record's marks reach the largest integer on the way yet add up to 0, so they
    // fit.
    const std::string data = bytesOf({
        makeRecord(7, "Ann", 20, 100, 90, 60),
        makeRecord(-3, "O,\"k", 21, -5, 0, 0),                         // a comma and a quote
        makeRecord(2147483647, "Zo\xc3\xab\xe2\x82\xac", -1, 1, 2, 3), // bytes above 0x7f
        makeRecord(0, "Abcdefghijk", 0, 0, 0, 0),                      // the longest name
        makeRecord(5, "a\"\"b,", 1, 2147483647, 0, -2147483647),
    });
    dir.write("ROLLBOOK.DAT", data);
    ToolRun out = runCsv(dir, {"export"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.err, "");
    // The names with a comma or a quote come out in quotes, each inner quote doubled, so two
    // quotes in a name become four. Bytes above 0x7f pass unchanged.
    EXPECT_EQ(out.out, kHeader + "7,Ann,20,100,90,60,250,83.000000\r\n"
                                 "-3,\"O,\"\"k\",21,-5,0,0,-5,-1.000000\r\n"
                                 "2147483647,Zo\xc3\xab\xe2\x82\xac,-1,1,2,3,6,2.000000\r\n"
                                 "0,Abcdefghijk,0,0,0,0,0,0.000000\r\n"
                                 "5,\"a\"\"\"\"b,\",1,2147483647,0,-2147483647,0,0.000000\r\n");
    dir.write("records.csv", out.out);
    ToolRun in = runCsv(dir, {"import", "records.csv", "copy.dat"});
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "5 records added to copy.dat\n");
    EXPECT_TRUE(sameBytes(dir.read("copy.dat"), data));
}

TEST_F(Csv, AFileAsASpreadsheetSavesItImports) {
    // The 3 bytes after the record put the file's end at 43; the import has to write from 40, or
    // every record it adds would be read 3 bytes off.
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(1, "Old", 1, 1, 1, 1)}) + "cut");
    // A byte-order mark, CR LF, a quoted header in another order, no total and no average,
    // a quoted name with a comma in it, and the blank line a spreadsheet leaves at the end.
    dir.write("sheet.csv", "\xEF\xBB\xBF\"Name\",\"RollNo\",Maths,Physics,Chemistry, Age \r\n"
                           "Ann,7,100,90,60,20\r\n"
                           "\"O'Neil\",8,1,2,3,40\r\n"
                           "\"Lee,Jo\",9, 4 ,5,6,-7\r\n"
                           "\r\n");
    // Columns are matched by name, without regard to case or to blanks around it: the age, last in
    // the sheet, is the third argument of makeRecord below. The missing totals and averages are
    // worked out from the marks.
    ToolRun in = runCsv(dir, {"import", "sheet.csv"});
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "3 records added to ROLLBOOK.DAT\n");
    // Appended on the record boundary, over the piece that is no record.
    EXPECT_EQ(
        dir.read("ROLLBOOK.DAT"),
        bytesOf({makeRecord(1, "Old", 1, 1, 1, 1), makeRecord(7, "Ann", 20, 100, 90, 60),
                 makeRecord(8, "O'Neil", 40, 1, 2, 3), makeRecord(9, "Lee,Jo", -7, 4, 5, 6)}));
}

struct BadRow {
    // Also the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::string csv;
    std::string told; // after "rollbook-csv: in.csv:"
};
void PrintTo(const BadRow& c, std::ostream* os) {
    *os << c.name;
}

// ProgramTest already is a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class CsvBadRows : public ProgramTest, public testing::WithParamInterface<BadRow> {};

TEST_P(CsvBadRows, AreToldWithTheirLineAndNothingIsWritten) {
    const std::string old = bytesOf({makeRecord(1, "Old", 1, 1, 1, 1)});
    dir.write("ROLLBOOK.DAT", old);
    // A good row comes first: one bad row keeps every row out.
    dir.write("in.csv", "rollno,name,age,maths,physics,chemistry,total,average\n"
                        "2,Good,1,1,1,1,3,1\n" +
                            GetParam().csv);
    ToolRun in = runCsv(dir, {"import", "in.csv"});
    EXPECT_EQ(in.status, 1);
    EXPECT_EQ(in.out, "");
    EXPECT_EQ(in.err, "rollbook-csv: in.csv:" + GetParam().told +
                          "\nrollbook-csv: nothing was added: 1 row was refused\n");
    // The good row stands before the bad one, so an import that stored rows as it read them would
    // fail here.
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), old);
}

// Each case has one bad row, to match the count in the expected text. Twelve letters would leave
// no room in the 12-byte name field for its zero byte. 2147483647 + 1 is one past the largest
// total, and is told even with total and average left empty. A given average is compared with the
// whole quotient, 250 / 3 = 83, so 83.33 is wrong. The blank line before the unclosed quote is
// counted, hence 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, CsvBadRows,
    testing::Values(
        BadRow{"word", "seven,Ann,1,1,1,1,3,1\n",
               "3: rollno \"seven\" is no whole number from -2147483648 to 2147483647"},
        BadRow{"outOfRange", "2147483648,Ann,1,1,1,1,3,1\n",
               "3: rollno \"2147483648\" is no whole number from -2147483648 to 2147483647"},
        BadRow{"trailingText", "7,Ann,20x,1,1,1,3,1\n",
               "3: age \"20x\" is no whole number from -2147483648 to 2147483647"},
        BadRow{"longName", "7,Abcdefghijkl,1,1,1,1,3,1\n",
               "3: the name \"Abcdefghijkl\" holds 12 bytes; the field takes at most 11"},
        BadRow{"emptyName", "7,,1,1,1,1,3,1\n", "3: the name is empty"},
        BadRow{"twoWords", "7,Ann Lee,1,1,1,1,3,1\n",
               "3: the name \"Ann Lee\" is more than one word"},
        BadRow{"totalOverflows", "7,Ann,1,2147483647,1,0,,\n",
               "3: the marks add up to a total outside -2147483648 to 2147483647"},
        BadRow{"wrongTotal", "7,Ann,1,1,1,1,4,1\n",
               "3: total \"4\" is not the sum of the marks, 3"},
        BadRow{"wrongAverage", "7,Ann,1,100,90,60,250,83.33\n",
               "3: average \"83.33\" is not the total divided by 3, 83"},
        BadRow{"fieldCount", "7,Ann,1,1,1\n", "3: the row has 5 fields, the header 8"},
        BadRow{"unclosedQuote", "\n7,\"Ann,1,1,1,1,3,1\n",
               "4: a quote is opened and never closed"}),
    [](const testing::TestParamInfo<BadRow>& info) { return std::string(info.param.name); });

TEST_F(Csv, AHeaderThatCannotServeIsRefused) {
    struct Case {
        std::string header;
        std::string told;
    };
    // The row under the first header has six fields for five columns, yet only the header is told:
    // a bad header ends the import before its rows are judged. "Age" and "age" are the same
    // column.
    for (const Case& c :
         {Case{"rollno,name,age,maths,physics\n", "the header has no column \"chemistry\""},
          Case{"rollno,name,age,maths,physics,chemistry,grade\n",
               "the header names an unknown column \"grade\""},
          Case{"rollno,name,age,maths,physics,chemistry,Age\n",
               "the header names the column \"age\" twice"}}) {
        dir.write("in.csv", c.header + "1,A,1,1,1,1\n");
        ToolRun in = runCsv(dir, {"import", "in.csv"});
        EXPECT_EQ(in.status, 1);
        EXPECT_EQ(in.err, "rollbook-csv: in.csv:1: " + c.told +
                              "\nrollbook-csv: nothing was added: 1 row was refused\n");
        EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
    }
}

// The import waits while another session holds the data file's lock, and then appends to the
// file as that session left it.
TEST_F(Csv, AnImportWaitsForAnotherSessionsChange) {
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(1, "Ann", 1, 1, 1, 1)}));
    dir.write("in.csv", "rollno,name,age,maths,physics,chemistry\n2,Bob,2,2,2,2\n");
    // The order matters: the lock is held before the import starts, and the notice shows that the
    // import has come to the lock. Only then is the file changed, so an import that had kept an
    // earlier reading would bring back Ann's 1s instead of the 9s.
    HeldLock held(dir, "ROLLBOOK.DAT");
    CsvSession importing(dir, {"import", "in.csv"});
    const std::string notice =
        "\nanother session is changing ROLLBOOK.DAT; waiting until it is done";
    ASSERT_TRUE(importing.expectOut(notice));
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(1, "Ann", 9, 9, 9, 9)}));
    held.release();
    ToolRun in = importing.finish();
    EXPECT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, notice + "1 record added to ROLLBOOK.DAT\n");
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"),
              bytesOf({makeRecord(1, "Ann", 9, 9, 9, 9), makeRecord(2, "Bob", 2, 2, 2, 2)}));
}

TEST_F(Csv, ATrailingPieceIsNoRecordAndIsNamed) {
    dir.write("ROLLBOOK.DAT", bytesOf({makeRecord(7, "Ann", 20, 100, 90, 60)}) + "abc");
    ToolRun out = runCsv(dir, {"export"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, kHeader + "7,Ann,20,100,90,60,250,83.000000\r\n");
    // The note goes to the error stream and the status stays 0, so the CSV on standard output can
    // be used as it is.
    EXPECT_EQ(out.err, "rollbook-csv: ROLLBOOK.DAT ends in a piece of 3 bytes, shorter than a "
                       "record: it is no record and was left out\n");
}

TEST_F(Csv, CommandLineAsToolsHaveIt) {
    ToolRun help = runCsv(dir, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: rollbook-csv export [DATAFILE]\n"));
    ToolRun version = runCsv(dir, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "rollbook-csv 1.1.0\n");
    // No command, an unknown one, too few arguments, too many, and an option with something after
    // it: these are usage errors with status 2, while a file that cannot be read gives 1.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"bogus"}, {"import"}, {"export", "a", "b"}, {"--help", "x"}}) {
        ToolRun r = runCsv(dir, args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("usage: rollbook-csv"), std::string::npos);
    }
    ToolRun missing = runCsv(dir, {"export", "none.dat"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "rollbook-csv: cannot read none.dat: " + reason("No such file or directory") + "\n");
}

} // namespace
} // namespace e2e
