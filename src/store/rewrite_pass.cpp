// The rewrite pass: the data file locked and opened, every record copied over byte for byte but
// those the plan changes, and the two siblings put in place.
#include "store/rewrite_pass.hpp"

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>

#include "platform/file.hpp"
#include "platform/threads.hpp"
#include "store/chunk_pass.hpp"

namespace store {
namespace {

using platform::Replacement;

// A data file that cannot be opened for a change: one that this user may not write is refused
// as a write in its place would be; anything else keeps it from being read.
RewriteFailure openFailure(int err) {
    bool refused = err == EACCES || err == EPERM || err == EROFS || err == platform::kForeignFile;
    return {refused ? "write" : "read", kDataFile, err};
}

// The data file locked and opened for the pass, or the failure as the pass tells it.
std::optional<RewriteFailure> lockForPass(LockedData& data, const OnWait& onWait) {
    switch (store::lockAndOpen(data, kDataFile, false, onWait)) {
    case LockedOpen::done:
        break;
    case LockedOpen::lockFailed:
        return openFailure(data.lock.error());
    case LockedOpen::readFailed:
        return RewriteFailure{"read", kDataFile, data.file.error()};
    }
    if (data.any && scratchIsDataFile(kTempFile, data.id))
        return RewriteFailure{"write", kTempFile, platform::kNameOfChanged};
    return std::nullopt;
}

// What the pass writes for a record of the file: the record itself, the plan's
// retyped one, or nothing (null) for one that is left out. Each record of the roll number goes
// into `seen`, for the check that they are still those the forms were typed for; one more than
// were read sets changedMeanwhile.
const unsigned char* rewrittenRecord(const Plan& plan, const unsigned char* bytes,
                                     RecordDigest& seen, PassResult& result) {
    if (rollnoOf(bytes) != plan.wanted || plan.kind == Plan::Kind::keep) return bytes;
    const std::size_t index = result.matched++;
    if (plan.kind == Plan::Kind::remove) return nullptr;
    seen.add(bytes);
    if (index >= plan.retyped.size()) {
        result.changedMeanwhile = true;
        return nullptr;
    }
    return plan.retyped[index].data();
}

// How the new version is written as the pass goes. One that began as a clone of the data file
// holds every record in place already, up to the first one left out; a retyped record is
// written over its own place there. From the first record left out on (and from the start,
// without a clone) each run of records that stay is copied to the end of what is written, in
// one step.
struct WriteCursor {
    bool cloned = false;    // the new version began as a clone of the data file
    bool inPlace = false;   // the records from here on are where they belong in it
    long long runStart = 0; // the first record of the run that stays, not yet copied
    long long out = 0;      // where what follows goes, once the records are copied
};

bool copyRun(long long end, WriteCursor& cursor, LockedData& data, Replacement& next) {
    if (end > cursor.runStart && !next.append(data.file, cursor.runStart, end - cursor.runStart))
        return false;
    cursor.out += end - cursor.runStart;
    return true;
}

// Puts a record that the plan changes, at `at` in the data file: `put` is its retyped bytes,
// or null where it is left out. False on a failure, whose reason is in next.
bool placeChange(const unsigned char* put, long long at, WriteCursor& cursor, LockedData& data,
                 Replacement& next) {
    constexpr auto kSize = static_cast<long long>(kRecordSize);
    if (cursor.inPlace) {
        if (put != nullptr) return next.writeAt(put, kRecordSize, at);
        cursor.inPlace = false; // the rest moves up from here
        cursor.out = at;
        cursor.runStart = at + kSize;
        return next.seek(at);
    }
    if (!copyRun(at, cursor, data, next)) return false;
    cursor.runStart = at + kSize;
    if (put == nullptr) return true;
    cursor.out += kSize;
    return next.write(put, kRecordSize);
}

// Where every record of a chunk that holds the wanted roll number is found on the pass's
// threads; the changes are then placed in file order, one chunk at a time.
class Carrying final : public RollnoPass {
public:
    Carrying(const Plan& plan, LockedData& data, Replacement& next, WriteCursor& cursor,
             PassResult& result)
        : RollnoPass(plan.wanted), plan_(plan), data_(data), next_(next), cursor_(cursor),
          result_(result) {}
    bool writeFailed() const { return writeFailed_; }
    const RecordDigest& seen() const { return seen_; }

private:
    bool onMatch(const unsigned char* record, long long at) override {
        const unsigned char* put = rewrittenRecord(plan_, record, seen_, result_);
        if (result_.changedMeanwhile) return false; // both siblings go unused
        if (put != record && !placeChange(put, at, cursor_, data_, next_)) {
            writeFailed_ = true;
            return false;
        }
        return true;
    }
    const Plan& plan_;
    LockedData& data_;
    Replacement& next_;
    WriteCursor& cursor_;
    PassResult& result_;
    RecordDigest seen_;
    bool writeFailed_ = false;
};

// The quick way of a modify: where the locked file is the very one, of the very size, that the
// forms' records were read from (held open since, so that no other file has its identity:
// where it cannot be held open, as on Windows, there is no quick way), and
// the records at their places are still as read, those are the only records the pass has to
// look at. No record can have come or gone: the file was not replaced, and every change of
// rollbook's own to a file in place changes its size. Places them as the pass would; false
// where the quick way does not hold, with nothing written.
bool placeAsRead(const Plan& plan, LockedData& data, Replacement& next, WriteCursor& cursor,
                 PassResult& result, bool& writeFailed) {
    // An identity is the file's own only while the file is held open: a closed one's may be
    // handed to a new file.
    if (plan.kind != Plan::Kind::replace || plan.count == 0 || plan.places.size() != plan.count ||
        !plan.source.isOpen() || !(plan.id == data.id) || plan.size != data.size)
        return false;
    RecordDigest now;
    for (long long place : plan.places) {
        RecordBytes record{};
        int err = 0;
        if (data.file.readAt(record.data(), kRecordSize, place, err) !=
                static_cast<long>(kRecordSize) ||
            rollnoOf(record.data()) != plan.wanted)
            return false;
        now.add(record.data());
    }
    if (!(now == plan.digest)) return false;
    for (std::size_t i = 0; i < plan.count; ++i) {
        if (!placeChange(plan.retyped[i].data(), plan.places[i], cursor, data, next)) {
            writeFailed = true;
            return true;
        }
    }
    result.matched = plan.count;
    return true;
}

// Copies the records into the new version as the plan says, beginning with a clone of the data
// file where the file system can make one. Only the records that the plan retypes pass through
// the process.
std::optional<RewriteFailure> copyRecords(const Plan& plan, LockedData& data, Replacement& next,
                                          PassResult& result) {
    auto writeFailure = [&] { return RewriteFailure{"write a new", kDataFile, next.error()}; };
    WriteCursor cursor;
    cursor.cloned = data.any && next.cloneOf(data.file);
    cursor.inPlace = cursor.cloned;
    long long end = 0; // the end of the last whole record
    bool writeFailed = false;
    if (data.any && placeAsRead(plan, data, next, cursor, result, writeFailed)) {
        end = data.size - data.size % static_cast<long long>(kRecordSize);
    } else if (data.any) {
        Carrying carrying(plan, data, next, cursor, result);
        PassEnd passed;
        if (!passRecords(data.file, RollnoPass::kChunkRecords, 0, carrying, passed))
            return RewriteFailure{"read", kDataFile, passed.err};
        if (result.changedMeanwhile) return std::nullopt;
        writeFailed = carrying.writeFailed();
        end = carrying.end();
        if (plan.kind == Plan::Kind::replace && !(carrying.seen() == plan.digest))
            result.changedMeanwhile = true;
    }
    if (writeFailed) return writeFailure();
    if (plan.kind == Plan::Kind::replace && result.matched != plan.count)
        result.changedMeanwhile = true;
    if (result.changedMeanwhile) return std::nullopt;
    // The last run; a clone is then cut to the whole records it keeps.
    if (!cursor.inPlace && !copyRun(end, cursor, data, next)) return writeFailure();
    if (cursor.cloned && !next.truncate(cursor.inPlace ? end : cursor.out)) return writeFailure();
    return std::nullopt;
}

// Makes temp.dat a copy of the new version (empty where there is no data file). It is never
// synced: nothing reads it back, and a crash that leaves it short loses nothing, as the data
// file is replaced on its own. An existing one that a replacement would leave as it is gets
// written over in place; else it is replaced (begun before the new version of the data file,
// so that a temp.dat that is another name of the data file is let go first), the new one made
// by the system where it can. Nothing that befalls it stops the change of the data file (a
// member's file or folder under that name, in a folder where this user may not remove it): the
// first failure is kept, to be told, and the copy goes no further.
class Scratch {
public:
    void begin(const LockedData& data) {
        inPlace_ = data.any && Replacement::overwriteScratch(kTempFile, nullptr, data.access);
        if (!inPlace_) beginReplacement(data);
    }
    // Makes the copy into the existing temp.dat, or into the sibling begun for it: nothing
    // here makes or forgets a sibling, so it may run on a thread of its own.
    void copy(const LockedData& data, Replacement& next) {
        if (failure_) return;
        if (inPlace_)
            copied_ = Replacement::overwriteScratch(kTempFile, &next, data.access);
        else
            copied_ = !data.any || temp_.copyOf(next);
    }
    // After copy(): replaces a temp.dat that could not be written over, then puts the
    // sibling in place. The reason where temp.dat is no copy of the new version.
    std::optional<int> finish(const LockedData& data, Replacement& next) {
        if (failure_) return failure_;
        if (inPlace_) {
            if (copied_) return std::nullopt;
            if (!beginReplacement(data)) return failure_;
            copied_ = !data.any || temp_.copyOf(next);
        }
        if (!copied_ || !temp_.commit(Replacement::Durability::renamedOnly)) fail();
        return failure_;
    }

private:
    bool beginReplacement(const LockedData& data) {
        if (temp_.begin(kTempFile, Replacement::Target::scratch, data.access)) return true;
        fail();
        return false;
    }
    void fail() { failure_ = temp_.error() != 0 ? temp_.error() : EIO; }
    bool inPlace_ = false;
    bool copied_ = false;
    std::optional<int> failure_;
    Replacement temp_;
};

// Runs `beside` on a thread of its own while `here` runs on this one, and returns when both
// are done; one after the other where no thread can be started.
void runBeside(const std::function<void()>& beside, const std::function<void()>& here) {
    platform::Thread other;
    try {
        other = platform::Thread(beside);
    } catch (const std::system_error&) {
        beside();
    } catch (const std::bad_alloc&) {
        beside();
    }
    here();
    other.join();
}

// The records of the wanted roll number as the file holds them, and their places, found on
// the pass's threads and kept in file order.
class Retyping final : public RollnoPass {
public:
    explicit Retyping(Plan& plan) : RollnoPass(plan.wanted), plan_(plan) {}

private:
    bool onMatch(const unsigned char* record, long long at) override {
        plan_.digest.add(record);
        if (++plan_.count <= Plan::kMostPlaces)
            plan_.places.push_back(at);
        else
            plan_.places.clear(); // too many for the quick way; the capacity stays bounded
        return true;
    }
    Plan& plan_;
};

} // namespace

std::optional<RewriteFailure> rewritePass(const Plan& plan, PassResult& result,
                                          const OnWait& onWait) {
    LockedData data;
    if (auto failure = lockForPass(data, onWait)) return failure;
    result.dropped = data.size % static_cast<long long>(kRecordSize);
    Scratch temp;
    temp.begin(data);
    Replacement next;
    if (data.any && !next.begin(kDataFile, Replacement::Target::usersFile, data.access, &data.id))
        return RewriteFailure{"write a new", kDataFile, next.error()};
    if (auto failure = copyRecords(plan, data, next, result)) return failure;
    if (result.changedMeanwhile) return std::nullopt;
    // temp.dat is copied from the new version while the new version goes to the disk: the one
    // waits for copying, the other for the disk. Both are done before anything is renamed.
    bool synced = true;
    runBeside([&] { temp.copy(data, next); }, [&] { synced = result.matched == 0 || next.sync(); });
    result.scratchFailure = temp.finish(data, next);
    if (!synced) return RewriteFailure{"write a new", kDataFile, next.error()};
    // Where nothing matched, the new version is dropped unused: the data file is not touched.
    // The lock stays until the new version is in place.
    if (result.matched == 0) return std::nullopt;
    if (!next.commit(Replacement::Durability::synced, &data.file))
        return RewriteFailure{"write a new", kDataFile, next.error(),
                              next.outcome() == Replacement::Outcome::unknown};
    result.folderSyncError = next.folderSyncError();
    return std::nullopt;
}

std::optional<RewriteFailure> recordsToRetype(Plan& plan) {
    platform::File& data = plan.source;
    DataOpen opened = openDataFile(data, platform::File::Mode::readWrite);
    if (opened == DataOpen::failed) return openFailure(data.error());
    if (opened == DataOpen::missing) return std::nullopt;
    // Without the file's identity: another session may replace the file at any moment while
    // nothing is locked, which is no reason to refuse. The locked pass checks that the name
    // gives the very file it locked and read, and that these records are still as read.
    if (int err = Replacement::check(kDataFile, Replacement::Target::usersFile); err != 0)
        return RewriteFailure{"write a new", kDataFile, err};
    // The file's identity and size before the reading, so that the locked pass can tell
    // whether it still has the file read; and no form is typed for a data file that is the
    // scratch file itself.
    if (!data.identity(plan.id) || !data.size(plan.size))
        return RewriteFailure{"read", kDataFile, data.error()};
    if (scratchIsDataFile(kTempFile, plan.id))
        return RewriteFailure{"write", kTempFile, platform::kNameOfChanged};
    Retyping retyping(plan);
    PassEnd passed;
    if (!passRecords(data, RollnoPass::kChunkRecords, 0, retyping, passed))
        return RewriteFailure{"read", kDataFile, passed.err};
    // Held open through the forms only where that keeps no other session from replacing it.
    if (platform::openFilesBlockReplacement()) data.close();
    return std::nullopt;
}

} // namespace store
