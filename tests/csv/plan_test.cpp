// The plan of a replace against one worked out with a map of each roll number's records: over
// random classes edited as a sheet is (rows kept, retyped, reordered, left out, added, given
// twice), on runs of the sort small enough to be merged, and the file's digest that the write
// compares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "csv/plan.hpp"
#include "record_file.hpp"

namespace {

using Records = std::vector<store::RecordBytes>;
using csvtest::Rolls;
using csvtest::toldAs;

struct Expected {
    Rolls kept, changed, added, removed;
};

Expected expected(const Records& old, const Records& next) {
    std::map<std::int32_t, std::pair<Records, Records>> byRoll;
    for (const auto& r : old)
        byRoll[store::rollnoOf(r.data())].first.push_back(r);
    for (const auto& r : next)
        byRoll[store::rollnoOf(r.data())].second.push_back(r);
    Expected want;
    for (const auto& [rollno, sides] : byRoll) {
        if (sides.first.empty())
            want.added.push_back(rollno);
        else if (sides.second.empty())
            want.removed.push_back(rollno);
        else if (sides.first == sides.second)
            want.kept.push_back(rollno);
        else
            want.changed.push_back(rollno);
    }
    return want;
}

csv::ReplacePlan planOf(const Records& old, const Records& next, std::size_t runEntries) {
    const csvtest::RecordFile oldFile("old", old);
    const csvtest::RecordFile nextFile("next", next);
    platform::File rows;
    EXPECT_TRUE(rows.open(nextFile.path().c_str(), platform::File::Mode::read));
    csv::ReplacePlan plan;
    csv::PlanFailure failure;
    EXPECT_TRUE(csv::workOutPlan(oldFile.path().c_str(), rows, plan, failure, runEntries))
        << failure.err;
    return plan;
}

void check(const Records& old, const Records& next, std::size_t runEntries) {
    const csv::ReplacePlan plan = planOf(old, next, runEntries);
    const Expected want = expected(old, next);
    EXPECT_TRUE(toldAs(plan.kept, want.kept));
    EXPECT_TRUE(toldAs(plan.changed, want.changed));
    EXPECT_TRUE(toldAs(plan.added, want.added));
    EXPECT_TRUE(toldAs(plan.removed, want.removed));
    EXPECT_EQ(plan.changesOrRemoves(), !want.changed.empty() || !want.removed.empty());
}

// A class of a few records a roll number, and the sheet brought back from it with edits.
TEST(ReplacePlan, TellsWhatAMapTellsOverEditedClasses) {
    std::mt19937 random(42);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    for (int round = 0; round < 80; ++round) {
        SCOPED_TRACE(round);
        Records old;
        const int count = pick(60);
        for (int i = 0; i < count; ++i)
            old.push_back(csvtest::recordOf(pick(30) - 10, pick(3)));
        Records next;
        for (const auto& r : old) {
            switch (pick(8)) {
            case 0:
                break; // left out
            case 1:
                next.push_back(csvtest::recordOf(store::rollnoOf(r.data()), 7));
                break;
            case 2:
                next.push_back(r);
                next.push_back(r);
                break; // given twice
            default:
                next.push_back(r);
            }
        }
        for (int i = pick(4); i > 0; --i)
            next.push_back(csvtest::recordOf(pick(60) - 20, pick(3)));
        if (pick(3) == 0) std::shuffle(next.begin(), next.end(), random);
        check(old, next, round % 2 == 0 ? 3 : csv::RollSort::kRunEntries);
    }
}

TEST(ReplacePlan, SortsTheSheetAsItLikesButKeepsTheOrderOfARollNumbersRecords) {
    const Records old = {csvtest::recordOf(1, 1), csvtest::recordOf(1, 2), csvtest::recordOf(2),
                         csvtest::recordOf(3)};
    // Another order of the roll numbers keeps them; another order of one's records changes it.
    const csv::ReplacePlan plan = planOf(old,
                                         {csvtest::recordOf(3), csvtest::recordOf(1, 2),
                                          csvtest::recordOf(2), csvtest::recordOf(1, 1)},
                                         2);
    EXPECT_TRUE(toldAs(plan.kept, {2, 3}));
    EXPECT_TRUE(toldAs(plan.changed, {1}));
}

// The bytes after a name's ending zero byte show nowhere, so a row cannot keep them: the same
// record all the same.
TEST(ReplacePlan, BytesPastTheNameThatNoSheetShowsAreNoChange) {
    store::RecordBytes stored = csvtest::recordOf(5);
    std::memcpy(stored.data() + 24, "Ann\0junk", 8);
    store::RecordBytes row = csvtest::recordOf(5);
    std::memcpy(row.data() + 24, "Ann", 3);
    EXPECT_TRUE(toldAs(planOf({stored}, {row}, 4).kept, {5}));
    std::memcpy(row.data() + 24, "Anne", 4);
    EXPECT_TRUE(toldAs(planOf({stored}, {row}, 4).changed, {5}));
}

// A header-only sheet removes every roll number; a missing data file gets every row added.
TEST(ReplacePlan, AnEmptySheetRemovesAllAndAMissingFileGetsAllAdded) {
    const csv::ReplacePlan emptied = planOf({csvtest::recordOf(1), csvtest::recordOf(2)}, {}, 4);
    EXPECT_TRUE(toldAs(emptied.removed, {1, 2}));
    EXPECT_TRUE(emptied.changesOrRemoves());
    const csvtest::RecordFile rowsFile("rows", {csvtest::recordOf(4), csvtest::recordOf(-4)});
    platform::File rows;
    ASSERT_TRUE(rows.open(rowsFile.path().c_str(), platform::File::Mode::read));
    csv::ReplacePlan plan;
    csv::PlanFailure failure;
    const std::string missing = rowsFile.path() + ".none";
    ASSERT_TRUE(csv::workOutPlan(missing.c_str(), rows, plan, failure));
    EXPECT_TRUE(toldAs(plan.added, {-4, 4}));
    EXPECT_FALSE(plan.changesOrRemoves());
}

// The digest that the write compares under the lock: the same for the same records, another
// for a file that another session changed by one record.
TEST(ReplacePlan, TheFilesDigestTellsAChangeOfOneRecord) {
    const Records old = {csvtest::recordOf(1), csvtest::recordOf(2)};
    const csv::ReplacePlan plan = planOf(old, {}, 4);
    auto digestOf = [](const Records& recs) {
        const csvtest::RecordFile file("now", recs);
        platform::File data;
        EXPECT_TRUE(data.open(file.path().c_str(), platform::File::Mode::read));
        std::uint64_t value = 0;
        int err = 0;
        EXPECT_TRUE(csv::fingerprintOf(data, value, err));
        return value;
    };
    EXPECT_EQ(digestOf(old), plan.fingerprint);
    EXPECT_NE(digestOf({csvtest::recordOf(1), csvtest::recordOf(2), csvtest::recordOf(9)}),
              plan.fingerprint);
    EXPECT_NE(digestOf({csvtest::recordOf(2), csvtest::recordOf(1)}), plan.fingerprint);
}

} // namespace
