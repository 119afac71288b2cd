// The plan of a replace, worked out before it writes: by roll number, which records stay as
// they are, which change, which are added and which removed, comparing the records of each roll
// number in the data file with the rows of that roll number in the CSV, in their order. With it,
// a digest of the data file's records as they were read, so that the write can tell, under the
// lock, that the file is still the one the plan was worked out for. Memory stays bounded: both
// sides are sorted by roll number in runs (see roll_sort.hpp), each record as a keyed hash.
#pragma once

#include <cstdint>
#include <string>

#include "csv/roll_list.hpp"
#include "csv/roll_sort.hpp"
#include "platform/file.hpp"

namespace csv {

struct ReplacePlan {
    // Roll numbers whose records the CSV gives as they are (the same records in the same
    // order), gives otherwise, gives where the data file has none, and gives none of.
    RollList kept;
    RollList changed;
    RollList added;
    RollList removed;
    std::uint64_t fingerprint = 0; // the data file's records as the plan read them

    // Whether the plan takes anything away that the data file holds.
    bool changesOrRemoves() const { return !changed.empty() || !removed.empty(); }
};

// What stopped the plan: the data file could not be read, or a scratch file beside it written
// or read back; and the system's reason.
struct PlanFailure {
    bool scratch = false;
    int err = 0;
};

// Works out the plan of making the records of `rows` (a file of records, read from its start)
// the whole of the data file at dataPath, which may be missing. `runEntries` is for tests.
bool workOutPlan(const char* dataPath, platform::File& rows, ReplacePlan& plan,
                 PlanFailure& failure, std::size_t runEntries = RollSort::kRunEntries);

// The digest of the records of an open file of records, read from its start, as a plan keeps
// it: what a change under the lock compares with the plan's.
bool fingerprintOf(platform::File& data, std::uint64_t& value, int& err);

// The plan as shown, one line for each kind: "  changed 2: 5, 9".
std::string planText(const ReplacePlan& plan, const std::string& dataName,
                     const std::string& csvName);

} // namespace csv
