// Opening and locking the data file.
#include "records/data_file.hpp"

#include <cerrno>

namespace records {

DataOpen openDataFile(platform::File& file, platform::File::Mode mode, const char* path) {
    if (file.open(path, mode)) return DataOpen::opened;
    return file.error() == ENOENT ? DataOpen::missing : DataOpen::failed;
}

bool lockDataFile(platform::ChangeLock& lock, const char* path, const OnWait& onWait) {
    return lock.acquire(path, onWait);
}

} // namespace records
