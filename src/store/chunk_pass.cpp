// The parallel pass: chunks are read and looked at on a few threads, each into a slot of a ring
// of its own, and delivered in file order by the caller's thread, which reads a chunk itself
// whenever no thread has taken it yet. No thread waits for another to deliver: a thread that
// is kept from its CPU (one CPU for all, a busy machine) only leaves more chunks to the
// caller's. A thread waits only where it must, and then sleeps until it is woken for that:
// the caller for the chunk it is to deliver next, a thread for a free slot.
#include "store/chunk_pass.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "platform/threads.hpp"
#include "store/student_record.hpp"

namespace store {
namespace {

constexpr unsigned kMostWorkers = 12;
// A thread more pays for itself only with about a hundred chunks (some megabytes) of its own:
// starting one costs some tens of microseconds.
constexpr long long kChunksPerWorker = 104;

// A test's settings of the pass, from ROLLBOOK_TEST_PASS ("<records a chunk>,<threads>", as
// the manual's ENVIRONMENT says), so that the end-to-end tests reach many chunks on several
// threads with small files: chunks no larger than the caller's, and that many threads whatever
// the file and the machine. Anything but two whole numbers in range is no setting at all.
struct TestSettings {
    std::size_t chunkRecords = 0;
    unsigned workers = 0;
};

constexpr unsigned long kMostTestChunk = 1UL << 20;
constexpr unsigned long kMostTestWorkers = 64;

// A whole number of at most `most` at the start of text, moving it on: 0 where there is none,
// or it is larger.
unsigned long wholeAtMost(const char*& text, unsigned long most) {
    unsigned long value = 0;
    const char* start = text;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<unsigned long>(*text - '0');
        if (value > most) return 0;
    }
    return text == start ? 0 : value;
}

const TestSettings& testSettings() {
    static const TestSettings settings = [] {
        TestSettings read;
        const char* text = std::getenv("ROLLBOOK_TEST_PASS");
        if (text == nullptr) return read;
        const unsigned long chunk = wholeAtMost(text, kMostTestChunk);
        if (chunk == 0 || *text++ != ',') return read;
        const unsigned long workers = wholeAtMost(text, kMostTestWorkers);
        if (workers == 0 || *text != '\0') return read;
        read.chunkRecords = chunk;
        read.workers = static_cast<unsigned>(workers);
        return read;
    }();
    return settings;
}

class Pass {
public:
    Pass(const platform::File& file, std::size_t chunkRecords, std::size_t roomPerRecord,
         ChunkWork& work, unsigned slots, bool watch, PassRange range)
        : file_(file), range_(range), chunkBytes_(chunkRecords * kRecordSize),
          bufferBytes_(chunkRecords * std::max(roomPerRecord, kRecordSize)), work_(work),
          slots_(slots), watch_(watch),
          buffers_(std::make_unique_for_overwrite<char[]>(slots * bufferBytes_)),
          ready_(std::make_unique<Ready[]>(slots)) {}

    // A thread's share: the next chunk no one has taken, read into its slot once the slot is
    // free, until the pass ends.
    void work() {
        try {
            while (!ended_.load(std::memory_order_acquire)) {
                const std::uint64_t k = next_.fetch_add(1, std::memory_order_relaxed);
                if (!awaitSlot(k)) return;
                readChunk(k);
            }
        } catch (...) {
            keep(std::current_exception());
        }
    }

    // The caller's share: every chunk delivered in file order, each read here where no thread
    // has taken it. Ends the pass.
    void deliverAll() {
        try {
            for (std::uint64_t k = 0; deliverOne(k); ++k) {
            }
        } catch (...) {
            keep(std::current_exception());
        }
        end();
    }

    bool failed() const { return failed_; }
    int error() const { return err_; }
    long long piece() const { return piece_; }
    std::exception_ptr thrown() const { return thrown_; }

private:
    // What a slot holds once its chunk is read and looked at, and where a thread that waits
    // for the slot to be free sleeps, so that a freed slot wakes only the threads that wait for
    // it: the one for the chunk it frees the slot for, and at times one that waited before and
    // has not yet gone on.
    struct alignas(64) Ready {
        std::atomic<std::uint64_t> chunk{0}; // its chunk's number + 1; 0 while none
        long got = 0;
        int err = 0;
        std::atomic<int> waiting{0};
        std::mutex mutex;
        std::condition_variable freed;
    };

