// The record pass, the one way to read the records of a file: a data file read in chunks of
// whole records by a few threads at once, each chunk scanned by the thread that read it and
// then delivered in file order, one at a time, by the caller's thread. Memory stays bounded: one
// chunk's buffer per slot of a ring of one more slot than threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/file.hpp"
#include "store/student_record.hpp"

namespace store {

// A chunk's records in the buffer of its slot. The records lie at the end of the buffer; a
// work that asked for a larger one may write over its start, and over each record once it has
// read it.
struct Chunk {
    char* buffer = nullptr;               // the start of the slot's buffer
    const unsigned char* bytes = nullptr; // `count` records of kRecordSize bytes each
    std::size_t count = 0;
    long long offset = 0; // where the first of them starts in the file
    unsigned slot = 0;    // the slot that holds it: one of those the work was prepared for
};

// What a pass does with its chunks.
class ChunkWork {
public:
    virtual ~ChunkWork() = default;
    // Before the first chunk, on the caller's thread: the pass has `slots` slots, each chunk's
    // Chunk::slot one of them.
    virtual void prepare(unsigned slots) { (void)slots; }
    // On the thread that read the chunk, for chunks in any order: keeps what it finds in the
    // buffer of chunk.slot, which no other thread touches until the chunk is delivered.
    virtual void scan(const Chunk& chunk) = 0;
    // On the caller's thread, for one chunk at a time, in file order, each after its scan():
    // delivers what was found. False ends the pass after this chunk. What either throws ends
    // the pass and is thrown again from passInChunks, once every thread is done.
    virtual bool deliver(const Chunk& chunk) = 0;
};

// A work whose every chunk gives a part (what its scan found), kept by the pass in the chunk's
// slot, each slot's part on a line of the cache of its own: scan() fills the part of its
// chunk on whichever thread read it, deliver() takes it on the caller's thread in file order.
// No user sizes or aligns the parts: the pass makes one for each of its slots.
template <typename Part> class Fold : public ChunkWork {
public:
    void prepare(unsigned slots) final { parts_.assign(slots, Held{}); }
    void scan(const Chunk& chunk) final { scan(chunk, parts_[chunk.slot].part); }
    bool deliver(const Chunk& chunk) final { return deliver(chunk, parts_[chunk.slot].part); }

protected:
    virtual void scan(const Chunk& chunk, Part& part) = 0;
    virtual bool deliver(const Chunk& chunk, const Part& part) = 0;

private:
    struct alignas(64) Held {
        Part part{};
    };
    std::vector<Held> parts_;
};

// A pass that looks for the records of one roll number: scan() notes whether a chunk holds
// one, and deliver() walks only the chunks that do, giving onMatch() each record of the number, in
// file order.
class RollnoPass : public Fold<bool> {
public:
    explicit RollnoPass(std::int32_t wanted) : wanted_(wanted) {}

    // The end of the last whole record delivered.
    long long end() const { return end_; }

    // Records per chunk of such a pass: 48,000 bytes, large enough that a read costs what it
    // copies, as looking at a chunk costs little more.
    static constexpr std::size_t kChunkRecords = 1200;

protected:
    // A record of the roll number, which starts at `at` in the file; false ends the pass.
    virtual bool onMatch(const unsigned char* record, long long at) = 0;

private:
    // Whether the chunk holds a record of the roll number.
    void scan(const Chunk& chunk, bool& any) final;
    bool deliver(const Chunk& chunk, const bool& any) final;
    std::int32_t wanted_;
    long long end_ = 0;
};

// The threads that a pass over `bytes` bytes of records, chunkRecords at a time, uses: at least
// one, one for a small file, never more than the CPUs this process may use or twelve, and one
// where the system serialises the reads of a file.
unsigned passWorkers(long long bytes, std::size_t chunkRecords);

// The bytes of the file that a pass reads: from `from` (a multiple of kRecordSize) up to `to`,
// or to the end of the file where `to` is below 0.
struct PassRange {
    long long from = 0;
    long long to = -1;
};

// How a pass ended, besides its result: the reason of a read error (0 where none), and the
// bytes at the end of what it read that make no whole record, the trailing piece, which is no
// record and is told by the caller once, as its program tells it.
struct PassEnd {
    int err = 0;
    long long piece = 0;
};

// The pass over the range of the file, in chunks of chunkRecords records, each chunk into its
// slot's buffer, which has roomPerRecord bytes for each record of the chunk (a record's own
// kRecordSize where it is less), on as many threads as pay (passWorkers: serial for a small
// file, on one CPU, or where the system serialises reads). True when the pass read to the end
// of the range or a deliver() ended it; false on a read error (end.err), after every record
// before the failure was delivered.
bool passRecords(platform::File& file, std::size_t chunkRecords, std::size_t roomPerRecord,
                 ChunkWork& work, PassEnd& end, PassRange range = {});

// The same on `workers` threads chosen by the caller (at most twelve; the caller's is one of
// them), as the tests choose them.
bool passInChunks(const platform::File& file, std::size_t chunkRecords, std::size_t roomPerRecord,
                  unsigned workers, ChunkWork& work, PassEnd& end, PassRange range = {});

// Every whole record of the file from its start, in file order, each given to `each` on the
// caller's thread: the pass above, on the caller's thread alone, as nothing is left to other
// threads but reading ahead. The one pass for a reader that takes records one at a time (an
// export, the repeat finder, a plan).
// `each` takes a record's 40 bytes, valid until it returns, and gives false to end the pass.
// True when the pass read to the end or `each` ended it; false on a read error (end.err),
// after every record before the failure was given.
template <typename Each> bool forEachRecord(const platform::File& file, Each&& each, PassEnd& end) {
    // Every record is worked on by the caller's thread, so another thread would only read
    // ahead of it: one thread, reading 128 KiB at a time (a quarter of it a chunk, as one
    // thread reads four chunks at once) into the ring's two slots, as fast as the file is read
    // and in the 256 KiB that a reader of one buffer took. `each` is called in the loop itself,
    // where it is inlined, as an export spends its time there.
    constexpr std::size_t kChunk = std::size_t{64} * 1024 / kRecordSize;
    class Records final : public ChunkWork {
    public:
        explicit Records(Each& each) : each_(each) {}
        void scan(const Chunk& /*chunk*/) override {}
        bool deliver(const Chunk& chunk) override {
            for (std::size_t i = 0; i < chunk.count; ++i)
                if (!each_(chunk.bytes + i * kRecordSize)) return false;
            return true;
        }

    private:
        Each& each_;
    };
    Records work(each);
    return passInChunks(file, kChunk, 0, 1, work, end);
}

// The same, with only the reason of a read error.
template <typename Each> bool forEachRecord(const platform::File& file, Each&& each, int& err) {
    PassEnd end;
    const bool read = forEachRecord(file, std::forward<Each>(each), end);
    err = end.err;
    return read;
}

} // namespace store
