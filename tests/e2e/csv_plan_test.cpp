// rollbook-csv, end to end: an import that would hold a roll number twice is refused, naming
// the roll numbers, unless repeats are allowed; alike for a sheet saved with semicolons.
#include <algorithm>
#include <gtest/gtest.h>

#include "harness.hpp"

namespace e2e {
namespace {

const std::string kSheetHeader = "rollno,name,age,maths,physics,chemistry\n";

// The name of roll number n's record: "N" and the number.
std::string nameFor(int rollno) {
    std::string name = "N";
    name.append(std::to_string(rollno));
    return name;
}

// Records with these roll numbers, each named for its number, and the rows that give them.
std::vector<store::studentRecord> recordsOf(std::initializer_list<int> rolls) {
    std::vector<store::studentRecord> recs;
    for (const int rollno : rolls)
        recs.push_back(makeRecord(rollno, nameFor(rollno), 20, 1, 2, 3));
    return recs;
}
std::vector<store::studentRecord> range(int first, int last) {
    std::vector<store::studentRecord> recs;
    for (int rollno = first; rollno <= last; ++rollno)
        recs.push_back(makeRecord(rollno, nameFor(rollno), 20, 1, 2, 3));
    return recs;
}
std::string rowsOf(const std::vector<store::studentRecord>& recs) {
    std::string rows = kSheetHeader;
    for (const auto& rec : recs) {
        rows.append(std::to_string(rec.rollno)).append(",").append(store::nameOf(rec));
        for (const std::int32_t field : {rec.age, rec.maths, rec.physics, rec.chemistry})
            rows.append(",").append(std::to_string(field));
        rows.append("\n");
    }
    return rows;
}
std::string rowsOf(std::initializer_list<int> rolls) {
    return rowsOf(recordsOf(rolls));
}
// The rows as a sheet saved with another separator writes them.
std::string separatedBy(char separator, std::string rows) {
    std::replace(rows.begin(), rows.end(), ',', separator);
    return rows;
}

// A run of rollbook-csv on a data file and a CSV, and what it must show, tell and leave.
struct Case {
    const char* name;
    std::vector<store::studentRecord> stored; // none: no data file
    std::string csv;
    std::vector<std::string> options;
    int status;
    std::string out;
    std::string err; // each line after "rollbook-csv: "
    std::vector<store::studentRecord> after;
    bool noDataFile = false;
};
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::string told(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "rollbook-csv: " + line + "\n";
    return text;
}

using CsvChange = ProgramTest;

class CsvPlan : public ProgramTest, public testing::WithParamInterface<Case> {};

TEST_P(CsvPlan, ShowsTellsAndStoresExactly) {
    const Case& c = GetParam();
    if (!c.noDataFile) dir.write("ROLLBOOK.DAT", bytesOf(c.stored));
    dir.write("in.csv", c.csv);
    std::vector<std::string> args = c.options;
    args.push_back("in.csv");
    if (wrapped()) args.insert(args.begin() + 1, {"--encoding", "utf-8"});
    ToolRun r = runCsv(dir, args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.noDataFile && c.after.empty())
        EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
    else
        EXPECT_TRUE(sameBytes(dir.read("ROLLBOOK.DAT"), bytesOf(c.after)));
    for (const std::string& name : dir.names())
        EXPECT_EQ(name.find(".rollbook-new."), std::string::npos) << name;
}

const std::string kNotAdded = "nothing was added: an import adds no roll number twice "
                              "(--allow-repeats adds the rows all the same; rollbook-csv "
                              "replace makes in.csv the whole of ROLLBOOK.DAT)";
const auto kFive = recordsOf({1, 2, 3, 4, 5});

INSTANTIATE_TEST_SUITE_P(
    Imports, CsvPlan,
    testing::Values(
        // A roll number that shares the one record's bit of the look's filter is no repeat.
        Case{"aRollNumberNotHeld",
             recordsOf({170424}),
             rowsOf({900002}),
             {"import"},
             0,
             "",
             told({"1 record added to ROLLBOOK.DAT"}),
             recordsOf({170424, 900002})},
        Case{"theWholeSheetAgain",
             kFive,
             rowsOf(kFive),
             {"import"},
             1,
             "",
             told({"ROLLBOOK.DAT holds these roll numbers of in.csv already: 1, 2, 3, 4, 5",
                   kNotAdded}),
             kFive},
        Case{"someHeld",
             recordsOf({7, 3}),
             rowsOf({7, 5, 3, -3}),
             {"import"},
             1,
             "",
             told({"ROLLBOOK.DAT holds these roll numbers of in.csv already: 3, 7", kNotAdded}),
             recordsOf({7, 3})},
        Case{"repeatedInTheCsv",
             recordsOf({7}),
             rowsOf({5, 6, 5, 7, 5}),
             {"import"},
             1,
             "",
             told({"ROLLBOOK.DAT holds these roll numbers of in.csv already: 7",
                   "in.csv holds these roll numbers more than once: 5", kNotAdded}),
             recordsOf({7})},
        Case{"repeatedIntoNoDataFile",
             {},
             rowsOf({2, 2}),
             {"import"},
             1,
             "",
             told({"in.csv holds these roll numbers more than once: 2", kNotAdded}),
             {},
             true},
        Case{"twentyNamedAndACount",
             range(1, 25),
             rowsOf(range(-2, 30)),
             {"import"},
             1,
             "",
             told({"ROLLBOOK.DAT holds these roll numbers of in.csv already: 1, 2, 3, 4, 5, 6, "
                   "7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 and 5 more",
                   kNotAdded}),
             range(1, 25)},
        Case{"theWholeSheetAgainBySemicolons",
             kFive,
             separatedBy(';', rowsOf(kFive)),
             {"import"},
             1,
             "",
             told({"ROLLBOOK.DAT holds these roll numbers of in.csv already: 1, 2, 3, 4, 5",
                   kNotAdded}),
             kFive},
        Case{"repeatsAllowed",
             recordsOf({7}),
             rowsOf({7, 7}),
             {"import", "--allow-repeats"},
             0,
             "",
             told({"2 records added to ROLLBOOK.DAT"}),
             recordsOf({7, 7, 7})}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// An import finds the roll numbers under the lock, in the file as the other session left it.
TEST_F(CsvChange, AnImportLooksForRepeatsInTheFileAsItIsWhenItWrites) {
    dir.write("ROLLBOOK.DAT", bytesOf(recordsOf({1})));
    dir.write("in.csv", rowsOf({9}));
    HeldLock held(dir, "ROLLBOOK.DAT");
    CsvSession importing(dir, {"import", "in.csv"});
    const std::string waiting = held.csvNotice();
    ASSERT_TRUE(importing.expectErr(waiting));
    dir.write("ROLLBOOK.DAT", bytesOf(recordsOf({1, 9})));
    held.release();
    ToolRun r = importing.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, waiting + told({"ROLLBOOK.DAT holds these roll numbers of in.csv already: 9",
                                     kNotAdded}));
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf(recordsOf({1, 9})));
}

TEST_F(CsvChange, TheOptionOfRepeatsGoesWithItsCommand) {
    struct Usage {
        std::vector<std::string> args;
        std::string told;
    };
    for (const Usage& c : std::vector<Usage>{
             {{"replace", "--allow-repeats", "in.csv"}, "--allow-repeats is an option of import"},
             {{"export", "--allow-repeats"}, "--allow-repeats is an option of import"}}) {
        ToolRun r = runCsv(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.told;
        EXPECT_TRUE(r.err.starts_with("rollbook-csv: " + c.told + "\nusage: rollbook-csv"))
            << r.err;
    }
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
}

} // namespace
} // namespace e2e
