// A digest of records in the order they are added, with SipHash-2-4's rounds under a key drawn
// afresh by each process, so that no other user can make two different runs of records give one
// digest. It lets a change check that the records it read are still those, in a few bytes,
// however many they are. Their places are not part of it: a record that moved up because
// another was deleted before it is still the same record.
#pragma once

#include <array>
#include <cstdint>

namespace store {

class RecordDigest {
public:
    RecordDigest();
    // Adds one record of kRecordSize bytes.
    void add(const unsigned char* record);
    // The digest of all that was added, with how many records that was.
    std::uint64_t value() const;
    bool operator==(const RecordDigest& other) const { return value() == other.value(); }

private:
    void compress(std::uint64_t word);
    std::array<std::uint64_t, 4> v_{};
    std::uint64_t count_ = 0;
};

} // namespace store
