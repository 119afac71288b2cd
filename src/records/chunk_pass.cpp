// The parallel pass: which chunk each thread reads, and the turn that hands them on in file
// order. Each thread takes the next chunk that no thread has taken; a chunk is handed on when
// the turn comes to its number, and the turn ends the pass at the first chunk short of a whole
// chunk (the end of the file), a read error or a hand() that says so.
#include "records/chunk_pass.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/threads.hpp"
#include "records/student_record.hpp"

namespace records {
namespace {

constexpr unsigned kMostWorkers = 12;
// A thread more pays for itself only with about a hundred chunks (some megabytes) of its own:
// starting one costs some tens of microseconds.
constexpr long long kChunksPerWorker = 104;
// The turn once the pass has ended: a thread that waits for its turn stops instead.
constexpr std::uint64_t kEnded = UINT64_MAX;

class Pass {
public:
    Pass(const platform::File& file, std::size_t chunkRecords, std::size_t roomBytes,
         ChunkWork& work)
        : file_(file), chunkBytes_(chunkRecords * kRecordSize),
          roomBytes_(std::max(roomBytes, chunkBytes_)), work_(work) {}

    std::size_t roomBytes() const { return roomBytes_; }

    // One thread's share of the pass, read into the end of its own buffer: the next chunk that
    // no thread has taken, until the pass ends. Chunks are taken in file order, so the one
    // whose turn it is is always held by a thread that gets to it; and a thread begins as soon
    // as it is started, whatever the number of threads comes to.
    void run(unsigned worker, char* room) {
        // What a work throws ends the pass for every thread, and is thrown again on the
        // caller's thread once all are done.
        try {
            take(worker, room);
        } catch (...) {
            {
                std::lock_guard<std::mutex> hold(thrownMutex_);
                if (!thrown_) thrown_ = std::current_exception();
            }
            end();
        }
    }

    bool failed() const { return failed_; }
    int error() const { return err_; }
    std::exception_ptr thrown() const { return thrown_; }

private:
    struct Slot;

    void take(unsigned worker, char* room) {
        auto* buf = reinterpret_cast<unsigned char*>(room + roomBytes_ - chunkBytes_);
        while (turn_.load(std::memory_order_acquire) != kEnded) {
            const std::uint64_t k = nextChunk_.fetch_add(1, std::memory_order_relaxed);
            int readErr = 0;
            const auto at = static_cast<long long>(k) * static_cast<long long>(chunkBytes_);
            const long got = file_.readAt(buf, chunkBytes_, at, readErr);
            const Chunk chunk{room, buf, got > 0 ? static_cast<std::size_t>(got) / kRecordSize : 0,
                              at, worker};
            if (chunk.count > 0) work_.look(chunk);
            if (!awaitTurn(k)) return;
            bool goOn = got == static_cast<long>(chunkBytes_);
            if (got < 0) {
                failed_ = true;
                err_ = readErr;
            } else if (chunk.count > 0 && !work_.hand(chunk)) {
                goOn = false;
            }
            if (!goOn) {
                end();
                return;
            }
            pass(k);
        }
    }

