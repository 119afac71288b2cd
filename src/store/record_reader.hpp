// The record pass: the records of an open file, one by one in file order, up to the first piece
// that is shorter than a record. Reading goes through a buffer; one record is held at a time.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/file.hpp"
#include "store/student_record.hpp"

namespace store {

class RecordReader {
public:
    explicit RecordReader(platform::File& file);

    // The next whole record's 40 bytes, valid until the next call; null at the end of the
    // records or on a read error. A pass looks at the field it needs before it decodes the
    // rest, if it decodes at all.
    const unsigned char* nextBytes() {
        if (end_ - pos_ < kRecordSize) return refill();
        const unsigned char* bytes = buf_.get() + pos_;
        pos_ += kRecordSize;
        return bytes;
    }
    // After nextBytes() gave null: whether that was a read error rather than the end.
    bool failed() const { return failed_; }
    int error() const { return file_.error(); }

private:
    // Reads on when the buffer holds no whole record; gives the next record's bytes or null.
    const unsigned char* refill();
    // Records per read: as many as fit 256 KiB, large enough that a pass costs what reading the
    // file costs.
    static constexpr std::size_t kBatch = std::size_t{256} * 1024 / kRecordSize;
    platform::File& file_;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

} // namespace store
