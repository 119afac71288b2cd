// Appending records: the boundary found under the lock, the records written in large blocks,
// and the file cut back on any failure.
#include "records/append.hpp"

namespace records {

AppendOutcome appendRecords(const RecordFill& fill, const char* path) {
    using Stage = AppendOutcome::Stage;
    AppendOutcome outcome;
    outcome.file = path;
    platform::ChangeLock lock;
    if (!lockDataFile(lock, path)) {
        outcome.stage = Stage::open;
        outcome.err = lock.error();
        outcome.file = lock.file();
        return outcome;
    }
    platform::File file;
    long long size = 0;
    if (!file.open(path, platform::File::Mode::readWriteCreate) || !file.size(size)) {
        outcome.stage = Stage::open;
        outcome.err = file.error();
        return outcome;
    }
    outcome.dropped = size % static_cast<long long>(kRecordSize);
    const long long boundary = size - outcome.dropped;
    RecordWriter<platform::File> out(file);
    outcome.stage = Stage::write;
    if (!file.seek(boundary)) {
        outcome.err = file.error();
        return outcome;
    }
    if (!fill(out)) {
        outcome.err = file.error();
        if (outcome.err == 0) outcome.stage = Stage::calledOff;
    } else if (out.flush() && file.sync()) {
        if (file.close()) {
            outcome.stage = Stage::done;
            return outcome;
        }
        outcome.err = file.error();
    } else {
        outcome.err = file.error();
    }
    (void)(file.truncate(boundary) && file.sync());
    return outcome;
}

} // namespace records
