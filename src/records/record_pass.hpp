// The record pass: the records of an open file, one by one in file order, up to the first piece
// that is shorter than a record. Reading goes through a buffer; one record is held at a time.
// Also its counterpart for writing, which gathers encoded records into large writes.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "platform/file.hpp"
#include "records/student_record.hpp"

namespace records {

class RecordReader {
public:
    explicit RecordReader(platform::File& file);

    // The next whole record; false at the end of the records or on a read error.
    bool next(studentRecord& rec);
    // The next whole record's 40 bytes, valid until the next call; null where next() gives false.
    // For passes that look at one field before they decode the rest.
    const unsigned char* nextBytes() {
        if (end_ - pos_ < kRecordSize) return refill();
        const unsigned char* bytes = buf_.get() + pos_;
        pos_ += kRecordSize;
        return bytes;
    }
    // After next() gave false: whether that was a read error rather than the end.
    bool failed() const { return failed_; }
    int error() const { return file_.error(); }

private:
    // Reads on when the buffer holds no whole record; gives the next record's bytes or null.
    const unsigned char* refill();
    static constexpr std::size_t kBatch = 6553; // records per read: just under 256 KiB
    platform::File& file_;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

// Encoded records for one destination (a File or a Replacement), written in large blocks.
template <class Destination> class RecordWriter {
public:
    explicit RecordWriter(Destination& dest)
        : dest_(dest), buf_(std::make_unique<unsigned char[]>(kBatch * kRecordSize)) {}

    bool put(const studentRecord& rec) {
        unsigned char* at = slot();
        if (at != nullptr) encode(rec, at);
        return at != nullptr;
    }
    // A record's 40 bytes as they are.
    bool putBytes(const unsigned char* bytes) {
        unsigned char* at = slot();
        if (at != nullptr) std::memcpy(at, bytes, kRecordSize);
        return at != nullptr;
    }
    // Writes what is gathered; false, with the reason in the destination, when that fails.
    bool flush() {
        bool ok = used_ == 0 || dest_.write(buf_.get(), used_);
        used_ = 0;
        return ok;
    }

private:
    // Room for the next record, writing out a full buffer first; null when that write fails.
    unsigned char* slot() {
        if (used_ == kBatch * kRecordSize && !flush()) return nullptr;
        unsigned char* at = buf_.get() + used_;
        used_ += kRecordSize;
        return at;
    }
    static constexpr std::size_t kBatch = 1638;
    Destination& dest_;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t used_ = 0;
};

} // namespace records
