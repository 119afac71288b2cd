// The data file "ROLLBOOK.DAT" and the scratch file "temp.dat" that deletes and modifies rewrite
// it through: their names, opening the data file, and the lock that every change of it holds.
// A data file that does not exist yet (before the first record is added) holds no records.
#pragma once

#include <functional>

#include "platform/file.hpp"

namespace records {

inline constexpr const char* kDataFile = "ROLLBOOK.DAT";
inline constexpr const char* kTempFile = "temp.dat";

enum class DataOpen { opened, missing, failed };

// Opens the data file (or another file of records, at path), for reading unless told
// otherwise. On `failed` the reason is in file.error().
DataOpen openDataFile(platform::File& file, platform::File::Mode mode = platform::File::Mode::read,
                      const char* path = kDataFile);

// What a change does once before it waits for another session's: tells its user, in the way
// of its program.
using OnWait = std::function<void()>;

// Takes the change lock of the data file (or of another file of records, at path), calling
// onWait once where another session holds it. On a failure the reason and the file it
// concerns are in the lock.
bool lockDataFile(platform::ChangeLock& lock, const char* path, const OnWait& onWait);

// A file of records opened read and write under its change lock, for a change that replaces
// it, with what the new version takes over from it.
struct LockedData {
    platform::ChangeLock lock;
    platform::File file;
    bool any = false; // whether it exists
    // The new version belongs to the file's owner and gets no wider access than it has.
    platform::FileAccess access{platform::newFileMode()};
    platform::FileId id; // the file that was locked and read, for the replacement's checks
    long long size = 0;
};

// What stopped lockAndOpen: the lock (err and the file in data.lock), the open (err in
// data.file), or reading the open file's facts (likewise).
enum class LockedOpen { done, lockFailed, openFailed, readFailed };
LockedOpen lockAndOpen(LockedData& data, const char* path, const OnWait& onWait);

} // namespace records
