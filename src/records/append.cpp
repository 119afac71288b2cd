// Appending records: in place, the boundary found under the lock, the records written in large
// blocks and the file cut back on any failure; by replacing, the old records and the new ones
// copied into the file's new version.
#include "records/append.hpp"

#include "records/record_reader.hpp"

namespace records {

AppendOutcome appendRecords(const RecordFill& fill, const char* path, const OnWait& onWait) {
    using Stage = AppendOutcome::Stage;
    AppendOutcome outcome;
    outcome.file = path;
    platform::ChangeLock lock;
    if (!lockDataFile(lock, path, onWait)) {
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

namespace {

// Copies the whole records of `from` to the end of `to`; false on a failure, with its reason in
// the outcome.
bool copyRecords(platform::File& from, RecordWriter<platform::Replacement>& to,
                 const platform::Replacement& next, AppendOutcome& outcome) {
    RecordReader reader(from);
    while (const unsigned char* bytes = reader.nextBytes()) {
        if (!to.putBytes(bytes)) {
            outcome.err = next.error();
            return false;
        }
    }
    if (!reader.failed()) return true;
    outcome.err = reader.error();
    return false;
}

} // namespace

AppendOutcome appendByReplacing(platform::File& extra, const char* path, const OnWait& onWait) {
    using Stage = AppendOutcome::Stage;
    using platform::Replacement;
    AppendOutcome outcome;
    outcome.file = path;
    outcome.stage = Stage::open;
    platform::ChangeLock lock;
    if (!lockDataFile(lock, path, onWait)) {
        outcome.err = lock.error();
        outcome.file = lock.file();
        return outcome;
    }
    platform::File data;
    const DataOpen opened = openDataFile(data, platform::File::Mode::readWrite, path);
    const bool any = opened == DataOpen::opened;
    // The new version belongs to the file's owner and gets no wider access than it has.
    platform::FileAccess owned{platform::newFileMode()};
    platform::FileId locked;
    long long size = 0;
    if (opened == DataOpen::failed ||
        (any && !(data.access(owned) && data.identity(locked) && data.size(size)))) {
        outcome.err = data.error();
        return outcome;
    }
    outcome.dropped = size % static_cast<long long>(kRecordSize);
    outcome.stage = Stage::write;
    Replacement next;
    if (!next.begin(path, Replacement::Target::usersFile, owned, any ? &locked : nullptr)) {
        outcome.err = next.error();
        return outcome;
    }
    RecordWriter<Replacement> out(next);
    if (any && !copyRecords(data, out, next, outcome)) return outcome;
    if (!extra.seek(0)) {
        outcome.err = extra.error();
        return outcome;
    }
    if (!copyRecords(extra, out, next, outcome)) return outcome;
    // All of it is read: closed now, as Windows cannot replace a file that is open. The lock,
    // held on the lock file, stays until the new version is in place.
    data.close();
    if (!out.flush() || !next.commit()) {
        outcome.err = next.error();
        return outcome;
    }
    outcome.stage = Stage::done;
    return outcome;
}

} // namespace records
