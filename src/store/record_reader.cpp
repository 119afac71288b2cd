// The buffered record pass: refilling the buffer, keeping a record that a read cut in two.
#include "store/record_reader.hpp"

#include <cstring>

namespace store {

RecordReader::RecordReader(platform::File& file)
    : file_(file), buf_(std::make_unique<unsigned char[]>(kBatch * kRecordSize)) {}

const unsigned char* RecordReader::refill() {
    if (ended_) return nullptr;
    // Keep the start of a record that the last read cut, then read on behind it.
    std::size_t kept = end_ - pos_;
    std::memmove(buf_.get(), buf_.get() + pos_, kept);
    pos_ = 0;
    end_ = kept;
    while (end_ < kRecordSize) {
        long got = file_.read(buf_.get() + end_, kBatch * kRecordSize - end_);
        if (got < 0) {
            failed_ = true;
            ended_ = true;
            return nullptr;
        }
        if (got == 0) {
            // A trailing piece shorter than a record is no record.
            ended_ = true;
            return nullptr;
        }
        end_ += static_cast<std::size_t>(got);
    }
    const unsigned char* bytes = buf_.get() + pos_;
    pos_ += kRecordSize;
    return bytes;
}

} // namespace store