    char* bufferOf(std::uint64_t k) const { return buffers_.get() + (k % slots_) * bufferBytes_; }

    // Reads chunk k into its slot, looks at it, and says it is ready.
    void readChunk(std::uint64_t k) {
        char* at = bufferOf(k);
        auto* buf = reinterpret_cast<unsigned char*>(at + bufferBytes_ - chunkBytes_);
        Ready& slot = ready_[k % slots_];
        const long long offset = offsetOf(k);
        std::size_t want = chunkBytes_;
        if (range_.to >= 0)
            want = static_cast<std::size_t>(
                std::clamp(range_.to - offset, 0LL, static_cast<long long>(chunkBytes_)));
        slot.got = want == 0 ? 0 : file_.readAt(buf, want, offset, slot.err);
        if (slot.got > 0) work_.scan(chunkOf(k, static_cast<std::size_t>(slot.got) / kRecordSize));
        slot.chunk.store(k + 1);
        if (callerWaits_.load()) {
            std::lock_guard<std::mutex> hold(mutex_);
            readyCv_.notify_one();
        }
    }

    long long offsetOf(std::uint64_t k) const {
        return range_.from + static_cast<long long>(k) * static_cast<long long>(chunkBytes_);
    }

    Chunk chunkOf(std::uint64_t k, std::size_t count) const {
        char* at = bufferOf(k);
        return Chunk{at, reinterpret_cast<unsigned char*>(at + bufferBytes_ - chunkBytes_), count,
                     offsetOf(k), static_cast<unsigned>(k % slots_)};
    }

    // Takes and reads the next chunk that no one has taken, where its slot is free: false
    // where there is none to take.
    bool readAhead() {
        std::uint64_t j = next_.load();
        while (j < delivered_.load() + slots_) {
            if (next_.compare_exchange_weak(j, j + 1)) {
                readChunk(j);
                return true;
            }
        }
        return false;
    }

    // Waits until chunk k is read: reads the chunks ahead that no one has taken meanwhile,
    // watches a few microseconds where every thread has a CPU of its own (a chunk under way
    // is nearly done), and then sleeps until the thread that reads it wakes this one. False
    // where the pass ended first.
    bool awaitChunk(std::uint64_t k) {
        Ready& slot = ready_[k % slots_];
        auto ready = [&] { return slot.chunk.load() == k + 1; };
        while (!ready() && readAhead()) {
        }
        if (watch_) {
            const auto until = std::chrono::steady_clock::now() + kWatch;
            for (unsigned looked = 1; !ready(); ++looked)
                if (looked % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        }
        if (ready()) return true;
        std::unique_lock<std::mutex> hold(mutex_);
        callerWaits_.store(true);
        readyCv_.wait(hold, [&] { return ready() || ended_.load(); });
        callerWaits_.store(false);
        return ready(); // else a thread threw
    }

    // Hands on chunk k, once it is read: false where the pass ends with it.
    bool deliverOne(std::uint64_t k) {
        std::uint64_t unclaimed = k;
        if (next_.compare_exchange_strong(unclaimed, k + 1)) readChunk(k);
        Ready& slot = ready_[k % slots_];
        if (!awaitChunk(k)) return false;
        const long got = slot.got;
        const Chunk chunk = chunkOf(k, got > 0 ? static_cast<std::size_t>(got) / kRecordSize : 0);
        bool goOn = got == static_cast<long>(chunkBytes_);
        if (got >= 0 && !goOn) piece_ = got % static_cast<long>(kRecordSize); // the last chunk
        if (got < 0) {
            failed_ = true;
            err_ = slot.err;
        } else if (chunk.count > 0 && !work_.deliver(chunk)) {
            goOn = false;
        }
        if (!goOn) return false;
        // The slot is free for the chunk that comes slots_ after this one.
        delivered_.store(k + 1);
        wake(slot);
        return true;
    }

    void wake(Ready& slot) {
        if (slot.waiting.load() == 0) return;
        std::lock_guard<std::mutex> hold(slot.mutex);
        slot.freed.notify_all();
    }

    // Waits until chunk k's slot is free (the chunk slots_ before it delivered): watches a few
    // microseconds where every thread has a CPU of its own, then sleeps. False where the pass
    // ended first.
    bool awaitSlot(std::uint64_t k) {
        auto free = [&] { return ended_.load() || k < delivered_.load() + slots_; };
        if (watch_) {
            const auto until = std::chrono::steady_clock::now() + kWatch;
            for (unsigned looked = 1; !free(); ++looked)
                if (looked % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        }
        if (!free()) {
            Ready& slot = ready_[k % slots_];
            std::unique_lock<std::mutex> hold(slot.mutex);
            slot.waiting.fetch_add(1);
            slot.freed.wait(hold, free);
            slot.waiting.fetch_sub(1);
        }
        return !ended_.load();
    }

    void end() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            ended_.store(true);
        }
        readyCv_.notify_all();
        for (unsigned i = 0; i < slots_; ++i) {
            std::lock_guard<std::mutex> hold(ready_[i].mutex);
            ready_[i].freed.notify_all();
        }
    }

