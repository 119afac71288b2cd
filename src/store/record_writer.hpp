// Writing records: encoded records for one destination (a File or a Replacement) gathered into
// large writes, the counterpart of the record pass.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include "store/student_record.hpp"

namespace store {

// Encoded records for one destination (a File or a Replacement), written in large blocks.
template <class Destination> class RecordWriter {
public:
    explicit RecordWriter(Destination& dest)
        : dest_(dest), buf_(std::make_unique<unsigned char[]>(kBatch * kRecordSize)) {}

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
    // Records per write: as many as fit 64 KiB.
    static constexpr std::size_t kBatch = std::size_t{64} * 1024 / kRecordSize;
    Destination& dest_;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t used_ = 0;
};

} // namespace store
