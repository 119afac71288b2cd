// The record's byte layout and derived fields.
#include "store/student_record.hpp"

#include <bit>
#include <cstring>

namespace store {
namespace {

void putInt32LE(unsigned char* at, std::int32_t v) {
    detail::put32(at, static_cast<std::uint32_t>(v));
}

} // namespace

void encode(const studentRecord& rec, unsigned char* bytes) {
    putInt32LE(bytes + 0, rec.age);
    putInt32LE(bytes + 4, rec.rollno);
    putInt32LE(bytes + 8, rec.maths);
    putInt32LE(bytes + 12, rec.physics);
    putInt32LE(bytes + 16, rec.chemistry);
    putInt32LE(bytes + 20, rec.total);
    std::memcpy(bytes + 24, rec.name.data(), kNameSize);
    detail::put32(bytes + 36, std::bit_cast<std::uint32_t>(rec.average));
}

bool marksFit(std::int32_t maths, std::int32_t physics, std::int32_t chemistry) {
    std::int64_t sum = std::int64_t{maths} + physics + chemistry;
    return sum >= INT32_MIN && sum <= INT32_MAX;
}

void computeDerived(studentRecord& rec) {
    rec.total = static_cast<std::int32_t>(std::int64_t{rec.maths} + rec.physics + rec.chemistry);
    // The average is the integer quotient on purpose: a total of 250 averages 83, not 83.33.
    rec.average = static_cast<float>(rec.total / 3); // NOLINT(bugprone-integer-division)
}

} // namespace store
