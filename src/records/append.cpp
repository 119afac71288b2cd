// Appending records: the boundary found under the lock, the records written in large blocks,
// and the file cut back on any failure.
#include "records/append.hpp"

namespace records {

int appendRecords(const RecordFill& fill, const char* path, bool* opened) {
    platform::File file;
    const bool open =
        openDataFileLocked(file, platform::File::Mode::readWriteCreate, path) == DataOpen::opened;
    if (opened != nullptr) *opened = open;
    if (!open) return file.error();
    long long size = 0;
    if (!file.size(size)) return file.error();
    const long long boundary = size - size % static_cast<long long>(kRecordSize);
    if (!file.seek(boundary)) return file.error();
    RecordWriter<platform::File> out(file);
    bool filled = fill(out);
    int err = filled ? 0 : file.error();
    if (!filled && err == 0) err = kAppendCalledOff;
    if (err == 0 && out.flush() && file.sync()) return file.close() ? 0 : file.error();
    if (err == 0) err = file.error();
    (void)(file.truncate(boundary) && file.sync());
    return err;
}

} // namespace records
