// The data file "ROLLBOOK.DAT" and the scratch file "temp.dat" that deletes and modifies rewrite
// it through: their names, opening the data file, and the lock that every change of it holds.
// A data file that does not exist yet (before the first record is added) holds no records.
#pragma once

#include "platform/file.hpp"

namespace records {

inline constexpr const char* kDataFile = "ROLLBOOK.DAT";
inline constexpr const char* kTempFile = "temp.dat";

enum class DataOpen { opened, missing, failed };

// Opens the data file (for reading, unless told otherwise). On `failed` the reason is in
// file.error().
DataOpen openDataFile(platform::File& file, platform::File::Mode mode = platform::File::Mode::read);

// Opens the data file (or another file of records, at path) under its lock for a change, as
// File::openLocked does; a session that has to wait for another one is told so once.
DataOpen openDataFileLocked(platform::File& file, platform::File::Mode mode,
                            const char* path = kDataFile);

// Tells the user that the data file could not be read, and why.
void showReadFailure(int err);

} // namespace records