    // Waits until chunk k may be handed on: false when the pass ended before it. The turn
    // comes round once a chunk, so it is watched a while before the thread sleeps: woken from
    // a sleep, each thread would add the system's wake-up time to every chunk of the pass.
    bool awaitTurn(std::uint64_t k) {
        const auto until = std::chrono::steady_clock::now() + kWatch;
        for (unsigned watched = 1;; ++watched) {
            const std::uint64_t turn = turn_.load(std::memory_order_acquire);
            if (turn == k) return true;
            if (turn == kEnded) return false;
            relax();
            if (watched % 64 == 0 && std::chrono::steady_clock::now() > until) break;
        }
        // Asleep on its chunk's slot, so that a passing turn wakes only the thread it is for.
        // No two threads ever wait on one slot: each holds one chunk not yet handed on, so the
        // chunks waited for lie within kMostWorkers of the turn. The slot says so before the
        // turn is looked at again, and the passer gives the turn before it looks at the slot:
        // one of the two sees the other.
        Slot& slot = slots_[k % kMostWorkers];
        std::unique_lock<std::mutex> hold(slot.mutex);
        slot.asleep.store(true);
        slot.woken.wait(hold, [this, k] {
            const std::uint64_t turn = turn_.load();
            return turn == k || turn == kEnded;
        });
        slot.asleep.store(false);
        return turn_.load() == k;
    }
    // Gives the turn on from chunk k, unless the pass ended meanwhile, and wakes the thread
    // that sleeps for it.
    void pass(std::uint64_t k) {
        std::uint64_t held = k;
        if (turn_.compare_exchange_strong(held, k + 1)) wake(slots_[(k + 1) % kMostWorkers]);
    }
    // Ends the pass, waking every thread that sleeps.
    void end() {
        turn_.store(kEnded);
        for (Slot& slot : slots_)
            wake(slot);
    }
    void wake(Slot& slot) {
        if (!slot.asleep.load()) return;
        std::lock_guard<std::mutex> hold(slot.mutex);
        slot.woken.notify_one();
    }
    // How long a thread watches the turn before it sleeps: longer than the other threads take
    // to hand on their chunks, most times.
    static constexpr std::chrono::microseconds kWatch{1000};
    // A short pause between two looks, which leaves the core to a thread that shares it.
    static void relax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    // Where a thread sleeps while it waits for the turn of its chunk: the slot of the chunk's
    // number, on lines of the cache of their own.
    struct alignas(64) Slot {
        std::mutex mutex;
        std::condition_variable woken;
        std::atomic<bool> asleep{false};
    };
    Slot slots_[kMostWorkers];
    const platform::File& file_;
    const std::size_t chunkBytes_;
    const std::size_t roomBytes_;
    ChunkWork& work_;
    std::atomic<std::uint64_t> nextChunk_{0};
    std::atomic<std::uint64_t> turn_{0};
    std::mutex thrownMutex_;
    std::exception_ptr thrown_; // read after every thread is done
    // Written only by the thread whose turn it is, read after every thread is done.
    int err_ = 0;
    bool failed_ = false;
};

} // namespace

void RollnoPass::look(const Chunk& chunk) {
    bool any = false;
    for (std::size_t i = 0; i < chunk.count && !any; ++i)
        any = rollnoOf(chunk.bytes + i * kRecordSize) == wanted_;
    seen_[chunk.worker].any = any;
}

bool RollnoPass::hand(const Chunk& chunk) {
    end_ = chunk.offset + static_cast<long long>(chunk.count * kRecordSize);
    if (!seen_[chunk.worker].any) return true;
    for (std::size_t i = 0; i < chunk.count; ++i) {
        const unsigned char* record = chunk.bytes + i * kRecordSize;
        if (rollnoOf(record) != wanted_) continue;
        if (!take(record, chunk.offset + static_cast<long long>(i * kRecordSize))) return false;
    }
    return true;
}

unsigned passWorkers(long long bytes, std::size_t chunkRecords) {
    const long long chunks = bytes / static_cast<long long>(chunkRecords * kRecordSize) + 1;
    const long long machine = std::max(1U, std::thread::hardware_concurrency());
    const long long worth = std::max(1LL, chunks / kChunksPerWorker);
    return static_cast<unsigned>(std::min({machine, worth, static_cast<long long>(kMostWorkers)}));
}

bool passInChunks(const platform::File& file, std::size_t chunkRecords, std::size_t roomBytes,
                  unsigned workers, ChunkWork& work, int& err) {
    // Never more threads than slots: each waits on a slot of its own.
    workers = std::clamp(workers, 1U, kMostWorkers);
    Pass pass(file, chunkRecords, roomBytes, work);
    const std::size_t each = pass.roomBytes();
    auto buffers = std::make_unique_for_overwrite<char[]>(workers * each);
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    // Each thread begins on its own as it is started; one that cannot be started leaves the
    // chunks to those that could.
    try {
        for (unsigned worker = 1; worker < workers; ++worker) {
            char* room = buffers.get() + worker * each;
            threads.push_back(
                platform::startThread([&pass, worker, room] { pass.run(worker, room); }));
        }
    } catch (const std::system_error&) {
    }
    pass.run(0, buffers.get());
    for (auto& thread : threads)
        thread.join();
    if (pass.thrown()) std::rethrow_exception(pass.thrown());
    if (!pass.failed()) return true;
    err = pass.error();
    return false;
}

} // namespace records
