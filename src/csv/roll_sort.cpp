// Sorting in runs and a merge of them through a heap of the runs' next entries.
#include "csv/roll_sort.hpp"

#include <algorithm>
#include <cerrno>

namespace csv {
namespace {

// Entries with the same rollno come out in the order of their places. Two entries equal in both
// compare false either way, as std::sort and the heap calls require.
bool before(const RollEntry& a, const RollEntry& b) {
    return a.rollno != b.rollno ? a.rollno < b.rollno : a.place < b.place;
}

constexpr long long kEntryBytes = sizeof(RollEntry);

} // namespace

// The heap's order: the run whose next entry comes later is lower.
struct RollSort::Later {
    const std::vector<Run>& runs;
    bool operator()(std::size_t a, std::size_t b) const {
        // The arguments are swapped because the standard heap calls put the greatest element in
        // front, and here that must be the least entry. Both runs need an unread entry at pos.
        return before(runs[b].buffer[runs[b].pos], runs[a].buffer[runs[a].pos]);
    }
};

// At least 1, since with 0 add() would write an empty run before its first entry.
RollSort::RollSort(const char* beside, std::size_t runEntries)
    : beside_(beside), runEntries_(std::max<std::size_t>(runEntries, 1)) {}

bool RollSort::add(const RollEntry& entry) {
    // A full run goes out only when one more entry arrives, so exactly runEntries_ entries never
    // touch the disk.
    if (held_.size() == runEntries_ && !writeRun()) return false;
    held_.push_back(entry);
    return true;
}

bool RollSort::writeRun() {
    if (!scratch_.isOpen() && !scratch_.openScratch(beside_)) {
        err_ = scratch_.error();
        return false;
    }
    std::sort(held_.begin(), held_.end(), before);
    if (!scratch_.write(held_.data(), held_.size() * sizeof(RollEntry))) {
        err_ = scratch_.error();
        return false;
    }
    // Bounds count entries, not bytes: after a first run of 262144, the second begins at 262144.
    runs_.push_back(Run{written_, written_ + static_cast<long long>(held_.size()), {}, 0});
    written_ += static_cast<long long>(held_.size());
    held_.clear();
    return true;
}

bool RollSort::finish() {
    if (runs_.empty()) { // all in memory
        std::sort(held_.begin(), held_.end(), before);
        return true;
    }
    if (!held_.empty() && !writeRun()) return false;
    // The swap gives the memory back before the merge buffers are reserved; clear() would keep the
    // capacity.
    std::vector<RollEntry>().swap(held_);
    merging_ = true;
    // Four runs get 16384 entries each; beyond 256 runs the floor of 256 holds, and the total
    // exceeds kMergeEntries.
    const std::size_t share = std::max<std::size_t>(kMergeEntries / runs_.size(), 256);
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        runs_[i].buffer.reserve(share);
        if (!refill(runs_[i])) return false;
        heap_.push_back(i);
    }
    std::make_heap(heap_.begin(), heap_.end(), Later{runs_});
    return true;
}

bool RollSort::refill(Run& run) {
    // The capacity reserved in finish() sets the size of each read, so resize() never reallocates.
    // A run read to its end is left with an empty buffer, which next() takes as its sign to drop
    // it.
    const auto count = static_cast<std::size_t>(
        std::min(static_cast<long long>(run.buffer.capacity()), run.end - run.at));
    run.buffer.resize(count);
    run.pos = 0;
    if (count == 0) return true;
    int err = 0;
    const long got =
        scratch_.readAt(run.buffer.data(), count * sizeof(RollEntry), run.at * kEntryBytes, err);
    // These entries were written earlier, so a short read is a failure too, told as EIO when the
    // system gives no reason.
    if (got != static_cast<long>(count * sizeof(RollEntry))) {
        err_ = got < 0 && err != 0 ? err : EIO;
        return false;
    }
    run.at += static_cast<long long>(count);
    return true;
}

bool RollSort::next(RollEntry& entry) {
    if (err_ != 0) return false;
    if (!merging_) {
        if (inMemory_ == held_.size()) return false;
        entry = held_[inMemory_++];
        return true;
    }
    if (heap_.empty()) return false;
    // The least run must leave the heap before its pos moves, because Later compares through pos.
    std::pop_heap(heap_.begin(), heap_.end(), Later{runs_});
    Run& run = runs_[heap_.back()];
    entry = run.buffer[run.pos++];
    if (run.pos == run.buffer.size() && !refill(run)) return false;
    if (run.buffer.empty())
        heap_.pop_back();
    else
        std::push_heap(heap_.begin(), heap_.end(), Later{runs_});
    return true;
}

} // namespace csv
