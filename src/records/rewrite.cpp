// Delete and modify: one rewrite pass under the data file's lock, the forms of a modify typed
// before it without the lock, and one place that tells a failure.
#include "records/rewrite.hpp"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "console/output.hpp"
#include "platform/file.hpp"
#include "records/data_file.hpp"
#include "records/entry_form.hpp"
#include "records/record_reader.hpp"
#include "records/record_writer.hpp"

namespace records {
namespace {

// What stopped a rewrite: what could not be done to which file, and the system's reason.
struct Failure {
    std::string_view action;
    std::string file;
    int err;
};

// A data file that cannot be opened for a change: one that this user may not write is refused
// as a write in its place would be; anything else keeps it from being read.
Failure openFailure(int err) {
    bool refused = err == EACCES || err == EPERM || err == EROFS;
    return {refused ? "write" : "read", kDataFile, err};
}

// The change that a pass makes to the records of the wanted roll number.
struct Plan {
    enum class Kind {
        remove,  // every one is left out
        keep,    // every one stays as it is (a modify that found none to retype)
        replace, // each one in turn gets the next of `retyped`, when it is still the next of
                 // `read`: the records as the forms showed them
    };
    Kind kind = Kind::remove;
    std::int32_t wanted = 0;
    std::vector<RecordBytes> read;
    std::vector<RecordBytes> retyped;
};

// What a pass found.
struct PassResult {
    std::size_t matched = 0;
    bool changedMeanwhile = false; // the records of the roll number are no longer those read
    long long dropped = 0;         // a piece shorter than a record at the end of the file
};

// Copies the data file record by record into the scratch file and into a new version of
// itself, changing the records of the wanted roll number as the plan says; then puts the
// scratch file in place, and the new version too when a record was changed. All of it holds
// the data file's lock, so no other session's change can slip in between and be undone, and
// the new version replaces only the very file that was locked and read.
std::optional<Failure> rewritePass(const Plan& plan, PassResult& result) {
    using platform::Replacement;
    platform::ChangeLock lock;
    if (!lockDataFile(lock, kDataFile, [] { console::showWaiting(kDataFile); })) {
        if (lock.file() == kDataFile) return openFailure(lock.error());
        return Failure{"open", lock.file(), lock.error()};
    }
    platform::File data;
    DataOpen opened = openDataFile(data, platform::File::Mode::readWrite);
    if (opened == DataOpen::failed) return openFailure(data.error());
    const bool any = opened == DataOpen::opened;

    // Both new files belong to the data file's owner and get no wider access than it has.
    platform::FileAccess owned{platform::newFileMode()};
    platform::FileId locked;
    long long size = 0;
    if (any && !(data.access(owned) && data.identity(locked) && data.size(size)))
        return Failure{"read", kDataFile, data.error()};
    result.dropped = size % static_cast<long long>(kRecordSize);
    Replacement temp;
    if (!temp.begin(kTempFile, Replacement::Target::scratch, owned))
        return Failure{"create", kTempFile, temp.error()};
    Replacement next;
    if (any && !next.begin(kDataFile, Replacement::Target::usersFile, owned, &locked))
        return Failure{"write a new", kDataFile, next.error()};

    RecordWriter<Replacement> toTemp(temp);
    RecordWriter<Replacement> toNext(next);
    RecordReader reader(data);
    while (const unsigned char* bytes = any ? reader.nextBytes() : nullptr) {
        // Every record that stays is carried over byte for byte.
        if (rollnoOf(bytes) == plan.wanted && plan.kind != Plan::Kind::keep) {
            const std::size_t at = result.matched++;
            if (plan.kind == Plan::Kind::remove) continue;
            if (at >= plan.read.size() ||
                std::memcmp(bytes, plan.read[at].data(), kRecordSize) != 0) {
                result.changedMeanwhile = true;
                return std::nullopt; // both siblings go unused
            }
            bytes = plan.retyped[at].data();
        }
        if (!toNext.putBytes(bytes)) return Failure{"write a new", kDataFile, next.error()};
        if (!toTemp.putBytes(bytes)) return Failure{"write", kTempFile, temp.error()};
    }
    if (reader.failed()) return Failure{"read", kDataFile, reader.error()};
    if (plan.kind == Plan::Kind::replace && result.matched != plan.read.size()) {
        result.changedMeanwhile = true;
        return std::nullopt;
    }
    if (!toNext.flush()) return Failure{"write a new", kDataFile, next.error()};
    // All of it is read: closed now, as Windows cannot replace a file that is open. The lock,
    // held on the lock file, stays until the pass is done.
    data.close();
    if (!toTemp.flush() || !temp.commit()) return Failure{"write", kTempFile, temp.error()};
    // Where nothing matched, the new version is dropped unused: the data file is not touched.
    if (result.matched > 0 && !next.commit())
        return Failure{"write a new", kDataFile, next.error()};
    return std::nullopt;
}

// The records of the wanted roll number as the data file holds them now, read without the
// lock, and whether the file could take their change: the checks that the locked pass will
// make come first, so that no form is typed for a change that cannot be stored.
std::optional<Failure> recordsToRetype(Plan& plan) {
    using platform::Replacement;
    platform::File data;
    DataOpen opened = openDataFile(data, platform::File::Mode::readWrite);
    if (opened == DataOpen::failed) return openFailure(data.error());
    if (int err = Replacement::check(kTempFile, Replacement::Target::scratch); err != 0)
        return Failure{"create", kTempFile, err};
    if (opened == DataOpen::missing) return std::nullopt;
    platform::FileId id;
    if (!data.identity(id)) return Failure{"read", kDataFile, data.error()};
    if (int err = Replacement::check(kDataFile, Replacement::Target::usersFile, &id); err != 0)
        return Failure{"write a new", kDataFile, err};
    RecordReader reader(data);
    while (const unsigned char* bytes = reader.nextBytes()) {
        if (rollnoOf(bytes) != plan.wanted) continue;
        RecordBytes& kept = plan.read.emplace_back();
        std::memcpy(kept.data(), bytes, kRecordSize);
    }
    if (reader.failed()) return Failure{"read", kDataFile, reader.error()};
    return std::nullopt;
}

void showFailure(const Failure& failure) {
    console::showFileFailure(failure.action, failure.file, failure.err,
                             std::string("; ") + kDataFile + " is unchanged");
}

// Runs the locked pass of a plan and tells how it ended.
void runPass(const Plan& plan) {
    PassResult result;
    if (auto failure = rewritePass(plan, result)) {
        showFailure(*failure);
    } else if (result.changedMeanwhile) {
        console::showAsIs("\nthe records of roll no ");
        console::showAsIs(std::to_string(plan.wanted));
        console::showAsIs(" were changed by another session meanwhile; nothing was changed");
    } else if (result.matched == 0) {
        console::showLine("Sorry No Record Found\n");
    } else {
        showDroppedPiece(result.dropped);
    }
}

} // namespace

void del() {
    Plan plan;
    plan.wanted = console::askNumber(
        console::in(), "\nEnter student roll no you want to Delete:", console::Prompt::asIs);
    runPass(plan);
}

void modify() {
    Plan plan;
    plan.kind = Plan::Kind::replace;
    plan.wanted = console::askNumber(
        console::in(), "\nEnter student roll no you want to Modify:", console::Prompt::asIs);
    // The forms are typed with no file open and no lock held, so that nobody else waits for
    // a person typing; the locked pass then stores them only if their records are unchanged.
    if (auto failure = recordsToRetype(plan)) {
        showFailure(*failure);
        return;
    }
    if (plan.read.empty()) plan.kind = Plan::Kind::keep;
    for (std::size_t i = 0; i < plan.read.size(); ++i) {
        studentRecord rec;
        fillRecord(rec, "enter roll no for record");
        encode(rec, plan.retyped.emplace_back().data());
    }
    runPass(plan);
}

} // namespace records
