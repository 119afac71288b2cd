// rollbook-csv, end to end: an import that would hold a roll number twice is refused, naming
// the roll numbers, unless repeats are allowed; a replace shows its plan by roll number first,
// applies one that changes or removes records only when confirmed, shows it alone on a dry
// run, and never writes a plan worked out for records that another session changed meanwhile;
// alike for a sheet saved with semicolons or tabs.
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
std::vector<store::studentRecord> operator+(std::vector<store::studentRecord> a,
                                            const std::vector<store::studentRecord>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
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
const std::string kNoConsole = "the plan changes or removes records, and there is no console "
                               "to ask; nothing was changed (--yes applies the plan, --dry-run "
                               "shows it alone)";

std::string plan(const std::string& kept, const std::string& changed, const std::string& added,
                 const std::string& removed) {
    return "the plan: ROLLBOOK.DAT is to hold the rows of in.csv alone; by roll number,\n"
           "  kept " +
           kept + "\n  changed " + changed + "\n  added " + added + "\n  removed " + removed + "\n";
}

const auto kFive = recordsOf({1, 2, 3, 4, 5});
const auto kAnn = makeRecord(4, "Ann", 20, 1, 2, 3);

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

INSTANTIATE_TEST_SUITE_P(
    Replaces, CsvPlan,
    testing::Values(
        // Adds alone need no confirmation; nor do records kept as they are.
        Case{"addsAlone",
             recordsOf({1, 2}),
             rowsOf({2, 1, 3}),
             {"replace"},
             0,
             plan("2: 1, 2", "0", "1: 3", "0"),
             told({"ROLLBOOK.DAT now holds the 3 records of in.csv alone"}),
             recordsOf({2, 1, 3})},
        Case{"intoNoDataFile",
             {},
             rowsOf({-5, 9}),
             {"replace"},
             0,
             plan("0", "0", "2: -5, 9", "0"),
             told({"ROLLBOOK.DAT now holds the 2 records of in.csv alone"}),
             recordsOf({-5, 9}),
             true},
        // A header alone would empty the file: not without a confirmation.
        Case{"aHeaderAloneUnconfirmed",
             kFive,
             kSheetHeader,
             {"replace"},
             1,
             plan("0", "0", "0", "5: 1, 2, 3, 4, 5"),
             told({kNoConsole}),
             kFive},
        Case{"aHeaderAloneConfirmed",
             kFive,
             kSheetHeader,
             {"replace", "--yes"},
             0,
             plan("0", "0", "0", "5: 1, 2, 3, 4, 5"),
             told({"ROLLBOOK.DAT now holds the 0 records of in.csv alone"}),
             {}},
        Case{"aDryRun",
             kFive,
             rowsOf({1, 2, 6}),
             {"replace", "--dry-run"},
             0,
             plan("2: 1, 2", "0", "1: 6", "3: 3, 4, 5"),
             "",
             kFive},
        Case{"aDryRunOfTabs",
             kFive,
             separatedBy('\t', rowsOf({1, 2, 6})),
             {"replace", "--dry-run"},
             0,
             plan("2: 1, 2", "0", "1: 6", "3: 3, 4, 5"),
             "",
             kFive},
        Case{"semicolonsConfirmed",
             kFive,
             separatedBy(';', rowsOf({1, 2, 6})),
             {"replace", "--separator", ";", "--yes"},
             0,
             plan("2: 1, 2", "0", "1: 6", "3: 3, 4, 5"),
             told({"ROLLBOOK.DAT now holds the 3 records of in.csv alone"}),
             recordsOf({1, 2, 6})},
        Case{"aDryRunOfAdds",
             recordsOf({1}),
             rowsOf({1, 2}),
             {"replace", "--dry-run"},
             0,
             plan("1: 1", "0", "1: 2", "0"),
             "",
             recordsOf({1})},
        // The records of a roll number compare as a sequence: a record retyped, one more, or
        // the same two in another order is a change of that roll number.
        Case{"aRecordRetyped",
             recordsOf({1, 4}),
             rowsOf({recordsOf({1})[0], kAnn}),
             {"replace", "-y"},
             0,
             plan("1: 1", "1: 4", "0", "0"),
             told({"ROLLBOOK.DAT now holds the 2 records of in.csv alone"}),
             recordsOf({1}) + std::vector{kAnn}},
        Case{"severalARollNumber",
             recordsOf({4}) + std::vector{kAnn} + recordsOf({5}),
             rowsOf(std::vector{kAnn} + recordsOf({4, 5, 5})),
             {"replace"},
             1,
             plan("0", "2: 4, 5", "0", "0"),
             told({kNoConsole}),
             recordsOf({4}) + std::vector{kAnn} + recordsOf({5})},
        Case{"twentyOfEachAndACount",
             range(1, 50),
             rowsOf(range(26, 75)),
             {"replace", "--dry-run"},
             0,
             plan("25: 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, "
                  "44, 45 and 5 more",
                  "0",
                  "25: 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, "
                  "69, 70 and 5 more",
                  "25: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20 and "
                  "5 more"),
             "",
             range(1, 50)}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A replace that waits for another session's change compares the file under the lock with the
// one its plan was worked out for: roll 9, added meanwhile and told as done, is in no plan
// that was shown, so nothing is written.
TEST_F(CsvChange, AReplaceWritesNoPlanForRecordsChangedMeanwhile) {
    const auto five = recordsOf({1, 2, 3, 4, 5});
    dir.write("ROLLBOOK.DAT", bytesOf(five));
    dir.write("in.csv", rowsOf({1, 2, 3}));
    HeldLock held(dir, "ROLLBOOK.DAT");
    CsvSession replacing(dir, {"replace", "--yes", "in.csv"});
    const std::string waiting = held.csvNotice();
    ASSERT_TRUE(replacing.expectErr(waiting));
    dir.write("ROLLBOOK.DAT", bytesOf(five + recordsOf({9})));
    held.release();
    ToolRun r = replacing.finish();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, plan("3: 1, 2, 3", "0", "0", "2: 4, 5"));
    EXPECT_EQ(r.err, waiting + told({"ROLLBOOK.DAT was changed by another session after the plan "
                                     "was worked out; run the replace again for the plan as the "
                                     "file is now",
                                     "nothing was changed"}));
    EXPECT_EQ(dir.read("ROLLBOOK.DAT"), bytesOf(five + recordsOf({9})));
}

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

TEST_F(CsvChange, TheOptionsOfAPlanGoWithTheirCommands) {
    struct Usage {
        std::vector<std::string> args;
        std::string told;
    };
    for (const Usage& c : std::vector<Usage>{
             {{"import", "--yes", "in.csv"}, "--yes is an option of replace"},
             {{"import", "--dry-run", "in.csv"}, "--dry-run is an option of replace"},
             {{"replace", "--allow-repeats", "in.csv"}, "--allow-repeats is an option of import"},
             {{"export", "-y"}, "--yes is an option of replace"},
             {{"replace", "--yes", "--dry-run", "in.csv"},
              "--yes and --dry-run exclude each other"}}) {
        ToolRun r = runCsv(dir, c.args);
        EXPECT_EQ(r.status, 2) << c.told;
        EXPECT_TRUE(r.err.starts_with("rollbook-csv: " + c.told + "\nusage: rollbook-csv"))
            << r.err;
    }
    EXPECT_FALSE(dir.exists("ROLLBOOK.DAT"));
}

} // namespace
} // namespace e2e
