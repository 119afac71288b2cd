// The repeat finder of an import against a plain set: over random roll numbers, negative ones
// and the ends of the range, roll numbers that share a bit of the filter, and the edges of the
// record pass's chunks, the sort's runs and the look-up's batches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "csv/repeats.hpp"
#include "record_file.hpp"

namespace {

using csvtest::Rolls;
using csvtest::toldAs;

// A file of records with these roll numbers.
class RecordFile : public csvtest::RecordFile {
public:
    RecordFile(const std::string& name, const Rolls& rolls)
        : csvtest::RecordFile(name, recordsOf(rolls)) {}

private:
    static std::vector<store::RecordBytes> recordsOf(const Rolls& rolls) {
        std::vector<store::RecordBytes> recs;
        recs.reserve(rolls.size());
        for (const std::int32_t rollno : rolls)
            recs.push_back(csvtest::recordOf(rollno));
        return recs;
    }
};

// What the finder should tell, worked out with a set: the rows' roll numbers that the data
// holds, and those that the rows hold more than once, each ascending.
struct Expected {
    Rolls held;
    Rolls repeated;
};

Expected expected(const Rolls& data, const Rolls& rows) {
    const std::set<std::int32_t> inData(data.begin(), data.end());
    std::map<std::int32_t, int> seen;
    for (const std::int32_t rollno : rows)
        ++seen[rollno];
    Expected want;
    for (const auto& [rollno, times] : seen) {
        if (inData.contains(rollno)) want.held.push_back(rollno);
        if (times > 1) want.repeated.push_back(rollno);
    }
    return want;
}

void check(const Rolls& data, const Rolls& rows, csv::RepeatSizes sizes) {
    const RecordFile dataFile("data", data);
    const RecordFile rowsFile("rows", rows);
    platform::File dataIn;
    platform::File rowsIn;
    ASSERT_TRUE(dataIn.open(dataFile.path().c_str(), platform::File::Mode::read));
    ASSERT_TRUE(rowsIn.open(rowsFile.path().c_str(), platform::File::Mode::read));
    const std::string beside = dataFile.path(); // kept by the finder for its scratch files
    csv::RepeatedRolls repeats(beside.c_str(), sizes);
    ASSERT_TRUE(repeats.readRows(rowsIn)) << repeats.error();
    ASSERT_TRUE(repeats.readData(dataIn)) << repeats.error();
    const Expected want = expected(data, rows);
    EXPECT_TRUE(toldAs(repeats.held(), want.held));
    EXPECT_TRUE(toldAs(repeats.repeated(), want.repeated));
}

// Sizes that reach many runs and batches with few roll numbers, and the program's own.
const csv::RepeatSizes kSmall{5, 7};
const csv::RepeatSizes kOwn{};

std::int32_t anyRollno(std::mt19937& random, int kind) {
    switch (kind % 4) {
    case 0: // a small class, where rows and records meet often
        return std::uniform_int_distribution<std::int32_t>(-40, 40)(random);
    case 1: // the ends of the range
        return std::uniform_int_distribution<int>(0, 1)(random) != 0
                   ? std::numeric_limits<std::int32_t>::max() -
                         std::uniform_int_distribution<std::int32_t>(0, 3)(random)
                   : std::numeric_limits<std::int32_t>::min() +
                         std::uniform_int_distribution<std::int32_t>(0, 3)(random);
    default:
        return static_cast<std::int32_t>(random());
    }
}

TEST(RepeatedRolls, TellsWhatASetTellsOverRandomRollNumbers) {
    std::mt19937 random(20270101);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const auto dataCount = std::uniform_int_distribution<std::size_t>(0, 300)(random);
        const auto rowCount = std::uniform_int_distribution<std::size_t>(0, 120)(random);
        Rolls data(dataCount);
        Rolls rows(rowCount);
        for (auto& rollno : data)
            rollno = anyRollno(random, round + static_cast<int>(random() % 3));
        for (auto& rollno : rows)
            rollno = anyRollno(random, round + static_cast<int>(random() % 3));
        check(data, rows, round % 2 == 0 ? kSmall : kOwn);
    }
}

// Distinct roll numbers past the filter's first size, none held: many filters' bits shared
// with the data's roll numbers, none confirmed.
TEST(RepeatedRolls, NamesNoRollNumberThatOnlyTheFilterLetsThrough) {
    std::mt19937 random(7);
    std::set<std::int32_t> chosen;
    while (chosen.size() < 100000)
        chosen.insert(static_cast<std::int32_t>(random()));
    Rolls data(chosen.begin(), chosen.end());
    std::shuffle(data.begin(), data.end(), random);
    Rolls rows;
    while (rows.size() < 1001) {
        const auto rollno = static_cast<std::int32_t>(random());
        if (!chosen.contains(rollno)) rows.push_back(rollno);
    }
    rows.push_back(data[500]); // and one held, to be named
    check(data, rows, kOwn);
}

// The case as a user met it: one record, a row whose roll number shares its bit of the filter.
TEST(RepeatedRolls, ARollNumberThatSharesTheOneRecordsBitIsNotHeld) {
    const unsigned bitsLog = csv::RepeatedRolls::filterBitsLog(1);
    const std::int32_t stored = 170424;
    std::int32_t other = stored + 1;
    while (csv::RepeatedRolls::filterBit(other, bitsLog) !=
           csv::RepeatedRolls::filterBit(stored, bitsLog))
        ++other;
    check({stored}, {other}, kOwn);
    check({stored}, {900002}, kOwn);
    check({stored, other}, {other, 5, other}, kOwn);
}

// The edges of reads of 256 KiB, of the sort's runs and of the batches: the held and repeated
// roll numbers placed on either side of each (and so across many of the record pass's chunks).
TEST(RepeatedRolls, FindsWhatLiesOnEveryEdge) {
    constexpr std::size_t kRead = 256 * 1024 / store::kRecordSize;
    Rolls data(3 * kRead + 5);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = -1'000'000 - static_cast<std::int32_t>(i); // none of the rows'
    for (std::size_t at : {kRead - 1, kRead, kRead + 1, 2 * kRead, data.size() - 1})
        data[at] = static_cast<std::int32_t>(at);
    Rolls rows;
    for (std::int32_t rollno = 0; rollno < 40; ++rollno)
        rows.push_back(rollno * 3); // across several batches of 7
    for (std::size_t at : {kRead - 1, kRead, kRead + 1, 2 * kRead, data.size() - 1})
        rows.push_back(static_cast<std::int32_t>(at));
    rows.push_back(9); // a repeat in another run than its first
    rows.push_back(0);
    rows.push_back(0); // a third time
    for (const csv::RepeatSizes sizes : {kSmall, csv::RepeatSizes{1, 1}, kOwn})
        check(data, rows, sizes);
}

// More than twenty of each kind: the first twenty named, ascending, and the rest counted.
TEST(RepeatedRolls, NamesTwentyAndCountsTheRest) {
    Rolls data;
    Rolls rows;
    for (std::int32_t rollno = 100; rollno > -100; --rollno) {
        data.push_back(rollno);
        rows.push_back(rollno);
        rows.push_back(rollno - 1000);
        rows.push_back(rollno - 1000);
    }
    check(data, rows, kSmall);
    check(data, rows, kOwn);
}

} // namespace
