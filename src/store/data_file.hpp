// The data file "ROLLBOOK.DAT" and the scratch file "temp.dat" that deletes and modifies rewrite
// it through: their names, opening the data file, and the lock that every change of it holds.
// A data file that does not exist yet (before the first record is added) holds no records.
#pragma once

#include <functional>

#include "platform/change_lock.hpp"
#include "platform/file.hpp"

namespace store {

inline constexpr const char* kDataFile = "ROLLBOOK.DAT";
inline constexpr const char* kTempFile = "temp.dat";

enum class DataOpen { opened, missing, failed };

// Opens the data file (or another file of records, at path), for reading unless told
// otherwise. On `failed` the reason is in file.error().
DataOpen openDataFile(platform::File& file, platform::File::Mode mode = platform::File::Mode::read,
                      const char* path = kDataFile);

// How a change waits for another session's: what it tells its user once before it waits, in
// the way of its program, and how long it waits at most.
using OnWait = platform::Waiting;

// Takes the change lock of the data file (or of another file of records, at path), opening it
// read and write and making it where `create` says so, calling onWait once where another
// session holds it. On a failure the reason is in the lock.
bool lockDataFile(platform::ChangeLock& lock, const char* path, bool create, const OnWait& onWait);

// A file of records opened read and write under its change lock, for a change that replaces
// it, with what the new version takes over from it.
struct LockedData {
    platform::ChangeLock lock;
    platform::File& file = lock.file(); // held open by the lock until the change is done
    bool any = false;                   // whether it exists
    // The new version belongs to the file's owner and gets no wider access than it has.
    platform::FileAccess access{platform::newFileMode()};
    platform::FileId id; // the file that was locked and read, for the replacement's checks
    long long size = 0;
};

// What stopped lockAndOpen: the lock or the open (err in data.lock), or reading the open
// file's facts (err in data.file). A missing file is made where `create` says so, else it is
// no failure and nothing is locked (data.any false), as there is nothing to change.
enum class LockedOpen { done, lockFailed, readFailed };
LockedOpen lockAndOpen(LockedData& data, const char* path, bool create, const OnWait& onWait);

// Whether the open file is the data file at dataPath itself, by identity, whatever their
// names: the same name, a link to it, or another hard link of it.
bool isTheDataFile(platform::File& open, const char* dataPath);

// Whether the scratch file at `scratch` is the locked data file itself (the data file's name a
// link to it), which a rewrite must then refuse rather than write one over the other.
bool scratchIsDataFile(const char* scratch, const platform::FileId& data);

} // namespace store
