// The rewrite pass shared by delete and modify: one pass under the data file's lock, and one
// place that tells its failure.
#include "records/rewrite.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/input.hpp"
#include "console/number_entry.hpp"
#include "console/output.hpp"
#include "platform/file.hpp"
#include "records/data_file.hpp"
#include "records/entry_form.hpp"
#include "records/record_pass.hpp"
#include "records/record_writer.hpp"

namespace records {
namespace {

enum class Change { remove, retype };

// What stopped a rewrite: what could not be done to which file, and the system's reason.
struct Failure {
    std::string_view action;
    const char* file;
    int err;
};

// A data file that cannot be opened for a change: one that this user may not write is refused
// as a write in its place would be; anything else keeps it from being read.
Failure openFailure(int err) {
    bool refused = err == EACCES || err == EPERM || err == EROFS;
    return {refused ? "write" : "read", kDataFile, err};
}

// Copies the data file record by record into the scratch file and into a new version of
// itself, leaving out or retyping every record of the wanted roll number; then puts the
// scratch file in place, and the new version too when a record matched. All of it holds the
// data file's lock, so no other session's change can slip in between and be undone.
std::optional<Failure> rewritePass(std::int32_t wanted, Change change, bool& found) {
    using platform::Replacement;
    platform::File data;
    DataOpen opened = openDataFileLocked(data, platform::File::Mode::readWrite);
    if (opened == DataOpen::failed) return openFailure(data.error());
    const bool any = opened == DataOpen::opened;

    // Both new files belong to the data file's owner and get no wider access than it has.
    platform::Ownership owned{platform::newFileMode()};
    if (any && !data.ownership(owned)) return Failure{"read", kDataFile, data.error()};
    Replacement temp;
    if (!temp.begin(kTempFile, Replacement::Links::replace, owned))
        return Failure{"create", kTempFile, temp.error()};
    Replacement next;
    if (any && !next.begin(kDataFile, Replacement::Links::follow, owned))
        return Failure{"write a new", kDataFile, next.error()};

    RecordWriter<Replacement> toTemp(temp);
    RecordWriter<Replacement> toNext(next);
    RecordReader reader(data);
    while (const unsigned char* bytes = any ? reader.nextBytes() : nullptr) {
        // Every record that stays is carried over byte for byte.
        RecordBytes retyped{};
        if (rollnoOf(bytes) == wanted) {
            found = true;
            if (change == Change::remove) continue;
            studentRecord rec;
            fillRecord(rec, "enter roll no for record");
            encode(rec, retyped.data());
            bytes = retyped.data();
        }
        if (!toNext.putBytes(bytes)) return Failure{"write a new", kDataFile, next.error()};
        if (!toTemp.putBytes(bytes)) return Failure{"write", kTempFile, temp.error()};
    }
    if (reader.failed()) return Failure{"read", kDataFile, reader.error()};
    if (!toNext.flush()) return Failure{"write a new", kDataFile, next.error()};
    if (!toTemp.flush() || !temp.commit()) return Failure{"write", kTempFile, temp.error()};
    // Where nothing matched, the new version is dropped unused: the data file is not touched.
    if (found && !next.commit(&data)) return Failure{"write a new", kDataFile, next.error()};
    return std::nullopt;
}

// Asks for the roll number, then rewrites the data file without, or with retyped, records of it.
void rewrite(std::string_view prompt, Change change) {
    std::int32_t wanted = console::askNumber(console::in(), prompt, console::Prompt::asIs);
    bool found = false;
    if (auto failure = rewritePass(wanted, change, found))
        console::showFileFailure(failure->action, failure->file, failure->err,
                                 std::string("; ") + kDataFile + " is unchanged");
    else if (!found)
        console::showLine("Sorry No Record Found\n");
}

} // namespace

void del() {
    rewrite("\nEnter student roll no you want to Delete:", Change::remove);
}

void modify() {
    rewrite("\nEnter student roll no you want to Modify:", Change::retype);
}

} // namespace records