    void keep(std::exception_ptr thrown) {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!thrown_) thrown_ = std::move(thrown);
        }
        end();
    }

    const platform::File& file_;
    const PassRange range_;
    const std::size_t chunkBytes_;
    const std::size_t bufferBytes_;
    ChunkWork& work_;
    const unsigned slots_;
    const bool watch_; // whether every thread of the pass has a CPU of its own
    // How long the caller's thread watches for a chunk that a thread is reading before it
    // sleeps: a little longer than one chunk takes to read from the system's cache.
    static constexpr std::chrono::microseconds kWatch{100};
    std::unique_ptr<char[]> buffers_;
    std::unique_ptr<Ready[]> ready_;
    std::atomic<std::uint64_t> next_{0};      // the next chunk that no one has taken
    std::atomic<std::uint64_t> delivered_{0}; // the chunks delivered so far
    std::atomic<bool> ended_{false};
    std::atomic<bool> callerWaits_{false};
    std::mutex mutex_; // with readyCv_, where the caller's thread sleeps
    std::condition_variable readyCv_;
    std::exception_ptr thrown_; // read after every thread is done
    // Written by the caller's thread only, read after every thread is done.
    int err_ = 0;
    bool failed_ = false;
    long long piece_ = 0;
};

// Whether any of `count` records at `bytes` holds the roll number `wanted`: two records (80
// bytes, five words of 16) at a time, where the first word holds the first record's roll number
// in its second lane and the third word the second's in its fourth. Those words are compared
// with the number lane by lane and every match kept, so that no branch depends on a record:
// two loads and two compares for two records, on every platform with vectors of 16 bytes.
bool holdsRollno(const unsigned char* bytes, std::size_t count, std::int32_t wanted) {
    using Lanes = std::uint32_t __attribute__((vector_size(16)));
    constexpr std::size_t kPair = 2 * kRecordSize;
    constexpr std::size_t kSecondWord = 32; // where the word with the second roll number starts
    static_assert(kRecordSize == 40, "the lanes below are those of 40-byte records");
    static_assert(kSecondWord + sizeof(Lanes) <= kPair);
    // The number as the four bytes it is stored as, read as the platform reads a lane.
    unsigned char stored[sizeof(std::uint32_t)];
    detail::put32(stored, static_cast<std::uint32_t>(wanted));
    std::uint32_t lane = 0;
    std::memcpy(&lane, stored, sizeof lane);
    const Lanes want = {lane, lane, lane, lane};
    Lanes first = {};
    Lanes second = {};
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const unsigned char* pair = bytes + i * kRecordSize;
        Lanes a;
        Lanes b;
        std::memcpy(&a, pair, sizeof a);
        std::memcpy(&b, pair + kSecondWord, sizeof b);
        first |= reinterpret_cast<Lanes>(a == want);
        second |= reinterpret_cast<Lanes>(b == want);
    }
    const bool any = first[1] != 0 || second[3] != 0;
    return any || (i < count && rollnoOf(bytes + i * kRecordSize) == wanted);
}

} // namespace

