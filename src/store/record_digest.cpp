// SipHash-2-4's rounds over each record's forty bytes, as 64-bit little-endian words, ended by
// the count of words.
#include "store/record_digest.hpp"

#include <random>

#include "store/student_record.hpp"

namespace store {
namespace {

// b must stay between 1 and 63, since a shift by 64 is undefined; the rounds pass 13 to 32.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

void round(std::array<std::uint64_t, 4>& v) {
    v[0] += v[1];
    v[1] = rotl(v[1], 13);
    v[1] ^= v[0];
    v[0] = rotl(v[0], 32);
    v[2] += v[3];
    v[3] = rotl(v[3], 16);
    v[3] ^= v[2];
    v[0] += v[3];
    v[3] = rotl(v[3], 21);
    v[3] ^= v[0];
    v[2] += v[1];
    v[1] = rotl(v[1], 17);
    v[1] ^= v[2];
    v[2] = rotl(v[2], 32);
}

// The process's key, drawn once.
const std::array<std::uint64_t, 2>& key() {
    // Drawn on the first call and kept, so digests compare only within one process; two digests
    // made under different keys would differ for equal records.
    static const std::array<std::uint64_t, 2> drawn = [] {
        std::random_device source;
        auto word = [&] { return (static_cast<std::uint64_t>(source()) << 32) ^ source(); };
        return std::array<std::uint64_t, 2>{word(), word()};
    }();
    return drawn;
}

std::uint64_t wordAt(const unsigned char* bytes) {
    std::uint64_t word = 0;
    // Going from the last byte down leaves bytes[0] lowest on any host: 01 02 and six zeros give
    // 0x0201.
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | bytes[i];
    return word;
}

} // namespace

// add() steps eight bytes at a time, so a remainder would make its last wordAt() read past the
// record.
static_assert(kRecordSize % 8 == 0, "a record is a whole number of words");

RecordDigest::RecordDigest() {
    const auto& k = key();
    v_ = {k[0] ^ 0x736f6d6570736575ULL, k[1] ^ 0x646f72616e646f6dULL, k[0] ^ 0x6c7967656e657261ULL,
          k[1] ^ 0x7465646279746573ULL};
}

void RecordDigest::compress(std::uint64_t word) {
    v_[3] ^= word;
    round(v_);
    round(v_);
    v_[0] ^= word;
    ++count_;
}

void RecordDigest::add(const unsigned char* record) {
    for (std::size_t at = 0; at < kRecordSize; at += 8)
        compress(wordAt(record + at));
}

std::uint64_t RecordDigest::value() const {
    // Finishing works on a copy, so add() may go on after a value() or a comparison.
    std::array<std::uint64_t, 4> v = v_;
    // One record is five words, so its closing word is 5 << 56.
    const std::uint64_t last = count_ << 56;
    v[3] ^= last;
    round(v);
    round(v);
    v[0] ^= last;
    v[2] ^= 0xff;
    for (int i = 0; i < 4; ++i)
        round(v);
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

} // namespace store
