// Opening and locking the data file.
#include "records/data_file.hpp"

#include <cerrno>

#include "console/output.hpp"

namespace records {

namespace {

DataOpen outcome(bool opened, const platform::File& file) {
    if (opened) return DataOpen::opened;
    return file.error() == ENOENT ? DataOpen::missing : DataOpen::failed;
}

} // namespace

DataOpen openDataFile(platform::File& file, platform::File::Mode mode) {
    return outcome(file.open(kDataFile, mode), file);
}

DataOpen openDataFileLocked(platform::File& file, platform::File::Mode mode, const char* path) {
    return outcome(file.openLocked(path, mode, [path] { console::showWaiting(path); }), file);
}

void showReadFailure(int err) {
    console::showFileFailure("read", kDataFile, err);
}

} // namespace records
