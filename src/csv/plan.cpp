// Both sides sorted by roll number, then walked together, the records of each roll number
// compared in their order by their hashes.
#include "csv/plan.hpp"

#include <cstring>

#include "store/chunk_pass.hpp"
#include "store/data_file.hpp"
#include "store/record_digest.hpp"
#include "store/student_record.hpp"

namespace csv {
namespace {

// A record as the CSV shows it, hashed: the bytes of the name field after its ending zero byte
// show nowhere, and a row brings them back as zeros, so they are left out of the comparison.
std::uint64_t hashOf(const unsigned char* bytes) {
    store::RecordBytes shownPart;
    std::memcpy(shownPart.data(), bytes, store::kRecordSize);
    const std::size_t nameAt = 24;
    const std::size_t length = store::nameLength(store::nameFieldOf(bytes));
    std::memset(shownPart.data() + nameAt + length, 0, store::kNameSize - length);
    store::RecordDigest digest;
    digest.add(shownPart.data());
    return digest.value();
}

// Every record of `file`, from its start, into `sorted`, and into `whole` as the file holds it.
bool sortRecords(platform::File& file, RollSort& sorted, store::RecordDigest* whole,
                 PlanFailure& failure) {
    std::uint32_t place = 0;
    int err = 0;
    const bool read = store::forEachRecord(
        file,
        [&](const unsigned char* bytes) {
            if (whole != nullptr) whole->add(bytes);
            return sorted.add({store::rollnoOf(bytes), place++, hashOf(bytes)});
        },
        err);
    if (!read) {
        failure.err = err;
        return false;
    }
    if (sorted.failed() || !sorted.finish()) {
        failure = {true, sorted.error()};
        return false;
    }
    return true;
}

// One side of the walk: its next entry, where there is one.
struct Side {
    RollSort& sorted;
    RollEntry entry{};
    bool more = false;
    void advance() { more = sorted.next(entry); }
    bool at(std::int32_t rollno) const { return more && entry.rollno == rollno; }
};

// Walks both sides by roll number, noting each roll number in its kind.
void compare(Side& old, Side& next, ReplacePlan& plan) {
    old.advance();
    next.advance();
    while (old.more || next.more) {
        const std::int32_t rollno = !next.more ? old.entry.rollno
                                    : !old.more || next.entry.rollno < old.entry.rollno
                                        ? next.entry.rollno
                                        : old.entry.rollno;
        const bool inOld = old.at(rollno);
        const bool inNext = next.at(rollno);
        bool same = true;
        for (; old.at(rollno) && next.at(rollno); old.advance(), next.advance())
            same = same && old.entry.hash == next.entry.hash;
        // What is left of one side: more records of the roll number than the other has.
        for (; old.at(rollno); old.advance())
            same = false;
        for (; next.at(rollno); next.advance())
            same = false;
        if (!inOld)
            plan.added.note(rollno);
        else if (!inNext)
            plan.removed.note(rollno);
        else if (same)
            plan.kept.note(rollno);
        else
            plan.changed.note(rollno);
    }
}

} // namespace

bool workOutPlan(const char* dataPath, platform::File& rows, ReplacePlan& plan,
                 PlanFailure& failure, std::size_t runEntries) {
    RollSort oldSorted(dataPath, runEntries);
    RollSort nextSorted(dataPath, runEntries);
    store::RecordDigest whole;
    platform::File data;
    const store::DataOpen opened = store::openDataFile(data, platform::File::Mode::read, dataPath);
    if (opened == store::DataOpen::failed) {
        failure.err = data.error();
        return false;
    }
    if (opened == store::DataOpen::opened && !sortRecords(data, oldSorted, &whole, failure))
        return false;
    if (opened == store::DataOpen::missing) (void)oldSorted.finish();
    plan.fingerprint = whole.value();
    if (!sortRecords(rows, nextSorted, nullptr, failure)) {
        failure.scratch = true; // the rows are a scratch file too
        return false;
    }
    Side old{oldSorted};
    Side next{nextSorted};
    compare(old, next, plan);
    if (oldSorted.failed() || nextSorted.failed()) {
        failure.scratch = true;
        failure.err = oldSorted.failed() ? oldSorted.error() : nextSorted.error();
        return false;
    }
    return true;
}

bool fingerprintOf(platform::File& data, std::uint64_t& value, int& err) {
    store::RecordDigest whole;
    if (!store::forEachRecord(
            data,
            [&](const unsigned char* bytes) {
                whole.add(bytes);
                return true;
            },
            err))
        return false;
    value = whole.value();
    return true;
}

std::string planText(const ReplacePlan& plan, const std::string& dataName,
                     const std::string& csvName) {
    std::string text = "the plan: " + dataName + " is to hold the rows of " + csvName +
                       " alone; by roll number,\n";
    auto kind = [&](const char* name, const RollList& list) {
        text.append("  ").append(name).append(" ").append(std::to_string(list.count()));
        if (!list.empty()) text.append(": ").append(list.text());
        text += '\n';
    };
    kind("kept", plan.kept);
    kind("changed", plan.changed);
    kind("added", plan.added);
    kind("removed", plan.removed);
    return text;
}

} // namespace csv
