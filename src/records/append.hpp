// Appending records to a file of records: at its end, on a record boundary, under the lock that
// every change of it holds, and synced before it counts; all of them, or none.
#pragma once

#include <functional>

#include "platform/file.hpp"
#include "records/data_file.hpp"
#include "records/record_writer.hpp"

namespace records {

// What appendRecords gives when `fill` called the append off.
inline constexpr int kAppendCalledOff = -100;

// Puts the records to append into the writer; gives false to call the append off, or when the
// writer refused a record (its reason is then in the file's error()).
using RecordFill = std::function<bool(RecordWriter<platform::File>& out)>;

// Appends the records that `fill` gives to the file of records at path (created when missing),
// at the end of the file that the name gives once the lock is held. A piece shorter than a
// record at its end, left by a write that was cut off, is no record and is overwritten, so that
// it can never shift the new records out of place. Gives 0, kAppendCalledOff, or the system's
// reason for a failure; on anything but 0 the file is cut back to where the records would have
// begun, so that no piece of them stays. `opened`, where given, tells whether the failure came
// after the file was opened.
int appendRecords(const RecordFill& fill, const char* path = kDataFile, bool* opened = nullptr);

} // namespace records
