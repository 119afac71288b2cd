// Opening and locking the data file.
#include "records/data_file.hpp"

#include <cerrno>

namespace records {

// Opens a file of records, telling a missing one apart from one that cannot be opened; a change
// takes the lock before it opens the file and reads its access, identity and size.
DataOpen openDataFile(platform::File& file, platform::File::Mode mode, const char* path) {
    if (file.open(path, mode)) return DataOpen::opened;
    return file.error() == ENOENT ? DataOpen::missing : DataOpen::failed;
}

bool lockDataFile(platform::ChangeLock& lock, const char* path, const OnWait& onWait) {
    return lock.acquire(path, onWait);
}

LockedOpen lockAndOpen(LockedData& data, const char* path, const OnWait& onWait) {
    if (!lockDataFile(data.lock, path, onWait)) return LockedOpen::lockFailed;
    const DataOpen opened = openDataFile(data.file, platform::File::Mode::readWrite, path);
    if (opened == DataOpen::failed) return LockedOpen::openFailed;
    // A missing file is no failure: any becomes false, the facts are not read, and the result is
    // done.
    data.any = opened == DataOpen::opened;
    if (data.any && !(data.file.access(data.access) && data.file.identity(data.id) &&
                      data.file.size(data.size)))
        return LockedOpen::readFailed;
    return LockedOpen::done;
}

} // namespace records
