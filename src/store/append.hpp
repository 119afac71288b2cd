// Appending records to a file of records, under the lock that every change of it holds, all of
// them or none: in place at its end, on a record boundary, synced before it counts (one add);
// or by replacing the file with a new version that holds its records and then the new ones
// (an import of many, which readers must never see half done).
#pragma once

#include <functional>
#include <string>

#include "platform/file.hpp"
#include "store/data_file.hpp"
#include "store/record_writer.hpp"

namespace store {

// Puts the records to append into the writer; gives false to call the append off, or when the
// writer refused a record (its reason is then in the file's error()).
using RecordFill = std::function<bool(RecordWriter<platform::File>& out)>;

// How an append ended.
struct AppendOutcome {
    enum class Stage {
        done,       // every record is stored
        open,       // the lock or the file could not be had: nothing was written
        write,      // writing or syncing failed: the file is as it was
        calledOff,  // `fill` or the look called it off: the file is as it was
        unknown,    // a write or sync failed and the file could neither be put back nor looked
                    // at (a network folder whose reply was lost): the records may be stored
        notDurable, // every record is stored, but the new file's name in its folder could not
                    // be synced (err), so it may not survive a power cut
    };
    Stage stage = Stage::done;
    int err = 0;           // the system's reason for a failure
    std::string file;      // the file that a failure concerns
    long long dropped = 0; // the size of a piece shorter than a record found at the end
};

// Appends the records that `fill` gives to the file of records at path (created when missing),
// at the end of the file that the name gives once the lock is held. A piece shorter than a
// record at its end, left by a write that was cut off, is no record and is overwritten, so that
// it can never shift the new records out of place; its size is told in the outcome.
AppendOutcome appendRecords(const RecordFill& fill, const char* path, const OnWait& onWait);

// What a replacing append looks at under the lock, before it writes anything: the locked file of
// records, open for reading from wherever the look seeks. False calls the append off (nothing
// is written); why is the look's to keep. None looks at nothing.
using LockedLook = std::function<bool(platform::File& data)>;

// Appends the whole records of `extra` (read from its start) to the file of records at path
// by replacing it, in one atomic step under its lock, with a new version: its own whole
// records, then those of `extra`. The new version keeps the file's owner, group, mode and
// links as a rewrite does, and replaces only the very file that was locked and read. A piece
// shorter than a record at its end is left out, and its size told in the outcome.
AppendOutcome appendByReplacing(platform::File& extra, const char* path, const OnWait& onWait,
                                const LockedLook& look = {});

// Makes the whole records of `extra` (read from its start) the whole content of the file of
// records at path, in the same atomic step under its lock, with the same rules of owner, mode,
// links and the very file locked: its old records are gone, for a CSV edited in a spreadsheet
// that holds them all.
AppendOutcome replaceAllRecords(platform::File& extra, const char* path, const OnWait& onWait,
                                const LockedLook& look = {});

} // namespace store
