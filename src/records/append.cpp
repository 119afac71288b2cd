// Appending records: in place, the boundary found under the lock, the records written in large
// blocks and the file cut back on any failure; by replacing, the old records (cloned where the
// file system can) and the new ones copied into the file's new version inside the system.
#include "records/append.hpp"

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

AppendOutcome appendByReplacing(platform::File& extra, const char* path, const OnWait& onWait) {
    using Stage = AppendOutcome::Stage;
    using platform::Replacement;
    AppendOutcome outcome;
    outcome.file = path;
    outcome.stage = Stage::open;
    LockedData locked;
    const LockedOpen opened = lockAndOpen(locked, path, onWait);
    if (opened != LockedOpen::done) {
        const bool lockFailed = opened == LockedOpen::lockFailed;
        outcome.err = lockFailed ? locked.lock.error() : locked.file.error();
        if (lockFailed) outcome.file = locked.lock.file();
        return outcome;
    }
    platform::File& data = locked.file;
    const bool any = locked.any;
    const long long size = locked.size;
    outcome.dropped = size % static_cast<long long>(kRecordSize);
    outcome.stage = Stage::write;
    Replacement next;
    if (!next.begin(path, Replacement::Target::usersFile, locked.access,
                    any ? &locked.id : nullptr)) {
        outcome.err = next.error();
        return outcome;
    }
    // The old records: a clone of the file where the file system has reflinks, cut to its
    // whole records; else copied, inside the system where it can.
    const long long boundary = size - outcome.dropped;
    const bool placed = any && (next.cloneOf(data) ? next.truncate(boundary) && next.seek(boundary)
                                                   : next.append(data, 0, boundary));
    long long extraSize = 0;
    if ((any && !placed) || !extra.size(extraSize)) {
        outcome.err = any && !placed ? next.error() : extra.error();
        return outcome;
    }
    // Then the new ones, whole records only.
    if (!next.append(extra, 0, extraSize - extraSize % static_cast<long long>(kRecordSize))) {
        outcome.err = next.error();
        return outcome;
    }
    // All of it is read: closed now, as Windows cannot replace a file that is open. The lock,
    // held on the lock file, stays until the new version is in place.
    data.close();
    if (!next.commit()) {
        outcome.err = next.error();
        return outcome;
    }
    outcome.stage = Stage::done;
    return outcome;
}

} // namespace records
