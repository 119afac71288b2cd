// Opening and locking the data file.
#include "store/data_file.hpp"

#include <cerrno>

namespace store {

DataOpen openDataFile(platform::File& file, platform::File::Mode mode, const char* path) {
    if (file.open(path, mode)) return DataOpen::opened;
    return file.error() == ENOENT ? DataOpen::missing : DataOpen::failed;
}

bool lockDataFile(platform::ChangeLock& lock, const char* path, bool create, const OnWait& onWait) {
    return lock.acquire(path, create, onWait);
}

LockedOpen lockAndOpen(LockedData& data, const char* path, bool create, const OnWait& onWait) {
    if (!lockDataFile(data.lock, path, create, onWait)) return LockedOpen::lockFailed;
    data.any = !data.lock.missing();
    if (data.any && !(data.file.access(data.access) && data.file.identity(data.id) &&
                      data.file.size(data.size)))
        return LockedOpen::readFailed;
    return LockedOpen::done;
}

bool isTheDataFile(platform::File& open, const char* dataPath) {
    platform::File data;
    platform::FileId openId;
    platform::FileId dataId;
    return open.identity(openId) && data.open(dataPath, platform::File::Mode::read) &&
           data.identity(dataId) && openId == dataId;
}

bool scratchIsDataFile(const char* scratch, const platform::FileId& data) {
    // A scratch name that is one of several hard links of the data file is let go by its
    // replacement before the data file's own: only a scratch name that is the data file's one
    // name (its own name reached through a link) cannot be.
    platform::FileId id;
    unsigned long links = 0;
    return platform::Replacement::nameIdentity(scratch, id, links) && id == data && links == 1;
}

} // namespace store
