// The parallel pass over a real file: every whole record handed on once, in file order, on any
// number of threads, and a deliver() that says so ends the pass after its chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "store/chunk_pass.hpp"
#include "store/student_record.hpp"

namespace {

// Numbers each record by its place, and notes each handed record's number and each look.
class Numbers final : public store::ChunkWork {
public:
    explicit Numbers(std::size_t stopAfter) : stopAfter_(stopAfter) {}
    void scan(const store::Chunk& chunk) override {
        std::lock_guard<std::mutex> hold(looked_);
        looks_.push_back(chunk.offset);
    }
    bool deliver(const store::Chunk& chunk) override {
        for (std::size_t i = 0; i < chunk.count; ++i)
            handed.push_back(store::rollnoOf(chunk.bytes + i * store::kRecordSize));
        return ++chunks_ != stopAfter_;
    }
    std::vector<std::int32_t> handed;
    std::size_t looks() const { return looks_.size(); }

private:
    std::size_t stopAfter_;
    std::size_t chunks_ = 0;
    std::mutex looked_;
    std::vector<long long> looks_;
};

struct Case {
    std::size_t records;
    std::size_t tail; // bytes of a piece shorter than a record after them
    std::size_t chunkRecords;
    unsigned workers;
    std::size_t stopAfter; // the chunk whose deliver() ends the pass, or 0
    std::size_t first = 0; // the record the range starts at
    long long last = -1;   // the record before which it ends, or -1 for the end of the file
    std::size_t cut = 0;   // bytes of the record `last` that the range takes as well
};

class ChunkPass : public testing::TestWithParam<Case> {};

TEST_P(ChunkPass, HandsEveryWholeRecordOnceInFileOrder) {
    const Case c = GetParam();
    const auto path = std::filesystem::temp_directory_path() /
                      ("rollbook-chunk-pass-" + std::to_string(::getpid()) + ".dat");
    {
        std::ofstream out(path, std::ios::binary);
        for (std::size_t i = 0; i < c.records; ++i) {
            store::studentRecord rec{};
            rec.rollno = static_cast<std::int32_t>(i);
            store::RecordBytes bytes{};
            store::encode(rec, bytes.data());
            out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        out << std::string(c.tail, 'x');
    }
    platform::File file;
    ASSERT_TRUE(file.open(path.c_str(), platform::File::Mode::read));
    Numbers numbers(c.stopAfter);
    store::PassEnd end;
    store::PassRange range{static_cast<long long>(c.first * store::kRecordSize),
                           c.last < 0 ? -1
                                      : c.last * static_cast<long long>(store::kRecordSize) +
                                            static_cast<long long>(c.cut)};
    EXPECT_TRUE(store::passInChunks(file, c.chunkRecords, 0, c.workers, numbers, end, range));
    std::filesystem::remove(path);
    const std::size_t upTo = c.last < 0 ? c.records : static_cast<std::size_t>(c.last);
    std::size_t want = upTo - c.first;
    if (c.stopAfter != 0) want = std::min(want, c.stopAfter * c.chunkRecords);
    ASSERT_EQ(numbers.handed.size(), want);
    for (std::size_t i = 0; i < want; ++i)
        ASSERT_EQ(numbers.handed[i], static_cast<std::int32_t>(c.first + i));
    EXPECT_GE(numbers.looks(), (want + c.chunkRecords - 1) / c.chunkRecords);
    // The trailing piece of what was read, told once by the pass.
    if (c.stopAfter == 0) {
        EXPECT_EQ(end.piece, static_cast<long long>(c.last < 0 ? c.tail : c.cut));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ChunkPass,
                         testing::Values(Case{0, 0, 7, 4, 0},              // empty
                                         Case{0, 39, 7, 4, 0},             // only a piece
                                         Case{5, 0, 7, 1, 0},              // under one chunk
                                         Case{70, 0, 7, 3, 0},             // ends on a chunk's edge
                                         Case{1001, 17, 7, 8, 0},          // many chunks, a tail
                                         Case{1001, 0, 7, 5, 60},          // ended by deliver()
                                         Case{20000, 3, 400, 8, 0},        // the listing's chunks
                                         Case{1000, 0, 1, 8, 0},           // a record a chunk
                                         Case{1001, 17, 7, 4, 0, 30, 500}, // a range
                                         Case{1001, 17, 7, 4, 0, 7, 21, 13}, // cut in a record
                                         Case{1001, 17, 7, 4, 0, 994, -1},   // to the end
                                         Case{100, 0, 7, 4, 0, 100, -1}));   // empty range

// The pass that chooses its threads itself reads every record, whatever it chooses.
TEST(ChunkPassWorkers, APassThatChoosesItsThreadsReadsEveryRecord) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("rollbook-chunk-choose-" + std::to_string(::getpid()) + ".dat");
    {
        std::ofstream out(path, std::ios::binary);
        for (std::int32_t i = 0; i < 5000; ++i) {
            store::studentRecord rec{};
            rec.rollno = i;
            store::RecordBytes bytes{};
            store::encode(rec, bytes.data());
            out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        out << "xyz";
    }
    platform::File file;
    ASSERT_TRUE(file.open(path.c_str(), platform::File::Mode::read));
    Numbers numbers(0);
    store::PassEnd end;
    EXPECT_TRUE(store::passRecords(file, 7, 0, numbers, end));
    std::filesystem::remove(path);
    ASSERT_EQ(numbers.handed.size(), 5000U);
    for (std::size_t i = 0; i < numbers.handed.size(); ++i)
        ASSERT_EQ(numbers.handed[i], static_cast<std::int32_t>(i));
    EXPECT_EQ(end.piece, 3);
}

TEST(ChunkPassWorkers, OneForASmallFileNeverMoreThanTwelve) {
    EXPECT_EQ(store::passWorkers(0, 400), 1U);
    EXPECT_EQ(store::passWorkers(40 * 400, 400), 1U);
    EXPECT_LE(store::passWorkers(400'000'000, 400), 12U);
    EXPECT_GE(store::passWorkers(400'000'000, 400), 1U);
}

} // namespace

namespace {

// Throws from scan() or deliver() at one chunk.
class Throwing final : public store::ChunkWork {
public:
    Throwing(bool inLook, long long at) : inLook_(inLook), at_(at) {}
    void scan(const store::Chunk& chunk) override {
        if (inLook_ && chunk.offset == at_) throw std::runtime_error("look");
    }
    bool deliver(const store::Chunk& chunk) override {
        if (!inLook_ && chunk.offset == at_) throw std::runtime_error("hand");
        return true;
    }

private:
    bool inLook_;
    long long at_;
};

} // namespace

// What a work throws on any thread ends the pass for all of them and comes out of the pass on
// the caller's thread.
TEST(ChunkPassThrows, WhatAWorkThrowsComesOutOnceEveryThreadIsDone) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("rollbook-chunk-throw-" + std::to_string(::getpid()) + ".dat");
    std::ofstream(path, std::ios::binary) << std::string(40 * 5000, 'r');
    platform::File file;
    ASSERT_TRUE(file.open(path.c_str(), platform::File::Mode::read));
    for (bool inLook : {true, false}) {
        Throwing work(inLook, 40 * 7 * 123); // the 124th of 715 chunks
        store::PassEnd end;
        EXPECT_THROW(store::passInChunks(file, 7, 0, 8, work, end), std::runtime_error);
    }
    std::filesystem::remove(path);
}

namespace {

// Notes where each record of the roll number starts.
class Places final : public store::RollnoPass {
public:
    explicit Places(std::int32_t wanted) : RollnoPass(wanted) {}
    std::vector<long long> found;

private:
    bool onMatch(const unsigned char* /*record*/, long long at) override {
        found.push_back(at);
        return true;
    }
};

} // namespace

// The look for a roll number finds it at every place of a chunk, first or second of a pair of
// records or the odd one at a chunk's end, and only there: with no other field like it (where
// a look at the wrong bytes would miss it), and with the same bytes in every other field (the
// age, the marks, the total, the name, the average), which are never taken for it; on any
// count of threads, none (which the pass takes as one) among them, as the pass keeps the part
// of each of its slots itself.
TEST(RollnoPassLook, FindsTheNumberOnlyInTheRollnoField) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("rollbook-rollno-pass-" + std::to_string(::getpid()) + ".dat");
    const std::vector<std::size_t> places = {0, 1, 6, 7, 15, 27, 50, 99, 100};
    for (const bool decoys : {false, true}) {
        for (const std::int32_t wanted : {7, -5, 0x41424344}) {
            {
                std::ofstream out(path, std::ios::binary);
                for (std::size_t i = 0; i < 101; ++i) {
                    store::studentRecord rec{};
                    const bool match = std::find(places.begin(), places.end(), i) != places.end();
                    rec.rollno = match ? wanted : static_cast<std::int32_t>(i) + 1000;
                    store::RecordBytes bytes{};
                    if (decoys) {
                        rec.age = rec.maths = rec.physics = rec.chemistry = rec.total = wanted;
                        store::encode(rec, bytes.data());
                        // The number's bytes at every offset of the name and the average.
                        for (std::size_t at = 24; at < store::kRecordSize; ++at)
                            bytes[at] = bytes[4 + (at - 24) % 4];
                    } else {
                        store::encode(rec, bytes.data());
                    }
                    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                }
            }
            platform::File file;
            ASSERT_TRUE(file.open(path.c_str(), platform::File::Mode::read));
            for (const std::size_t chunk : {7U, 8U, 101U}) {
                for (const unsigned workers : {0U, 3U, 12U}) {
                    Places pass(wanted);
                    store::PassEnd end;
                    ASSERT_TRUE(store::passInChunks(file, chunk, 0, workers, pass, end));
                    std::vector<long long> want;
                    for (const std::size_t i : places)
                        want.push_back(static_cast<long long>(i * store::kRecordSize));
                    EXPECT_EQ(pass.found, want) << "wanted " << wanted << ", chunks of " << chunk
                                                << ", decoys " << decoys << ", " << workers;
                }
            }
        }
    }
    std::filesystem::remove(path);
}
