// Opening and locking the data file.
#include "records/data_file.hpp"

#include <cerrno>

#include "console/output.hpp"

namespace records {

DataOpen openDataFile(platform::File& file, platform::File::Mode mode) {
    if (file.open(kDataFile, mode)) return DataOpen::opened;
    if (file.error() == ENOENT) return DataOpen::missing;
    return DataOpen::failed;
}

bool lockDataFile(platform::File& file) {
    return file.lock(kDataFile, [] { console::showWaiting(kDataFile); });
}

void showReadFailure(int err) {
    console::showFileFailure("read", kDataFile, err);
}

} // namespace records
