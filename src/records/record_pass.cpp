// The buffered record pass.
#include "records/record_pass.hpp"

#include <cstring>

namespace records {

RecordReader::RecordReader(platform::File& file)
    : file_(file), buf_(std::make_unique<unsigned char[]>(kBatch * kRecordSize)) {}

bool RecordReader::next(studentRecord& rec) {
    if (end_ - pos_ < kRecordSize) {
        if (ended_) return false;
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
                return false;
            }
            if (got == 0) {
                // A trailing piece shorter than a record is no record.
                ended_ = true;
                return false;
            }
            end_ += static_cast<std::size_t>(got);
        }
    }
    rec = decode(buf_.get() + pos_);
    pos_ += kRecordSize;
    return true;
}

} // namespace records
