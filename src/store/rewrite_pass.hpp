// The locked pass of a delete or a modify: the data file copied record by record into the
// scratch file "temp.dat" and into a new version of itself, the records of one roll number
// changed as a plan says, and the new version put in place in one atomic step only when a
// record matched. temp.dat is a copy that nothing reads: one that cannot be made is told, and
// the data file is changed all the same. The pass holds the data file's lock throughout and asks
// nothing of anyone; the operations collect what it needs (the forms of a modify) before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.hpp"
#include "store/data_file.hpp"
#include "store/record_digest.hpp"
#include "store/student_record.hpp"

namespace store {

// What stopped a rewrite: what could not be done to which file, and the system's reason.
struct RewriteFailure {
    std::string_view action;
    std::string file;
    int err;
    bool unknown = false; // whether the data file may have been changed after all
};

// The change that a pass makes to the records of the wanted roll number.
struct Plan {
    enum class Kind {
        remove,  // every one is left out
        keep,    // every one stays as it is (a modify that found none to retype)
        replace, // each one in turn gets the next of `retyped`, when they are all still the
                 // records that the forms were typed for
    };
    Kind kind = Kind::remove;
    std::int32_t wanted = 0;
    std::vector<RecordBytes> retyped; // grows only with the forms typed
    // The records that the forms were typed for, as the first pass read them: how many, and a
    // digest of their bytes in file order, so that the locked pass can tell whether they are
    // still exactly those, in memory that the file's size does not set.
    std::size_t count = 0;
    RecordDigest digest;
    // Their places, where they are no more than kMostPlaces, and the file they were read from:
    // its identity and its size before the reading. Where the locked file is still that one,
    // of that size, the locked pass looks at those places alone. The file stays open until
    // then where the system lets an open file be replaced, so that no other file can get its
    // identity meanwhile (ext4 hands a freed inode number out again); elsewhere the locked pass
    // reads the whole file.
    static constexpr std::size_t kMostPlaces = 1024;
    std::vector<long long> places;
    platform::File source;
    platform::FileId id;
    long long size = 0;
};

// What a pass found.
struct PassResult {
    std::size_t matched = 0;
    bool changedMeanwhile = false; // the records of the roll number are no longer those read
    long long dropped = 0;         // a piece shorter than a record at the end of the file
    int folderSyncError = 0; // the new version is in place, but its folder could not be synced
    // temp.dat could not be made a copy of the new version (a member's file there that this user
    // may not replace, a folder of that name): the reason. It changes nothing else.
    std::optional<int> scratchFailure;
};

// Runs the pass under the data file's lock, calling onWait once where another session holds
// it. No other session's change can slip in between and be undone, and the new version
// replaces only the very file that was locked and read.
std::optional<RewriteFailure> rewritePass(const Plan& plan, PassResult& result,
                                          const OnWait& onWait);

// Notes in the plan the records of the wanted roll number as the data file holds them now, read
// without the lock, after the checks that the locked pass will make, so that no form is typed
// for a change that cannot be stored.
std::optional<RewriteFailure> recordsToRetype(Plan& plan);

} // namespace store
