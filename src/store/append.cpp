// Appending records: in place, the boundary found under the lock, the records written in large
// blocks and the file cut back on any failure; by replacing, the old records (cloned where the
// file system can) and the new ones copied into the file's new version inside the system.
#include "store/append.hpp"

namespace store {

AppendOutcome appendRecords(const RecordFill& fill, const char* path, const OnWait& onWait) {
    using Stage = AppendOutcome::Stage;
    AppendOutcome outcome;
    outcome.file = path;
    platform::ChangeLock lock;
    if (!lockDataFile(lock, path, true, onWait)) {
        outcome.stage = Stage::open;
        outcome.err = lock.error();
        return outcome;
    }
    platform::File& file = lock.file();
    long long size = 0;
    if (!file.size(size)) {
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
        // A file that this append made is a new name in its folder, durable once that is.
        outcome.err = file.created() ? platform::syncFolderOf(path) : 0;
        outcome.stage = outcome.err == 0 ? Stage::done : Stage::notDurable;
        return outcome;
    } else {
        outcome.err = file.error();
    }
    // Put back as it was. Where that fails too, the file's size tells whether the records are
    // there; where not even that can be read, it is not known.
    if (file.truncate(boundary) && file.sync()) return outcome;
    long long now = 0;
    if (!file.size(now) || now != boundary) outcome.stage = Stage::unknown;
    return outcome;
}

namespace {

// A new version of the file of records at path under its lock: its own whole records where
// `keepOld` says so, then those of `extra`, where `look` lets it.
AppendOutcome replaceWith(platform::File& extra, const char* path, bool keepOld,
                          const OnWait& onWait, const LockedLook& look) {
    using Stage = AppendOutcome::Stage;
    using platform::Replacement;
    AppendOutcome outcome;
    outcome.file = path;
    outcome.stage = Stage::open;
    LockedData locked;
    // A missing file is made, empty, to be locked: two imports into one that did not exist
    // must still take turns.
    const LockedOpen opened = lockAndOpen(locked, path, true, onWait);
    if (opened != LockedOpen::done) {
        outcome.err = opened == LockedOpen::lockFailed ? locked.lock.error() : locked.file.error();
        return outcome;
    }
    platform::File& data = locked.file;
    if (look && !look(data)) {
        outcome.stage = Stage::calledOff;
        return outcome;
    }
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
    const bool copyOld = any && keepOld;
    const bool placed =
        copyOld && (next.cloneOf(data) ? next.truncate(boundary) && next.seek(boundary)
                                       : next.append(data, 0, boundary));
    long long extraSize = 0;
    if ((copyOld && !placed) || !extra.size(extraSize)) {
        outcome.err = copyOld && !placed ? next.error() : extra.error();
        return outcome;
    }
    // Then the new ones, whole records only.
    if (!next.append(extra, 0, extraSize - extraSize % static_cast<long long>(kRecordSize))) {
        outcome.err = next.error();
        return outcome;
    }
    // The lock stays until the new version is in place.
    if (!next.commit(Replacement::Durability::synced, &data)) {
        outcome.err = next.error();
        if (next.outcome() == Replacement::Outcome::unknown) outcome.stage = Stage::unknown;
        return outcome;
    }
    outcome.err = next.folderSyncError();
    outcome.stage = outcome.err == 0 ? Stage::done : Stage::notDurable;
    return outcome;
}

} // namespace

AppendOutcome appendByReplacing(platform::File& extra, const char* path, const OnWait& onWait,
                                const LockedLook& look) {
    return replaceWith(extra, path, true, onWait, look);
}

AppendOutcome replaceAllRecords(platform::File& extra, const char* path, const OnWait& onWait,
                                const LockedLook& look) {
    return replaceWith(extra, path, false, onWait, look);
}

} // namespace store
