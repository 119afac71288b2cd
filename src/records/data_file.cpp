// Opening and locking the data file.
#include "records/data_file.hpp"

#include <cerrno>
#include <string>

#include "console/output.hpp"

namespace records {

DataOpen openDataFile(platform::File& file, platform::File::Mode mode, const char* path) {
    if (file.open(path, mode)) return DataOpen::opened;
    return file.error() == ENOENT ? DataOpen::missing : DataOpen::failed;
}

bool lockDataFile(platform::ChangeLock& lock, const char* path, const OnWait& onWait) {
    return lock.acquire(path, onWait);
}

void showDroppedPiece(long long bytes) {
    if (bytes == 0) return;
    console::showAsIs("\n");
    console::showAsIs(kDataFile);
    console::showAsIs(" ended in ");
    console::showAsIs(std::to_string(bytes));
    console::showAsIs(bytes == 1 ? " byte that is no whole record; it is dropped"
                                 : " bytes that are no whole record; they are dropped");
}

void showReadFailure(int err) {
    console::showFileFailure("read", kDataFile, err);
}

} // namespace records
