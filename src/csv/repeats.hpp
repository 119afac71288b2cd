// The roll numbers of an import's rows that would be held twice: those that the rows repeat
// among themselves, and those that the data file holds already. Memory stays bounded: the rows'
// roll numbers are sorted in runs (see roll_sort.hpp), their distinct ones kept in a scratch
// file, and looked up in the data file a batch at a time: each record through a filter of the
// batch, and each that the filter lets through confirmed by a search of the batch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "csv/roll_list.hpp"
#include "csv/roll_sort.hpp"
#include "platform/file.hpp"

namespace csv {

// Sizes of the look smaller than these are for tests, to reach the runs' and the batches' edges.
struct RepeatSizes {
    std::size_t runEntries = RollSort::kRunEntries;
    std::size_t batch = std::size_t{1} << 20; // distinct roll numbers looked up in one pass
};

class RepeatedRolls {
public:
    // The most bits of the filter of a batch (in 1 MiB).
    static constexpr unsigned kMostFilterBitsLog = 23;

    // `beside` names the file whose folder holds the scratch files.
    explicit RepeatedRolls(const char* beside, RepeatSizes sizes = {});

    // Reads the records of `rows` from its start, noting the roll numbers it holds more than
    // once. False on a failure of its own scratch files or of `rows`, the reason in error().
    bool readRows(platform::File& rows);
    // Reads the records of the data file from its start (after readRows), noting the roll
    // numbers of the rows that it holds. False on a failure, the reason in error().
    bool readData(platform::File& data);

    // In ascending order.
    const RollList& repeated() const { return repeated_; }
    const RollList& held() const { return held_; }
    int error() const { return err_; }

    // The bit of a filter of 2^bitsLog bits that a roll number sets.
    static std::size_t filterBit(std::int32_t rollno, unsigned bitsLog) {
        return (static_cast<std::uint32_t>(rollno) * 0x9E3779B1U) >> (32 - bitsLog);
    }
    // The bits of the filter of a batch of `count` roll numbers, as a power of two: about
    // eight for each, within the most.
    static unsigned filterBitsLog(std::size_t count);

private:
    bool checkBatch(platform::File& data, long long first, std::size_t count);
    const char* beside_;
    RepeatSizes sizes_;
    platform::File distinct_; // the rows' distinct roll numbers, ascending, 4 bytes each
    long long distinctCount_ = 0;
    RollList repeated_;
    RollList held_;
    int err_ = 0;
};

} // namespace csv
