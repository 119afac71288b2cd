// The parallel record pass: a data file read in chunks of whole records by a few threads at
// once, each chunk scanned by the thread that read it and then delivered in file order, one
// at a time, by the caller's thread. Memory stays bounded: one chunk's buffer per slot of a
// ring of one more slot than threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.hpp"

namespace store {

// The slots of the ring of a pass on `workers` threads.
constexpr unsigned slotsFor(unsigned workers) {
    return workers + 1;
}

// A chunk's records in the buffer of its slot. The records lie at the end of the buffer; a
// work that asked for a larger one may write over its start, and over each record once it has
// read it.
struct Chunk {
    char* buffer = nullptr;               // the start of the slot's buffer
    const unsigned char* bytes = nullptr; // `count` records of kRecordSize bytes each
    std::size_t count = 0;
    long long offset = 0; // where the first of them starts in the file
    unsigned slot = 0;    // the slot that holds it: an index below slotsFor(the pass's workers)
};

// What a pass does with its chunks.
class ChunkWork {
public:
    virtual ~ChunkWork() = default;
    // On the thread that read the chunk, for chunks in any order: keeps what it finds in the
    // buffer of chunk.slot, which no other thread touches until the chunk is delivered.
    virtual void scan(const Chunk& chunk) = 0;
    // On the caller's thread, for one chunk at a time, in file order, each after its scan():
    // delivers what was found. False ends the pass after this chunk. What either throws ends
    // the pass and is thrown again from passInChunks, once every thread is done.
    virtual bool deliver(const Chunk& chunk) = 0;
};

// A pass that looks for the records of one roll number: scan() notes whether a chunk holds
// one, and deliver() walks only the chunks that do, giving onMatch() each record of the number, in
// file order.
class RollnoPass : public ChunkWork {
public:
    RollnoPass(std::int32_t wanted, unsigned workers) : wanted_(wanted), seen_(slotsFor(workers)) {}
    void scan(const Chunk& chunk) final;
    bool deliver(const Chunk& chunk) final;

    // The end of the last whole record delivered.
    long long end() const { return end_; }

    // Records per chunk of such a pass: 48,000 bytes, large enough that a read costs what it
    // copies, as looking at a chunk costs little more.
    static constexpr std::size_t kChunkRecords = 1200;

protected:
    // A record of the roll number, which starts at `at` in the file; false ends the pass.
    virtual bool onMatch(const unsigned char* record, long long at) = 0;

private:
    // Each slot's flag on a line of the cache of its own.
    struct alignas(64) Seen {
        bool any = false;
    };
    std::int32_t wanted_;
    std::vector<Seen> seen_;
    long long end_ = 0;
};

// The threads that a pass over `bytes` bytes of records, chunkRecords at a time, uses: at least
// one, one for a small file, never more than the CPUs this process may use or twelve, and one
// where the system serialises the reads of a file.
unsigned passWorkers(long long bytes, std::size_t chunkRecords);

// Reads the records of the file from its start to its end, in chunks of chunkRecords records
// on `workers` threads (from passWorkers, at most twelve; the caller's is one of them), each
// chunk into its slot's buffer, which has roomPerRecord bytes for each record of the chunk (a
// record's own kRecordSize where it is less). A piece shorter than a record at the end is no
// record. True when the pass read to the end or a deliver() ended it; false on a read error,
// whose reason is then in err, after every record before the failure was delivered.
bool passInChunks(const platform::File& file, std::size_t chunkRecords, std::size_t roomPerRecord,
                  unsigned workers, ChunkWork& work, int& err);

} // namespace store
