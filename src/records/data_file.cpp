// Opening the data file for reading.
#include "records/data_file.hpp"

#include <cerrno>

#include "console/output.hpp"
#include "records/student_record.hpp"

namespace records {

DataOpen openDataFile(platform::File& file) {
    if (file.open(kDataFile, platform::File::Mode::read)) return DataOpen::opened;
    if (file.error() == ENOENT) return DataOpen::missing;
    return DataOpen::failed;
}

void showReadFailure(int err) {
    console::showFileFailure("read", kDataFile, err);
}

} // namespace records