void RollnoPass::scan(const Chunk& chunk, bool& any) {
    any = holdsRollno(chunk.bytes, chunk.count, wanted_);
}

bool RollnoPass::deliver(const Chunk& chunk, const bool& any) {
    end_ = chunk.offset + static_cast<long long>(chunk.count * kRecordSize);
    if (!any) return true;
    for (std::size_t i = 0; i < chunk.count; ++i) {
        const unsigned char* record = chunk.bytes + i * kRecordSize;
        if (rollnoOf(record) != wanted_) continue;
        if (!onMatch(record, chunk.offset + static_cast<long long>(i * kRecordSize))) return false;
    }
    return true;
}

unsigned passWorkers(long long bytes, std::size_t chunkRecords) {
    if (const unsigned tested = testSettings().workers; tested != 0)
        return std::min(tested, kMostWorkers);
    const long long chunks = bytes / static_cast<long long>(chunkRecords * kRecordSize) + 1;
    const long long worth = std::max(1LL, chunks / kChunksPerWorker);
    if (worth == 1 || !platform::parallelReads()) return 1;
    // Threads pay only where reads go on at once, and at most one for each CPU that this
    // process may use and that no other task is busy on: more would wait for a CPU while the
    // others wait for them.
    const long long free = platform::freeCpus();
    return static_cast<unsigned>(std::min({free, worth, static_cast<long long>(kMostWorkers)}));
}

bool passRecords(platform::File& file, std::size_t chunkRecords, std::size_t roomPerRecord,
                 ChunkWork& work, PassEnd& end, PassRange range) {
    long long bytes = 0;
    if (!file.size(bytes)) {
        end.err = file.error();
        return false;
    }
    if (range.to >= 0) bytes = std::min(bytes, range.to);
    const unsigned workers = passWorkers(std::max(0LL, bytes - range.from), chunkRecords);
    return passInChunks(file, chunkRecords, roomPerRecord, workers, work, end, range);
}

bool passInChunks(const platform::File& file, std::size_t chunkRecords, std::size_t roomPerRecord,
                  unsigned workers, ChunkWork& work, PassEnd& end, PassRange range) {
    workers = std::clamp(workers, 1U, kMostWorkers);
    // On one thread no chunk waits for another thread: the pass reads four times as much at
    // once, in fewer calls, as cat does, and in no more memory than the ring of a few threads.
    if (workers == 1) chunkRecords *= 4;
    if (const std::size_t tested = testSettings().chunkRecords; tested != 0)
        chunkRecords = std::min(chunkRecords, tested);
    // The caller's thread watches briefly for a chunk only where no thread of the pass waits
    // for a CPU meanwhile: with more threads than CPUs, the one it watches for may be the one
    // kept off a CPU by the watching.
    // The ring has a slot more than threads, so that a thread need not wait for the caller's to
    // take a chunk before it reads the next.
    const unsigned slots = workers + 1;
    work.prepare(slots);
    Pass pass(file, chunkRecords, roomPerRecord, work, slots,
              workers > 1 && workers <= platform::freeCpus(), range);
    std::vector<platform::Thread> threads;
    // One that cannot be started leaves its chunks to the others and the caller's thread.
    try {
        threads.reserve(workers - 1);
        for (unsigned worker = 1; worker < workers; ++worker)
            threads.emplace_back([&pass] { pass.work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    pass.deliverAll();
    for (auto& thread : threads)
        thread.join();
    if (pass.thrown()) std::rethrow_exception(pass.thrown());
    end.piece = pass.piece();
    if (!pass.failed()) return true;
    end.err = pass.error();
    return false;
}

} // namespace store
