// Roll numbers in order, however many: entries of a roll number, a place and a hash, sorted by
// roll number and then place in runs of bounded size, which go to a scratch file beside the data
// file once there is more than one, and come back merged. Memory stays bounded whatever the
// count: one run's room while entries are added, a share of a fixed room for each run after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.hpp"

namespace csv {

struct RollEntry {
    std::int32_t rollno = 0;
    std::uint32_t place = 0; // its place in its file, which orders the entries of a roll number
    std::uint64_t hash = 0;  // what the entry stands for, where that matters
};

class RollSort {
public:
    // The most entries held at once while they are added (16 bytes each), and the room of the
    // merge, shared by the runs.
    static constexpr std::size_t kRunEntries = std::size_t{1} << 18;
    static constexpr std::size_t kMergeEntries = std::size_t{1} << 16;

    // `beside` names the file whose folder holds the scratch file; `runEntries` is for tests.
    explicit RollSort(const char* beside, std::size_t runEntries = kRunEntries);

    // False where a full run could not be written out: the reason is in error().
    bool add(const RollEntry& entry);
    // Ends the adding; the entries then come in order from next().
    bool finish();
    // The next entry in order; false at the end, or on a failure (failed()).
    bool next(RollEntry& entry);

    bool failed() const { return err_ != 0; }
    int error() const { return err_; }

private:
    struct Run {
        long long at = 0;  // the next entry's place in the scratch file, in entries
        long long end = 0; // its end
        std::vector<RollEntry> buffer;
        std::size_t pos = 0;
    };
    struct Later;
    bool writeRun();
    bool refill(Run& run);
    const char* beside_;
    std::size_t runEntries_;
    std::vector<RollEntry> held_;
    platform::File scratch_;
    long long written_ = 0; // entries in the scratch file
    std::vector<Run> runs_;
    std::vector<std::size_t> heap_; // the runs with entries left, the least first
    std::size_t inMemory_ = 0;      // the next of held_, where no run was written
    bool merging_ = false;
    int err_ = 0;
};

} // namespace csv
