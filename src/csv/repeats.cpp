// The rows' roll numbers sorted and made distinct, then looked up in the data file through a
// filter that a search of the batch confirms.
#include "csv/repeats.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "store/chunk_pass.hpp"
#include "store/student_record.hpp"

namespace csv {

// Finds repeated roll numbers in two steps that must run in order. readRows() sorts the rows' roll
// numbers, notes the repeats and leaves the distinct ones ascending in distinct_. readData() then
// takes these a batch at a time, and checkBatch() reads the whole data file once for each batch,
// so a larger batch costs memory and saves passes.
RepeatedRolls::RepeatedRolls(const char* beside, RepeatSizes sizes)
    : beside_(beside), sizes_(sizes) {
    // With a batch of 0, readData() would never move past its first roll number.
    sizes_.batch = std::max<std::size_t>(sizes_.batch, 1);
}

// Starts at 6 so that the filter fills at least one 64-bit word. 100 roll numbers want 800 bits
// and get 1024, so 10; from 2^20 on the result stays at 23.
unsigned RepeatedRolls::filterBitsLog(std::size_t count) {
    unsigned bitsLog = 6;
    while (bitsLog < kMostFilterBitsLog && (std::size_t{1} << bitsLog) < count * 8)
        ++bitsLog;
    return bitsLog;
}

bool RepeatedRolls::readRows(platform::File& rows) {
    RollSort sorted(beside_, sizes_.runEntries);
    std::uint32_t place = 0;
    bool full = false;
    int err = 0;
    const bool read = store::forEachRecord(
        rows,
        [&](const unsigned char* bytes) {
            full = !sorted.add({store::rollnoOf(bytes), place++, 0});
            return !full;
        },
        err);
    // Asked before `read`, since a sort that refuses an entry also ends the pass, and its reason
    // is in `sorted`, not in err.
    if (full) {
        err_ = sorted.error();
        return false;
    }
    if (!read) {
        err_ = err;
        return false;
    }
    if (!sorted.finish() || !distinct_.openScratch(beside_)) {
        err_ = sorted.failed() ? sorted.error() : distinct_.error();
        return false;
    }
    std::vector<std::int32_t> out;
    out.reserve(4096);
    auto writeOut = [&] {
        const bool ok = out.empty() || distinct_.write(out.data(), out.size() * sizeof out[0]);
        out.clear();
        return ok;
    };
    RollEntry entry;
    bool any = false;
    std::int32_t last = 0;
    bool lastRepeated = false;
    while (sorted.next(entry)) {
        // Equal roll numbers come next to each other once sorted. `any` keeps a first roll number
        // of 0 from matching the initial value of `last`.
        if (any && entry.rollno == last) {
            // Noted at the second entry only: 5, 5, 5 gives one note.
            if (!lastRepeated) repeated_.note(last);
            lastRepeated = true;
            continue;
        }
        any = true;
        last = entry.rollno;
        lastRepeated = false;
        ++distinctCount_;
        out.push_back(last);
        if (out.size() == out.capacity() && !writeOut()) break;
    }
    if (sorted.failed() || !writeOut()) {
        err_ = sorted.failed() ? sorted.error() : distinct_.error();
        return false;
    }
    return true;
}

bool RepeatedRolls::readData(platform::File& data) {
    for (long long first = 0; first < distinctCount_;
         first += static_cast<long long>(sizes_.batch)) {
        const auto count = static_cast<std::size_t>(
            std::min(static_cast<long long>(sizes_.batch), distinctCount_ - first));
        if (!checkBatch(data, first, count)) return false;
    }
    return true;
}

bool RepeatedRolls::checkBatch(platform::File& data, long long first, std::size_t count) {
    std::vector<std::int32_t> batch(count);
    int err = 0;
    const long want = static_cast<long>(count * sizeof(std::int32_t));
    const long got = distinct_.readAt(batch.data(), static_cast<std::size_t>(want),
                                      first * static_cast<long long>(sizeof(std::int32_t)), err);
    if (got != want) {
        // A short read may leave no system error, so it is told as EIO.
        err_ = got < 0 && err != 0 ? err : EIO;
        return false;
    }
    const unsigned bitsLog = filterBitsLog(count);
    std::vector<std::uint64_t> filter((std::size_t{1} << bitsLog) / 64, 0);
    for (const std::int32_t rollno : batch) {
        const std::size_t bit = filterBit(rollno, bitsLog);
        filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    std::vector<bool> held(count, false);
    int readErr = 0;
    const bool read = store::forEachRecord(
        data,
        [&](const unsigned char* bytes) {
            const std::int32_t rollno = store::rollnoOf(bytes);
            const std::size_t bit = filterBit(rollno, bitsLog);
            // A clear bit proves that the roll number is not in the batch, which spares the
            // search.
            if ((filter[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return true;
            // The filter lets through every roll number of the batch and some others: only the
            // search tells which.
            const auto at = std::lower_bound(batch.begin(), batch.end(), rollno);
            if (at != batch.end() && *at == rollno)
                held[static_cast<std::size_t>(at - batch.begin())] = true;
            return true;
        },
        readErr);
    if (!read) {
        err_ = readErr;
        return false;
    }
    // Noted from the flags, not during the pass, so that the order stays ascending and a roll
    // number the data file holds twice is noted once.
    for (std::size_t i = 0; i < count; ++i)
        if (held[i]) held_.note(batch[i]);
    return true;
}

} // namespace csv
